// SPDX-License-Identifier: MIT
// Draws the project's test card as colour numbers and saves it, with the
// library, as the 4-bit BMP file that -b would write: sixteen colour bars, a
// frame, a fine checkerboard, a grey ramp, a circle and a patch of noise, so
// that the card uses all sixteen colours and both kinds of run. Packed with
// "scrnconv -f", it becomes examples/testcard.qz1.
//
//   make_testcard card.bmp && scrnconv -f card.bmp examples/testcard.qz1
#include "scrnconv/scrnconv.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

struct Card {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(scrnconv::kPixels, 0);

    void set(int x, int y, int colour) {
        pixels[static_cast<std::size_t>(y * scrnconv::kWidth + x)] = static_cast<std::uint8_t>(colour);
    }
    // Both corners included.
    void fill(int x0, int y0, int x1, int y1, int colour) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) set(x, y, colour);
        }
    }
    void circle(int cx, int cy, int radius, int colour) {
        for (int y = cy - radius; y <= cy + radius; ++y) {
            for (int x = cx - radius; x <= cx + radius; ++x) {
                const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d <= radius * radius && d >= (radius - 3) * (radius - 3)) set(x, y, colour);
            }
        }
    }
    void noise(int x0, int y0, int x1, int y1) {
        std::uint32_t state = 12345;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                state = state * 1103515245u + 12345u;
                set(x, y, static_cast<int>(state >> 28));
            }
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Use: make_testcard output.bmp\n", stdout);
        return 1;
    }
    Card card;
    card.fill(0, 0, 319, 199, 1);
    for (int colour = 0; colour < 16; ++colour) card.fill(8 + colour * 19, 8, 8 + colour * 19 + 17, 87, colour);
    card.fill(0, 0, 319, 3, 15);
    card.fill(0, 196, 319, 199, 15);
    card.fill(0, 0, 3, 199, 15);
    card.fill(316, 0, 319, 199, 15);
    for (int y = 96; y < 188; ++y) {
        for (int x = 8; x < 104; ++x) card.set(x, y, ((x + y) % 2 == 0) ? 15 : 0);
    }
    const int greys[] = {0, 8, 7, 15};
    for (int step = 0; step < 4; ++step) card.fill(112 + step * 24, 96, 135 + step * 24, 187, greys[step]);
    card.circle(160, 141, 40, 14);
    card.circle(160, 141, 30, 12);
    card.noise(216, 96, 311, 187);

    std::vector<std::uint8_t> file(scrnconv::kBmpSize);
    const scrnconv::Status status = scrnconv::pixels_to_bmp(scrnconv::PixelsIn(card.pixels.data(), scrnconv::kPixels),
                                                            scrnconv::BmpOut(file.data(), scrnconv::kBmpSize));
    if (status != scrnconv::Status::ok) {
        std::fprintf(stdout, "%s\n", scrnconv::status_text(status));
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    return out ? 0 : 1;
}
