// Unpacking and packing screen files by name, with their messages. The
// conversions themselves are the library's; this is where files are opened
// and statuses become messages.
#include "convert.hpp"

#include "console.hpp"
#include "files.hpp"
#include "output_file.hpp"

#include <memory>
#include <new>

namespace scrnconv::program {
namespace {

// An output buffer of this many bytes, or none.
std::unique_ptr<std::uint8_t[]> buffer_of(std::size_t size) noexcept {
    try {
        return std::make_unique_for_overwrite<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The output, when it could be opened; the console then knows where the
// messages go.
std::optional<OutputFile> open_output(const char* name, Console& console) {
    auto output = OutputFile::create(name);
    if (output) console.output_opened(output->is_standard_output());
    return output;
}

} // namespace

int decompress_screen(const char* input_name, const char* output_name) {
    Console console(output_name);
    auto input = InputFile::open(input_name);
    if (!input) return console.fail("Cannot open input file for reading!\n");
    const auto bmp = buffer_of(kBmpSize);
    if (!bmp) return console.fail("Can't create bitmap!\n");
    ScreenReader reader(*input);
    switch (reader.read_size_field()) {
    case Status::ok: break;
    case Status::no_memory: return console.fail("Can't create bitmap!\n");
    default: return console.fail("Can't read input file!\n");
    }
    console.say("Decompressing...\n");
    if (reader.read_bmp(BmpOut(bmp.get(), kBmpSize)) != Status::ok) return console.fail("Can't read input file!\n");
    // Read as far as it is read: the output may be the input.
    input->close();
    auto output = open_output(output_name, console);
    if (!output || !output->write({bmp.get(), kBmpSize}) || !output->commit()) {
        return console.fail("Can't save bitmap file!\n");
    }
    console.say("Done!\n");
    return 0;
}

int compress_screen(const char* input_name, const char* output_name) {
    Console console(output_name);
    auto input = InputFile::open(input_name);
    if (!input) return console.fail("Can't find input bitmap, or not 16 colours!\n");
    const auto screen = buffer_of(kScreenMaxSize);
    if (!screen) return console.fail("Can't create bitmap!\n");
    std::size_t size = 0;
    switch (bmp_to_screen(*input, ScreenOut(screen.get(), kScreenMaxSize), size)) {
    case Status::ok: break;
    case Status::wrong_size: return console.fail("Input bitmap should be 320x200 16 colours!\n");
    case Status::no_memory: return console.fail("Can't create bitmap!\n");
    default: return console.fail("Can't find input bitmap, or not 16 colours!\n");
    }
    input->close();
    auto output = open_output(output_name, console);
    if (!output) return console.fail("Can't open output file for writing!\n");
    console.say("Compressing...\n");
    if (!output->write({screen.get(), size}) || !output->commit()) return console.fail("Can't write output file!\n");
    console.say("Done.\n");
    return 0;
}

} // namespace scrnconv::program
