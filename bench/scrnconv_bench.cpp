// SPDX-License-Identifier: MIT
// Speed of the conversions in memory, through the public C interface, for
// three pictures: the example test card, noise over all 16 colours (the
// worst case for runs) and a single colour; and of the pieces inside them.
//
// Two floors are measured in the same run: copy, memcpy of the 32000 bytes
// a picture takes, and walk, a loop over the picture's screen file that
// reads only its control bytes and adds up their run lengths (each run's
// place depends on the run before, so no decoder or encoder of the format
// can do less). bench/run prints each conversion against walk + 4 x copy:
// the walk, and the picture's bytes moved about four times (runs, transpose,
// BMP rows).
#include "scrnconv/scrnconv.h"

#include "planes/planes.hpp"
#include "screen/decoder.hpp"
#include "screen/encoder.hpp"
#include "simd/kernels.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace scrnconv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes example_file() {
    std::ifstream in(SCRNCONV_SOURCE_DIR "/examples/testcard.qz1", std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes noise_pixels() {
    Bytes pixels(SCRNCONV_PIXELS);
    std::mt19937 random(1);
    for (auto& pixel : pixels) pixel = static_cast<std::uint8_t>(random() % 16);
    return pixels;
}

Bytes packed_file(const Bytes& pixels) {
    Bytes file(SCRNCONV_SCREEN_MAX_SIZE);
    std::size_t size = 0;
    scrnconv_pack(pixels.data(), file.data(), file.size(), &size);
    file.resize(size);
    return file;
}

// A picture in each of the forms the benchmarks start from.
struct Subject {
    Bytes screen_file;
    Bytes bmp_file;
    ScreenPlanes planes{};
};

// A whole file into planes, as the in-memory conversions decode it.
void decode_whole(const Bytes& file, ScreenPlanes& planes) {
    ScreenDecoder decoder(planes);
    decoder.feed(file.data(), file.size());
    decoder.finish();
}

Subject make_subject(Bytes screen_file) {
    Subject subject;
    subject.screen_file = std::move(screen_file);
    subject.bmp_file.resize(SCRNCONV_BMP_SIZE);
    std::size_t size = 0;
    scrnconv_screen_to_bmp(subject.screen_file.data(), subject.screen_file.size(), subject.bmp_file.data(),
                           subject.bmp_file.size(), &size);
    decode_whole(subject.screen_file, subject.planes);
    return subject;
}

const Subject& subject(int index) {
    static const Subject subjects[] = {make_subject(example_file()), make_subject(packed_file(noise_pixels())),
                                       make_subject(packed_file(Bytes(SCRNCONV_PIXELS, 9)))};
    return subjects[index];
}

const char* const kSubjectNames[] = {"example", "noise", "one_colour"};

void copy_floor(benchmark::State& state) {
    std::vector<std::uint8_t> from(kPlanesBytes, 1);
    std::vector<std::uint8_t> to(kPlanesBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

// The runs' lengths added up, reading nothing but the control bytes.
std::size_t walk_runs(const std::uint8_t* in, const std::uint8_t* end) {
    std::size_t unpacked = 0;
    while (in < end) {
        const unsigned control = *in;
        const bool literal = (control & 0x80u) != 0;
        const std::size_t length = literal ? (control & 0x7Fu) + 1 : control + 3u;
        unpacked += length;
        in += literal ? length + 1 : 2;
    }
    return unpacked;
}

void walk_floor(benchmark::State& state) {
    const Bytes& file = subject(static_cast<int>(state.range(0))).screen_file;
    for (auto _ : state) {
        benchmark::DoNotOptimize(walk_runs(file.data() + 4, file.data() + file.size()));
    }
}

// "-b" in memory: the screen file's bytes to the BMP file's.
void screen_to_bmp(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    Bytes bmp(SCRNCONV_BMP_SIZE);
    std::size_t size = 0;
    for (auto _ : state) {
        scrnconv_screen_to_bmp(s.screen_file.data(), s.screen_file.size(), bmp.data(), bmp.size(), &size);
        benchmark::DoNotOptimize(bmp.data());
        benchmark::ClobberMemory();
    }
}

// "-f" in memory: the BMP file's bytes to the screen file's.
void bmp_to_screen(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    Bytes screen(SCRNCONV_SCREEN_MAX_SIZE);
    std::size_t size = 0;
    for (auto _ : state) {
        scrnconv_bmp_to_screen(s.bmp_file.data(), s.bmp_file.size(), screen.data(), screen.size(), &size);
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
}

void decode_runs_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    auto planes = std::make_unique<ScreenPlanes>();
    for (auto _ : state) {
        decode_whole(s.screen_file, *planes);
        benchmark::DoNotOptimize(planes->data());
        benchmark::ClobberMemory();
    }
}

void planes_to_bmp_rows_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    Bytes rows(kPlanesBytes);
    for (auto _ : state) {
        planes_to_packed(kernels(), s.planes.data(), rows.data(), kScreenRowsBottomUp);
        benchmark::DoNotOptimize(rows.data());
        benchmark::ClobberMemory();
    }
}

void bmp_rows_to_planes_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    auto planes = std::make_unique<ScreenPlanes>();
    for (auto _ : state) {
        packed_to_planes(kernels(), s.bmp_file.data() + 118, kScreenRowsBottomUp, planes->data());
        benchmark::DoNotOptimize(planes->data());
        benchmark::ClobberMemory();
    }
}

void run_search_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    auto scratch = std::make_unique<EncoderScratch>();
    Bytes file(kMaxScreenFileBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_screen(kernels(), s.planes, file, *scratch));
        benchmark::ClobberMemory();
    }
}

