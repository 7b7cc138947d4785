// SPDX-License-Identifier: MIT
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
// BMP file unpacked as noise, and a picture from anywhere else (a PNG, a
// JPEG) would give noise with "Done!": such a file is refused before
// anything is written. Any file is a screen file, so only the other kinds'
// own signatures tell, all within the first 18 bytes (a BMP file's
// information header size is there). A screen file that merely begins with
// "BM" is unpacked as ever.
constexpr std::size_t kSignatureBytes = 18;

} // namespace

int decompress_screen(const char* input_name, const char* output_name) {
    InputFile::keep_freed_memory();
    Console console(output_name);
    auto input = InputFile::open(input_name);
    if (!input) return console.fail("Cannot open input file for reading!\n");
    const ByteSpan start = input->peek(kSignatureBytes);
    if (input->failed()) return console.fail("Can't read input file!\n");
    switch (const auto kind = scrnconv_file_kind_of(start.data(), start.size()); kind) {
    case SCRNCONV_FILE_SCREEN: break;
    case SCRNCONV_FILE_BMP: return console.fail("Input file is a BMP file, use -f to pack it!\n");
    default: return console.fail_naming("Input file is a %s file, not a screen file!\n", scrnconv_file_kind_name(kind));
    }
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
    bool palette_changes = false;
    switch (bmp_to_screen(*input, screen, size, palette_changes)) {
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
    // -f packs pixel values: an editor that reordered or trimmed the palette
    // has changed the colours, and only the palette shows it.
    if (palette_changes) {
        console.warn("Warning: the palette is not the 16 colours in order, colours may have changed!\n");
    }
    return 0;
}

} // namespace scrnconv::program
