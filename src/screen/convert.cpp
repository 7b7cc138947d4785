// Unpacking and packing screen files, with their messages.
#include "screen/convert.hpp"

#include "bitmap/bmp.hpp"
#include "io/file.hpp"
#include "screen/decoder.hpp"
#include "screen/encoder.hpp"

#include <cstdio>

namespace scrnconv {
namespace {

// Returns 1, the exit status for failure, so a caller can print and leave in one statement; fputs
// adds no newline, so each message ends with its own.
int fail(const char* message) {
    std::fputs(message, stdout);
    return 1;
}

} // namespace

int decompress_screen(const char* input_name, const char* output_name) {
    auto input = InputFile::open(input_name);
    if (!input) return fail("Cannot open input file for reading!\n");
    BitmapPtr bitmap = bitmap_create(kScreenWidth, kScreenHeight);
    if (!bitmap) return fail("Can't create bitmap!\n");

    ByteReader reader(*input);
    std::int32_t size_field = 0;
    // Read ahead of the runs because it sets the plane length, two bits per unit: 32000 gives
    // 64000 bits, or 8000 bytes a plane.
    if (!read_size_field(reader, size_field)) return fail("Can't read input file!\n");
    std::fputs("Decompressing...\n", stdout);

    ScreenPlanes planes{};
    PlaneWriter writer(size_field, planes);
    // Only a read error stops the conversion; after any other end the planes are still turned into
    // pixels and saved.
    if (decode_runs(reader, writer) == DecodeEnd::read_error) {
        return fail("Can't read input file!\n");
    }
    planes_to_pixels(planes, *bitmap);
    // The output name is first used here, so an earlier failure leaves an existing file alone.
    if (bitmap_save_bmp(bitmap.get(), output_name) == 0) return fail("Can't save bitmap file!\n");
    std::fputs("Done!\n", stdout);
    return 0;
}

int compress_screen(const char* input_name, const char* output_name) {
    BitmapPtr bitmap = bitmap_load_bmp(input_name);
    if (!bitmap) return fail("Can't find input bitmap, or not 16 colours!\n");
    if (bitmap->width != kScreenWidth || bitmap->height != kScreenHeight) {
        return fail("Input bitmap should be 320x200 16 colours!\n");
    }
    // Converted before the output is opened, so that running out of memory
    // here leaves an existing output file as it was.
    if (!bitmap_to_planes(*bitmap)) return fail("Can't create bitmap!\n");
    auto output = OutputFile::create(output_name);
    if (!output) return fail("Can't open output file for writing!\n");

    ScreenFile file;
    // The pixel buffer now holds the four planes instead of packed rows; the size check above
    // makes it 320 x 200 / 2 = 32000 bytes.
    encode_screen(PlanesBytes(bitmap->pixels.data(), kPlanesBytes), file);
    std::fputs("Compressing...\n", stdout);
    // A failed close counts as a failed write, since buffered bytes may reach the disk only then.
    const bool written = output->write(file.view()) && output->close();
    bitmap_destroy(bitmap);
    if (!written) return fail("Can't write output file!\n");
    std::fputs("Done.\n", stdout);
    return 0;
}

} // namespace scrnconv
