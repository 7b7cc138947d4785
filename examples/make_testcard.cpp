// Draws the project's test card with the Bitmap operations and saves it as a
// 4-bit BMP file: sixteen colour bars, a frame, a fine checkerboard, a grey
// ramp, a circle and a patch of noise, so that the card uses all sixteen
// colours and both kinds of run. Packed with "scrnconv -f", it becomes
// examples/testcard.qz1.
#include "bitmap/bmp.hpp"

#include <cstdint>
#include <cstdio>

using namespace scrnconv;

namespace {

void draw_circle(Bitmap& card, int cx, int cy, int radius, int colour) {
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d <= radius * radius && d >= (radius - 3) * (radius - 3)) {
                bitmap_set_pixel(card, x, y, colour);
            }
        }
    }
}

void draw_noise(Bitmap& card, int x0, int y0, int x1, int y1) {
    std::uint32_t state = 12345;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            state = state * 1103515245u + 12345u;
            bitmap_set_pixel(card, x, y, static_cast<int>(state >> 28));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Use: make_testcard output.bmp\n", stdout);
        return 1;
    }
    BitmapPtr card = bitmap_create(320, 200);
    if (!card) return 1;
    bitmap_fill(*card, 0, 0, 319, 199, 1);
    for (int colour = 0; colour < 16; ++colour) {
        bitmap_fill(*card, 8 + colour * 19, 8, 8 + colour * 19 + 17, 87, colour);
    }
    bitmap_fill(*card, 0, 0, 319, 3, 15);
    bitmap_fill(*card, 0, 196, 319, 199, 15);
    bitmap_fill(*card, 0, 0, 3, 199, 15);
    bitmap_fill(*card, 316, 0, 319, 199, 15);
    for (int y = 96; y < 188; ++y) {
        for (int x = 8; x < 104; ++x) bitmap_set_pixel(*card, x, y, ((x + y) % 2 == 0) ? 15 : 0);
    }
    const int greys[] = {0, 8, 7, 15};
    for (int step = 0; step < 4; ++step) {
        bitmap_fill(*card, 112 + step * 24, 96, 135 + step * 24, 187, greys[step]);
    }
    draw_circle(*card, 160, 141, 40, 14);
    draw_circle(*card, 160, 141, 30, 12);
    draw_noise(*card, 216, 96, 311, 187);
    return bitmap_save_bmp(card.get(), argv[1]) == 1 ? 0 : 1;
}