// The run search's first step alone: which bytes equal the next, four planes.
void stretch_mask_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    auto mask = std::make_unique<StretchMask>();
    for (auto _ : state) {
        for (std::size_t p = 0; p < kPlaneCount; ++p) kernels().stretch_mask(s.planes.data() + p * kPlaneBytes, *mask);
        benchmark::DoNotOptimize(mask->data());
        benchmark::ClobberMemory();
    }
}

// A size field of 2147483647 announces planes of 2^32 bits, so the picture
// is finished early but the decoder must read on through every run.
void long_file_decode(benchmark::State& state) {
    const auto mebibytes = static_cast<std::size_t>(state.range(0));
    Bytes file{0xFF, 0xFF, 0xFF, 0x7F};
    std::mt19937 random(5);
    while (file.size() < 4 + (mebibytes << 20)) {
        const auto control = static_cast<std::uint8_t>(random());
        file.push_back(control);
        const std::size_t data = (control & 0x80) ? (control & 0x7Fu) + 1 : 1;
        for (std::size_t k = 0; k < data; ++k) file.push_back(static_cast<std::uint8_t>(random()));
    }
    auto planes = std::make_unique<ScreenPlanes>();
    for (auto _ : state) {
        decode_whole(file, *planes);
        benchmark::DoNotOptimize(planes->data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}

void register_all() {
    benchmark::RegisterBenchmark("copy_32000", copy_floor);
    const struct {
        const char* name;
        void (*function)(benchmark::State&);
    } per_picture[] = {
        {"walk", walk_floor},
        {"screen_to_bmp", screen_to_bmp},
        {"bmp_to_screen", bmp_to_screen},
        {"decode_runs", decode_runs_piece},
        {"planes_to_bmp_rows", planes_to_bmp_rows_piece},
        {"bmp_rows_to_planes", bmp_rows_to_planes_piece},
        {"run_search", run_search_piece},
        {"stretch_mask", stretch_mask_piece},
    };
    for (const auto& b : per_picture) {
        for (int i = 0; i < 3; ++i) {
            const std::string name = std::string(b.name) + "/" + kSubjectNames[i];
            benchmark::RegisterBenchmark(name.c_str(), b.function)->Arg(i);
        }
    }
    for (const int mebibytes : {1, 8, 64}) {
        const std::string name = "long_file_decode/" + std::to_string(mebibytes) + "MiB";
        benchmark::RegisterBenchmark(name.c_str(), long_file_decode)->Arg(mebibytes)->Unit(benchmark::kMillisecond);
    }
}

} // namespace
} // namespace scrnconv

int main(int argc, char** argv) {
    // SCRNCONV_SIMD=plain, sse2, avx2 or gfni measures that table's paths,
    // the public functions' too, where this processor can run it.
    if (const char* simd = std::getenv("SCRNCONV_SIMD"); simd != nullptr && *simd != '\0') {
        if (!scrnconv::choose_kernels_for_measurement(simd)) {
            std::fprintf(stderr, "SCRNCONV_SIMD=%s: no such table, or not on this processor\n", simd);
            return 2;
        }
    }
    benchmark::AddCustomContext("simd", scrnconv::kernels().name);
    scrnconv::register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
