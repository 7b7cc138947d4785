// SPDX-License-Identifier: MIT
// pack: a 320 x 200 16-colour BMP file into the screen file that "scrnconv
// -f" writes, with the library's C++ interface, reading the file as it
// arrives. Prints the program's message and ends with status 1 when the
// library refuses the file.
//
//   pack IN.bmp OUT.qz1
#include <scrnconv/scrnconv.hpp>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// A file read in pieces, as the library asks for them.
class FileSource final : public scrnconv::ByteSource {
public:
    explicit FileSource(const char* name) : in_(name, std::ios::binary) {}
    [[nodiscard]] bool is_open() const { return in_.is_open(); }

    scrnconv::ByteSpan next_chunk() noexcept override {
        if (!in_) return {};
        in_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(buffer_.size()));
        failed_ = in_.bad();
        return {buffer_.data(), static_cast<std::size_t>(in_.gcount())};
    }
    [[nodiscard]] bool failed() const noexcept override { return failed_; }

private:
    std::ifstream in_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(4096);
    bool failed_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("Use: pack IN.bmp OUT.qz1\n", stderr);
        return 1;
    }
    FileSource bmp(argv[1]);
    std::vector<std::uint8_t> screen(scrnconv::kScreenMaxSize);
    std::size_t size = 0;
    const scrnconv::Status status =
        bmp.is_open() ? scrnconv::bmp_to_screen(bmp, scrnconv::ScreenOut(screen.data(), screen.size()), size)
                      : scrnconv::Status::not_16_colour_bmp;
    if (status != scrnconv::Status::ok) {
        std::printf("%s\n", scrnconv::status_text(status));
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(screen.data()), static_cast<std::streamsize>(size));
    out.close();
    return out ? 0 : 1;
}
