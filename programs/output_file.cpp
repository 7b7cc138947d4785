// OutputFile: the output replaced whole or not at all. What is the same on
// every platform lives here: which way an output is written, writing over
// one in place, and the new file's name. The platforms' own steps are in
// output_file_posix.cpp and output_file_windows.cpp.
//
// The new file's name is the output's own (cut short when long) with
// kNewFileMark and a tag of random letters, in the output's folder, created
// exclusively: it can only be left behind by a death that runs no code
// (SIGKILL, a power cut), and then it says what it is.
#include "output_file.hpp"

#include "output_opening.hpp"
#include "system.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace scrnconv::program {

namespace new_file {

char g_name[kPathBytes];
char g_target[kPathBytes];
std::atomic<int> g_state{kIdle};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the state");

namespace {

// So much of the output's name goes into the new file's, so that the whole
// stays well within what any file system takes for a name.
constexpr std::size_t kNameBytesKept = 100;
constexpr std::size_t kTagLetters = 8;
// Letters and digits only, in one case: the same on every file system.
constexpr char kTagAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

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

bool copy_path(char* to, const char* path) noexcept {
    const std::size_t size = std::strlen(path) + 1;
    if (size > kPathBytes) return false;
    std::memcpy(to, path, size);
    return true;
}

bool name_for_target(std::uint64_t differing, unsigned attempt) noexcept {
    std::uint64_t tag = mixed(differing + attempt * 0x632BE59BD9B4E019u);
    const std::size_t length = std::strlen(g_target);
    std::size_t folder = length;
    while (folder > 0 && !is_separator(g_target[folder - 1])) --folder;
    const std::size_t name = length - folder;
    if (name == 0) return false;
    std::size_t kept = std::min(name, kNameBytesKept);
    // Never cut a UTF-8 sequence in two.
    while (kept > 0 && kept < name && (static_cast<unsigned char>(g_target[folder + kept]) & 0xC0) == 0x80) --kept;
    const std::size_t mark = std::strlen(OutputFile::kNewFileMark);
    if (folder + kept + mark + kTagLetters + 1 > kPathBytes) return false;
    char* at = g_name;
    std::memcpy(at, g_target, folder + kept);
    at += folder + kept;
    std::memcpy(at, OutputFile::kNewFileMark, mark);
    at += mark;
    for (std::size_t i = 0; i < kTagLetters; ++i) {
        *at++ = kTagAlphabet[tag % (sizeof kTagAlphabet - 1)];
        tag /= sizeof kTagAlphabet - 1;
    }
    *at = '\0';
    return true;
}

} // namespace new_file

std::optional<OutputFile> OutputFile::create(const char* name) noexcept { return OutputOpening::create(name); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::move(other.file_)), kind_(std::exchange(other.kind_, Kind::unwritable)),
      standard_output_(other.standard_output_), old_size_(other.old_size_) {}

OutputFile::~OutputFile() {
    if (kind_ == Kind::new_file) OutputOpening::discard_new_file(*this);
}

bool OutputFile::replace_with(ByteSpan contents) noexcept {
    const Kind kind = std::exchange(kind_, Kind::unwritable);
    switch (kind) {
    case Kind::new_file: return OutputOpening::commit_new_file(*this, contents);
    case Kind::in_place: return write_in_place(contents);
    case Kind::as_it_is: {
        const bool wrote = system::write_all(file_.get(), contents.data(), contents.size());
        return file_.close() && wrote;
    }
    case Kind::unwritable: break;
    }
    return false;
}

// The old bytes are cut only once the new ones fit: a file-size limit that
// the new length crosses fails before the first byte; the part beyond the
// old end is written first, and when that fails (a full disk) the file goes
// back to its old length; only then are the old bytes written over and the
// rest cut off. The stop signals are held back for those few calls. So a
// failure, or a stop, leaves the old output whole; only a death that runs no
// code (SIGKILL, a power cut) may leave the two mixed.
bool OutputFile::write_in_place(ByteSpan contents) noexcept {
    const std::uint64_t new_size = contents.size();
    if (const auto limit = system::file_size_limit(); limit && new_size > *limit) {
        file_.close();
        return false;
    }
    OutputOpening::hold_stops(true);
    const bool written = write_over(contents);
    OutputOpening::hold_stops(false);
    return file_.close() && written;
}

bool OutputFile::write_over(ByteSpan contents) noexcept {
    const int fd = file_.get();
    const std::uint64_t new_size = contents.size();
    if (new_size > old_size_ && !system::write_all_at(fd, contents.data() + old_size_, new_size - old_size_, old_size_)) {
        system::set_size(fd, old_size_);
        return false;
    }
    const auto over = static_cast<std::size_t>(std::min(new_size, old_size_));
    return system::write_all_at(fd, contents.data(), over, 0) && (new_size >= old_size_ || system::set_size(fd, new_size));
}

} // namespace scrnconv::program
