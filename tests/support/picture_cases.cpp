// SPDX-License-Identifier: MIT
#include "picture_cases.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace scrnconv::testing {
namespace {

// The word's position in the list becomes the option's number, so the lists in read_picture_cases
// must keep the order of the library's numbering: "pad" stands third and gives 2. A word not in
// the list throws.
int option_value(const std::string& word, std::initializer_list<const char*> names) {
    int value = 0;
    for (const char* name : names) {
        if (word == name) return value;
        ++value;
    }
    throw std::runtime_error("no such option: " + word);
}

} // namespace

std::vector<PictureCase> read_picture_cases(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("can't read " + path);
    std::vector<PictureCase> cases;
    for (std::string line; std::getline(file, line);) {
        // The '#' counts only in the first column; after a space the line is read as a case.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        PictureCase picture;
        std::string fit, dither, light, digest;
        words >> picture.width >> picture.height >> picture.stride >> picture.seed >> picture.content >>
            picture.alpha >> fit >> dither >> light >> picture.options.background >> digest;
        // One test covers all eleven words, since a stream that has failed stays failed and later
        // reads do nothing. Words after the digest are ignored.
        if (!words) throw std::runtime_error("can't read the case: " + line);
        picture.options.fit = option_value(fit, {"auto", "crop", "pad", "stretch"});
        picture.options.dither = option_value(dither, {"floyd-steinberg", "none", "atkinson", "bayer4", "bayer8"});
        picture.options.light = option_value(light, {"linear", "srgb"});
        picture.digest = static_cast<std::uint32_t>(std::stoul(digest, nullptr, 16));
        picture.line = line;
        cases.push_back(picture);
    }
    return cases;
}

std::vector<std::uint8_t> picture_of(const PictureCase& picture) {
    std::vector<std::uint8_t> bytes(picture.stride * picture.height);
    // A seed of 0 stays 0 through the shifts and gives only zero bytes. Bytes between a row's last
    // pixel and the stride use up numbers too, so the stride changes the pixels of later rows.
    std::uint32_t x = picture.seed;
    for (auto& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    for (std::size_t row = 0; row < picture.height; ++row) {
        for (std::size_t column = 0; column < picture.width; ++column) {
            std::uint8_t* pixel = bytes.data() + row * picture.stride + 4 * column;
            if (picture.content == "gradient") {
                // With a width of 320, column 160 gives 160 * 255 / 319 = 127 and column 319 gives
                // 255.
                pixel[0] = static_cast<std::uint8_t>(picture.width > 1 ? column * 255 / (picture.width - 1) : 0);
                pixel[1] = static_cast<std::uint8_t>(picture.height > 1 ? row * 255 / (picture.height - 1) : 0);
                pixel[2] = static_cast<std::uint8_t>((column + row) % 256);
            }
            if (picture.alpha == "opaque") pixel[3] = 255;
            if (picture.alpha == "binary") pixel[3] = (pixel[3] & 1) != 0 ? 255 : 0;
        }
    }
    return bytes;
}

std::uint32_t fnv1a(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        // The exclusive or must come before the multiplication, which wraps modulo 2^32. A size of
        // 0 returns the starting value.
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

} // namespace scrnconv::testing
