// Speed of the conversions in memory, against memcpy of the 32000 bytes a
// picture takes as the baseline, for three pictures: the example test card,
// noise over all 16 colours (the worst case for runs) and a single colour.
// bench/run prints the medians and the ratios.
#include "bitmap/bmp.hpp"
#include "io/memory.hpp"
#include "screen/decoder.hpp"
#include "screen/encoder.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace scrnconv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes screen_file_of(const Bitmap& picture) {
    BitmapPtr copy = bitmap_create(kScreenWidth, kScreenHeight);
    std::memcpy(copy->pixels.data(), picture.pixels.data(), static_cast<std::size_t>(picture.pixels.size()));
    bitmap_to_planes(*copy);
    ScreenFile file;
    encode_screen(PlanesBytes(copy->pixels.data(), kPlanesBytes), file);
    return Bytes(file.view().begin(), file.view().end());
}

BitmapPtr example_picture() {
    std::ifstream in(SCRNCONV_SOURCE_DIR "/examples/testcard.qz1", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MemorySource source(file);
    ScreenPlanes planes{};
    decode_screen(source, planes);
    BitmapPtr picture = bitmap_create(kScreenWidth, kScreenHeight);
    planes_to_pixels(planes, *picture);
    return picture;
}

BitmapPtr noise_picture() {
    BitmapPtr picture = bitmap_create(kScreenWidth, kScreenHeight);
    std::mt19937 random(1);
    for (std::int64_t i = 0; i < picture->pixels.size(); ++i) {
        picture->pixels.data()[i] = static_cast<std::uint8_t>(random());
    }
    return picture;
}

BitmapPtr one_colour_picture() {
    BitmapPtr picture = bitmap_create(kScreenWidth, kScreenHeight);
    bitmap_fill(*picture, 0, 0, kScreenWidth - 1, kScreenHeight - 1, 9);
    return picture;
}

// A picture in each of the forms the benchmarks start from.
struct Subject {
    BitmapPtr picture;
    Bytes screen_file;
    Bytes bmp_file;
    ScreenPlanes planes{};
};

Subject make_subject(BitmapPtr picture) {
    Subject subject;
    subject.screen_file = screen_file_of(*picture);
    MemorySink sink;
    bitmap_write_bmp(*picture, sink);
    subject.bmp_file = sink.bytes();
    MemorySource source(subject.screen_file);
    decode_screen(source, subject.planes);
    subject.picture = std::move(picture);
    return subject;
}

const Subject& subject(int index) {
    static const Subject subjects[] = {make_subject(example_picture()), make_subject(noise_picture()),
                                       make_subject(one_colour_picture())};
    return subjects[index];
}

const char* const kSubjectNames[] = {"example", "noise", "one_colour"};

void baseline_memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> from(kPlanesBytes, 1);
    std::vector<std::uint8_t> to(kPlanesBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

// "-b" without files: screen-file bytes -> Bitmap -> BMP file bytes.
void unpack_path(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    MemorySink sink;
    for (auto _ : state) {
        MemorySource source(s.screen_file);
        ScreenPlanes planes{};
        decode_screen(source, planes);
        BitmapPtr bitmap = bitmap_create(kScreenWidth, kScreenHeight);
        planes_to_pixels(planes, *bitmap);
        sink.clear();
        bitmap_write_bmp(*bitmap, sink);
        benchmark::DoNotOptimize(sink.bytes().data());
    }
}

// "-f" without files: BMP file bytes -> Bitmap -> planes -> screen-file bytes.
void pack_path(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    ScreenFile file;
    for (auto _ : state) {
        MemorySource source(s.bmp_file);
        BitmapPtr bitmap = bitmap_read_bmp(source);
        bitmap_to_planes(*bitmap);
        encode_screen(PlanesBytes(bitmap->pixels.data(), kPlanesBytes), file);
        benchmark::DoNotOptimize(file.bytes.data());
    }
}

void decode_runs_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MemorySource source(s.screen_file);
        ScreenPlanes planes{};
        decode_screen(source, planes);
        benchmark::DoNotOptimize(planes.data());
    }
}

void planes_to_pixels_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    BitmapPtr bitmap = bitmap_create(kScreenWidth, kScreenHeight);
    for (auto _ : state) {
        planes_to_pixels(s.planes, *bitmap);
        benchmark::DoNotOptimize(bitmap->pixels.data());
        benchmark::ClobberMemory();
    }
}

void bitmap_to_planes_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    const auto bytes = static_cast<std::size_t>(s.picture->pixels.size());
    for (auto _ : state) {
        state.PauseTiming();
        BitmapPtr bitmap = bitmap_create(kScreenWidth, kScreenHeight);
        std::memcpy(bitmap->pixels.data(), s.picture->pixels.data(), bytes);
        state.ResumeTiming();
        bitmap_to_planes(*bitmap);
        benchmark::DoNotOptimize(bitmap->pixels.data());
    }
}

void bmp_read_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MemorySource source(s.bmp_file);
        BitmapPtr bitmap = bitmap_read_bmp(source);
        benchmark::DoNotOptimize(bitmap->pixels.data());
    }
}

void bmp_write_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    MemorySink sink;
    for (auto _ : state) {
        sink.clear();
        bitmap_write_bmp(*s.picture, sink);
        benchmark::DoNotOptimize(sink.bytes().data());
    }
}

void run_search_piece(benchmark::State& state) {
    const Subject& s = subject(static_cast<int>(state.range(0)));
    ScreenFile file;
    for (auto _ : state) {
        encode_screen(s.planes, file);
        benchmark::DoNotOptimize(file.bytes.data());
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
    for (auto _ : state) {
        MemorySource source(file);
        ScreenPlanes planes{};
        benchmark::DoNotOptimize(decode_screen(source, planes));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}

void register_all() {
    benchmark::RegisterBenchmark("memcpy_32000", baseline_memcpy);
    const struct {
        const char* name;
        void (*function)(benchmark::State&);
    } per_picture[] = {
        {"unpack_path", unpack_path},       {"pack_path", pack_path},
        {"decode_runs", decode_runs_piece}, {"planes_to_pixels", planes_to_pixels_piece},
        {"bitmap_to_planes", bitmap_to_planes_piece}, {"run_search", run_search_piece},
        {"bmp_read", bmp_read_piece},       {"bmp_write", bmp_write_piece},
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
    scrnconv::register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
