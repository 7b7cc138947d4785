// SPDX-License-Identifier: MIT
// A file descriptor that closes itself.
#pragma once

namespace scrnconv::files {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false when the close reports an error (a full disk often
    // shows only there).
    bool close();

private:
    int fd_ = -1;
};

} // namespace scrnconv::files
