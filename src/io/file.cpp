// Files by name, with every failure kept.
#include "io/file.hpp"

#include <sys/stat.h>

#include <climits>

namespace scrnconv {
namespace {

bool is_folder(std::FILE* file) {
    struct stat status {};
    return fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

std::optional<InputFile> InputFile::open(const char* name) noexcept {
    FileHandle file(std::fopen(name, "rb"));
    // Opening a folder for reading can succeed, so the open handle itself is asked; on return the
    // handle closes it.
    if (!file || is_folder(file.get())) return std::nullopt;
    // Has to come before the first read, as setvbuf works only on a stream not yet used.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return InputFile(std::move(file));
}

ByteSpan InputFile::next_chunk() {
    if (failed_) return {};
    const std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_.get());
    // A short count alone may be just the end. Bytes read before an error are still handed on; the
    // next call then gives none.
    if (got < buffer_.size() && std::ferror(file_.get())) failed_ = true;
    return {buffer_.data(), got};
}

bool InputFile::seek(std::uint64_t offset) {
    // fseek takes a long, so a larger offset is refused before the cast could change it.
    if (failed_ || offset > static_cast<std::uint64_t>(LONG_MAX)) return false;
    return std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) == 0;
}

std::optional<OutputFile> OutputFile::create(const char* name) noexcept {
    FileHandle file(std::fopen(name, "wb"));
    if (!file) return std::nullopt;
    // Callers write whole blocks; stdio's buffer would only cut them up.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return OutputFile(std::move(file));
}

bool OutputFile::write(ByteSpan bytes) {
    if (failed_ || !file_) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) failed_ = true;
    return !failed_;
}

bool OutputFile::close() {
    if (!file_) return false;
    // Released first, so that the handle doesn't close the file again; a second close() finds none
    // and returns false.
    const bool closed = std::fclose(file_.release()) == 0;
    return closed && !failed_;
}

} // namespace scrnconv
