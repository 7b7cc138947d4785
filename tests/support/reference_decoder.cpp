// SPDX-License-Identifier: MIT
#include "reference_decoder.hpp"

#include <algorithm>

namespace scrnconv::testing {

// Unpacks a screen file bit by bit into colour numbers, and makes random files in the same format.
// The column, row, bit counter and plane carry over from run to run, so a run may end one plane
// and go on into the next. Each plane sets its own bit of a pixel's number: planes 0 and 2 give
// colour 5.
ReferencePicture reference_decode(const Bytes& file) {
    ReferencePicture picture;
    if (file.size() < 4) {
        picture.bytes_read = file.size();
        return picture;
    }
    const auto size = static_cast<std::int32_t>(std::uint32_t{file[0]} | std::uint32_t{file[1]} << 8 |
                                                std::uint32_t{file[2]} << 16 | std::uint32_t{file[3]} << 24);
    // A plane takes twice the size field in bits: 32000 gives 64000, one for each of 320 x 200
    // pixels.
    const std::int64_t plane_bits = 2 * std::int64_t{size};
    std::size_t pos = 4;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t counter = 0;
    int plane = 0;
    while (plane < 4 && pos < file.size()) {
        const std::uint8_t control = file[pos++];
        Bytes run;
        bool cut_short = false;
        if (control & 0x80) {
            const std::size_t length = (control & 0x7Fu) + 1;
            const std::size_t got = std::min(length, file.size() - pos);
            run.assign(file.begin() + static_cast<std::ptrdiff_t>(pos),
                       file.begin() + static_cast<std::ptrdiff_t>(pos + got));
            pos += got;
            cut_short = got < length;
        } else {
            if (pos == file.size()) break;
            run.assign(control + 3u, file[pos++]);
        }
        for (const std::uint8_t byte : run) {
            for (int bit = 7; bit >= 0; --bit) {
                // A size above 32000 runs past row 199, and a run may outlast the fourth plane;
                // such bits set nothing but still count.
                if (((byte >> bit) & 1) && y < 200 && plane < 4) {
                    picture.colours[static_cast<std::size_t>(y * 320 + x)] |= static_cast<std::uint8_t>(1 << plane);
                }
                if (++x == 320) {
                    x = 0;
                    ++y;
                }
                // With a size of zero or less this holds after each bit, so the first data byte
                // ends all four planes.
                if (++counter >= plane_bits) {
                    counter = x = y = 0;
                    ++plane;
                }
            }
        }
        if (cut_short) break;
    }
    picture.bytes_read = pos;
    return picture;
}

Bytes random_screen_file(std::mt19937& random, std::int32_t size_field, std::size_t run_count) {
    const auto size = static_cast<std::uint32_t>(size_field);
    Bytes file{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < run_count; ++i) {
        const auto control = static_cast<std::uint8_t>(byte(random));
        file.push_back(control);
        const std::size_t data = (control & 0x80) ? (control & 0x7Fu) + 1 : 1;
        for (std::size_t k = 0; k < data; ++k) file.push_back(static_cast<std::uint8_t>(byte(random)));
    }
    return file;
}

} // namespace scrnconv::testing
