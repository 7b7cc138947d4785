// Unpacking and packing screen files by name, with their messages. The
// conversions themselves are the library's; this is where files are opened
// and statuses become messages.
#include "convert.hpp"

#include "files.hpp"

#include <cstdio>
#include <memory>
#include <new>

namespace scrnconv::program {
namespace {

int fail(const char* message) {
    std::fputs(message, stdout);
    return 1;
}

void say(const char* message) { std::fputs(message, stdout); }

// An output buffer of this many bytes, or none.
std::unique_ptr<std::uint8_t[]> buffer_of(std::size_t size) noexcept {
    try {
        return std::make_unique_for_overwrite<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool write_file(const char* name, ByteSpan bytes) {
    auto output = OutputFile::create(name);
    return output && output->write(bytes) && output->close();
}

} // namespace

int decompress_screen(const char* input_name, const char* output_name) {
    auto input = InputFile::open(input_name);
    if (!input) return fail("Cannot open input file for reading!\n");
    const auto bmp = buffer_of(kBmpSize);
    if (!bmp) return fail("Can't create bitmap!\n");
    ScreenReader reader(*input);
    switch (reader.read_size_field()) {
    case Status::ok: break;
    case Status::no_memory: return fail("Can't create bitmap!\n");
    default: return fail("Can't read input file!\n");
    }
    say("Decompressing...\n");
    if (reader.read_bmp(BmpOut(bmp.get(), kBmpSize)) != Status::ok) return fail("Can't read input file!\n");
    // Read as far as it is read: the output may be the input.
    input->close();
    if (!write_file(output_name, {bmp.get(), kBmpSize})) return fail("Can't save bitmap file!\n");
    say("Done!\n");
    return 0;
}

int compress_screen(const char* input_name, const char* output_name) {
    auto input = InputFile::open(input_name);
    if (!input) return fail("Can't find input bitmap, or not 16 colours!\n");
    const auto screen = buffer_of(kScreenMaxSize);
    if (!screen) return fail("Can't create bitmap!\n");
    std::size_t size = 0;
    switch (bmp_to_screen(*input, ScreenOut(screen.get(), kScreenMaxSize), size)) {
    case Status::ok: break;
    case Status::wrong_size: return fail("Input bitmap should be 320x200 16 colours!\n");
    case Status::no_memory: return fail("Can't create bitmap!\n");
    default: return fail("Can't find input bitmap, or not 16 colours!\n");
    }
    input->close();
    auto output = OutputFile::create(output_name);
    if (!output) return fail("Can't open output file for writing!\n");
    say("Compressing...\n");
    if (!output->write({screen.get(), size}) || !output->close()) return fail("Can't write output file!\n");
    say("Done.\n");
    return 0;
}

} // namespace scrnconv::program
