// SPDX-License-Identifier: MIT
// OutputFile: the output replaced whole or not at all. What is the same on
// every platform lives here: which way an output is written, writing over
// one in place, and the new file's name. The platforms' own steps are in
// output_file_posix.cpp and output_file_windows.cpp.
//
// The new file's name is the output's own (cut short when long) with the
// mark and a tag of random letters, in the output's folder, created
// exclusively: it can only be left behind by a death that runs no code
// (SIGKILL, a power cut), and then it says what it is.
#include "output_file.hpp"

#include "output_opening.hpp"
#include "system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace scrnconv::files {

namespace {

// So much of the output's name goes into the new file's, so that the whole
// stays well within what any file system takes for a name.
constexpr std::size_t kNameBytesKept = 100;
constexpr std::size_t kTagLetters = 8;
// Letters and digits only, in one case: the same on every file system.
constexpr char kTagAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kNewFileMark[] = SCRNCONV_WRITE_NEW_FILE_MARK;

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// SplitMix64: spreads a clock's few changing bits over the whole tag. It
// needs no secrecy: the new file is created exclusively, so a name taken
// only costs another attempt.
std::uint64_t mixed(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

} // namespace

bool NewFile::copy_path(char* to, const char* path) noexcept {
    const std::size_t size = std::strlen(path) + 1;
    if (size > kPathBytes) return false;
    std::memcpy(to, path, size);
    return true;
}

bool NewFile::name_for_target(std::uint64_t differing, unsigned attempt) noexcept {
    std::uint64_t tag = mixed(differing + attempt * 0x632BE59BD9B4E019u);
    const std::size_t length = std::strlen(target);
    std::size_t folder = length;
    while (folder > 0 && !is_separator(target[folder - 1])) --folder;
    const std::size_t file_name = length - folder;
    if (file_name == 0) return false;
    std::size_t kept = std::min(file_name, kNameBytesKept);
    // Never cut a UTF-8 sequence in two.
    while (kept > 0 && kept < file_name && (static_cast<unsigned char>(target[folder + kept]) & 0xC0) == 0x80) --kept;
    const std::size_t mark = sizeof kNewFileMark - 1;
    if (folder + kept + mark + kTagLetters + 1 > kPathBytes) return false;
    char* at = name;
    std::memcpy(at, target, folder + kept);
    at += folder + kept;
    std::memcpy(at, kNewFileMark, mark);
    at += mark;
    for (std::size_t i = 0; i < kTagLetters; ++i) {
        *at++ = kTagAlphabet[tag % (sizeof kTagAlphabet - 1)];
        tag /= sizeof kTagAlphabet - 1;
    }
    *at = '\0';
    return true;
}

OutputFile::~OutputFile() {
    if (kind_ == Kind::new_file) OutputOpening::discard_new_file(*this);
    file_.close();
    if (removed_on_stop_) OutputOpening::release_stop_guard();
}

scrnconv_write_status OutputFile::open(const char* name, bool remove_on_stop) noexcept {
    if (kind_ != Kind::unopened) return SCRNCONV_WRITE_INVALID_ARGUMENT;
    kind_ = Kind::unwritable;
    if (remove_on_stop) {
        if (!OutputOpening::take_stop_guard()) return SCRNCONV_WRITE_BUSY;
        removed_on_stop_ = true;
        names_ = &OutputOpening::guarded_names();
    }
    return OutputOpening::open(*this, name) ? SCRNCONV_WRITE_OK : SCRNCONV_WRITE_CANT_OPEN;
}

scrnconv_write_status OutputFile::replace_with(ByteSpan contents) noexcept {
    const Kind kind = std::exchange(kind_, Kind::unwritable);
    bool replaced = false;
    switch (kind) {
    case Kind::new_file: {
        // A file-size limit that the new file would cross fails it before
        // its first byte, rather than with a signal at the limit.
        const auto limit = system::file_size_limit();
        if (limit && contents.size() > *limit) {
            OutputOpening::discard_new_file(*this);
            errno = EFBIG;
            break;
        }
        replaced = OutputOpening::commit_new_file(*this, contents);
        break;
    }
    case Kind::in_place: replaced = write_in_place(contents); break;
    case Kind::as_it_is: {
        const bool wrote = system::write_all(file_.get(), contents.data(), contents.size());
        const int error = errno;
        replaced = file_.close() && wrote;
        if (!wrote) errno = error;
        break;
    }
    case Kind::unopened: errno = EINVAL; break;
    case Kind::unwritable: break;
    }
    return replaced ? SCRNCONV_WRITE_OK : SCRNCONV_WRITE_CANT_WRITE;
}

// The old bytes are cut only once the new ones fit: a file-size limit that
// the new length crosses fails before the first byte; the part beyond the
// old end is written first, and when that fails (a full disk) the file goes
// back to its old length; only then are the old bytes written over and the
// rest cut off. All of it under an exclusive lock, taken before the old
// length is read, so that writers at once take turns, each reading the
// length that the one before left. For a writer whose new file a stop
// removes, the stop signals are held back for those few calls. So a
// failure, or a stop, leaves the old output whole; only a death that runs no
// code (SIGKILL, a power cut) may leave the two mixed.
bool OutputFile::write_in_place(ByteSpan contents) noexcept {
    const std::uint64_t new_size = contents.size();
    if (const auto limit = system::file_size_limit(); limit && new_size > *limit) {
        file_.close();
        errno = EFBIG;
        return false;
    }
    if (!OutputOpening::lock(file_)) {
        const int error = errno;
        file_.close();
        errno = error;
        return false;
    }
    const auto old_size = system::size_of(file_.get());
    OutputOpening::hold_stops(*this, true);
    const bool written = old_size && write_over(contents, *old_size);
    const int error = errno;
    OutputOpening::hold_stops(*this, false);
    OutputOpening::unlock(file_);
    const bool closed = file_.close();
    if (!written) errno = error;
    return closed && written;
}

bool OutputFile::write_over(ByteSpan contents, std::uint64_t old_size) noexcept {
    const int fd = file_.get();
    const std::uint64_t new_size = contents.size();
    if (new_size > old_size && !system::write_all_at(fd, contents.data() + old_size, new_size - old_size, old_size)) {
        const int error = errno;
        system::set_size(fd, old_size);
        errno = error;
        return false;
    }
    const auto over = static_cast<std::size_t>(std::min(new_size, old_size));
    return system::write_all_at(fd, contents.data(), over, 0) &&
           (new_size >= old_size || system::set_size(fd, new_size));
}

} // namespace scrnconv::files
