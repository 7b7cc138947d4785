// The few calls of the operating system that the program's files need,
// the same on POSIX systems and Windows. Each retries when a signal
// interrupts it and reports failure as its result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scrnconv::program::system {

// A descriptor, or -1.
int open_for_reading(const char* name) noexcept;
int create_for_writing(const char* name) noexcept;
bool is_folder(int fd) noexcept;
// What one read hands over: up to size bytes, 0 at the end, -1 on an error.
long read_some(int fd, std::uint8_t* bytes, std::size_t size) noexcept;
bool seek_to(int fd, std::uint64_t offset) noexcept;
// True when every byte was written.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) noexcept;
bool close_file(int fd) noexcept;

} // namespace scrnconv::program::system
