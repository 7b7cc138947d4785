// Unpacking and packing screen files by name, with their messages. The
// conversions themselves are the library's; this is where files are opened
// and statuses become messages.
#include "convert.hpp"

#include "console.hpp"
#include "files.hpp"
#include "scrnconv/file_writer.h"

#include <memory>

namespace scrnconv::program {
namespace {

struct FreeWriter {
    void operator()(scrnconv_file_writer* writer) const noexcept { scrnconv_file_writer_free(writer); }
};
using Output = std::unique_ptr<scrnconv_file_writer, FreeWriter>;

// The output, when it could be opened, by the writer every host uses, with
// the program's own care for stops: a stop removes the new file. The console
// then knows where the messages go.
Output open_output(const char* name, Console& console) {
    scrnconv_file_writer* writer = nullptr;
    if (scrnconv_file_writer_open(name, SCRNCONV_WRITE_REMOVE_ON_STOP, &writer, nullptr) != SCRNCONV_WRITE_OK) {
        return nullptr;
    }
    console.output_opened(scrnconv_file_writer_is_standard_output(writer) != 0);
    return Output(writer);
}

bool replace(const Output& output, ByteSpan contents) {
    return scrnconv_file_writer_replace(output.get(), contents.data(), contents.size(), nullptr) == SCRNCONV_WRITE_OK;
}

// Names given the wrong way round would replace a screen file with its own
// BMP file unpacked as noise: a BMP file is refused before anything is
// written. Any file is a screen file, so only a BMP file's own marks tell:
// its signature, then (18 bytes in) the size of its information header. A
// screen file that merely begins with "BM" is unpacked as ever.
bool is_bmp_file(InputFile& input) {
    const ByteSpan start = input.peek(2);
    if (start.size() < 2 || start[0] != 'B' || start[1] != 'M') return false;
    return is_bmp(input.peek(18));
}

} // namespace

int decompress_screen(const char* input_name, const char* output_name) {
    InputFile::keep_freed_memory();
    Console console(output_name);
    auto input = InputFile::open(input_name);
    if (!input) return console.fail("Cannot open input file for reading!\n");
    if (is_bmp_file(*input)) return console.fail("Input file is a BMP file, use -f to pack it!\n");
    // The BMP file is built in the input's buffer, which the reader no
    // longer reads once it writes the picture.
    const BmpOut bmp = input->buffer().first<kBmpSize>();
    ScreenReader reader(*input);
    switch (reader.read_size_field()) {
    case Status::ok: break;
    case Status::no_memory: return console.fail("Can't create bitmap!\n");
    default: return console.fail("Can't read input file!\n");
    }
    console.say("Decompressing...\n");
    if (reader.read_bmp(bmp) != Status::ok) return console.fail("Can't read input file!\n");
    // Read as far as it is read: the output may be the input.
    input->close();
    auto output = open_output(output_name, console);
    if (!output || !replace(output, bmp)) return console.fail("Can't save bitmap file!\n");
    console.say("Done!\n");
    return 0;
}

int compress_screen(const char* input_name, const char* output_name) {
    InputFile::keep_freed_memory();
    Console console(output_name);
    auto input = InputFile::open(input_name);
    if (!input) return console.fail("Can't find input bitmap, or not 16 colours!\n");
    // The screen file is built in the input's buffer, read no more by then.
    const ScreenOut screen = input->buffer().first<kScreenMaxSize>();
    std::size_t size = 0;
    switch (bmp_to_screen(*input, screen, size)) {
    case Status::ok: break;
    case Status::wrong_size: return console.fail("Input bitmap should be 320x200 16 colours!\n");
    case Status::no_memory: return console.fail("Can't create bitmap!\n");
    default: return console.fail("Can't find input bitmap, or not 16 colours!\n");
    }
    input->close();
    auto output = open_output(output_name, console);
    if (!output) return console.fail("Can't open output file for writing!\n");
    console.say("Compressing...\n");
    if (!replace(output, screen.first(size))) return console.fail("Can't write output file!\n");
    console.say("Done.\n");
    return 0;
}

} // namespace scrnconv::program
