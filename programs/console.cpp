#include "console.hpp"

#include "system.hpp"

#include <cstdint>
#include <cstring>

namespace scrnconv::program {

namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

} // namespace

// Standard output is looked at before any file is opened: were it closed,
// the output could take its descriptor, and the messages its place.
Console::Console(const char* output_name) noexcept : output_name_(output_name) {
    if (!system::standard_output().open) destination_ = kNowhere;
}

Console::~Console() { flush(); }

void Console::say(const char* line) noexcept {
    const std::size_t size = std::strlen(line);
    if (!system::standard_output().shows_at_once && used_ + size <= sizeof text_) {
        std::memcpy(text_ + used_, line, size);
        used_ += size;
        return;
    }
    flush();
    write_out(line, size);
}

void Console::flush() noexcept {
    write_out(text_, used_);
    used_ = 0;
}

void Console::write_out(const char* text, std::size_t size) noexcept {
    if (size > 0 && destination() != kNowhere) {
        system::write_all(destination(), reinterpret_cast<const std::uint8_t*>(text), size);
    }
}

void Console::output_opened(bool output_is_standard_output) noexcept {
    if (destination_ == kUndecided) destination_ = output_is_standard_output ? kStandardError : kStandardOutput;
}

int Console::destination() noexcept {
    if (destination_ == kUndecided) {
        const auto& output = system::standard_output();
        const bool same = output.identity && system::identity_of(output_name_) == output.identity;
        destination_ = same ? kStandardError : kStandardOutput;
    }
    return destination_;
}

} // namespace scrnconv::program
