// SPDX-License-Identifier: MIT
// The C interface of the file writer: an OutputFile in a block of its own,
// from malloc, so that C hosts link the writer with the C library alone.
#include "output_file.hpp"
#include "scrnconv/file_writer.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

// C hosts hold this only by pointer, so OutputFile can change its layout without changing theirs.
struct scrnconv_file_writer {
    scrnconv::files::OutputFile output;
};

namespace {

// Reads errno, so nothing that may change it can run between the failing step and this call. On
// success it stores 0, whatever errno holds.
scrnconv_write_status reported(scrnconv_write_status status, int* system_error) {
    if (system_error != nullptr) *system_error = status == SCRNCONV_WRITE_OK ? 0 : errno;
    return status;
}

} // namespace

extern "C" {

scrnconv_write_status scrnconv_file_writer_open(const char* name, unsigned flags, scrnconv_file_writer** writer,
                                                int* system_error) {
    // Cleared so that a failure that sets no errno reports 0 rather than a number left by an
    // earlier call.
    errno = 0;
    if (writer != nullptr) *writer = nullptr;
    // Unknown flag bits are refused too: flags 3 leaves 2 after the mask, flags 1 leaves 0.
    if (name == nullptr || writer == nullptr || (flags & ~SCRNCONV_WRITE_REMOVE_ON_STOP) != 0) {
        errno = EINVAL;
        return reported(SCRNCONV_WRITE_INVALID_ARGUMENT, system_error);
    }
    void* block = std::malloc(sizeof(scrnconv_file_writer));
    if (block == nullptr) {
        errno = ENOMEM;
        return reported(SCRNCONV_WRITE_NO_MEMORY, system_error);
    }
    // Built inside malloc's block, so it must end with an explicit destructor call and std::free,
    // never with delete.
    auto* opened = ::new (block) scrnconv_file_writer;
    const scrnconv_write_status status = opened->output.open(name, (flags & SCRNCONV_WRITE_REMOVE_ON_STOP) != 0);
    if (status != SCRNCONV_WRITE_OK) {
        const int error = errno;
        scrnconv_file_writer_free(opened);
        errno = error;
        return reported(status, system_error);
    }
    *writer = opened;
    return reported(status, system_error);
}

int scrnconv_file_writer_is_standard_output(const scrnconv_file_writer* writer) {
    return writer != nullptr && writer->output.is_standard_output() ? 1 : 0;
}

scrnconv_write_status scrnconv_file_writer_replace(scrnconv_file_writer* writer, const void* bytes, std::size_t size,
                                                   int* system_error) {
    errno = 0;
    // Null bytes pass when size is 0, which stands for empty contents.
    if (writer == nullptr || (bytes == nullptr && size != 0)) {
        errno = EINVAL;
        return reported(SCRNCONV_WRITE_INVALID_ARGUMENT, system_error);
    }
    const scrnconv::files::ByteSpan contents(static_cast<const std::uint8_t*>(bytes), size);
    // The OutputFile turns unwritable before it writes, so a second call gives
    // SCRNCONV_WRITE_CANT_WRITE, with error 0 because errno was cleared above.
    return reported(writer->output.replace_with(contents), system_error);
}

void scrnconv_file_writer_free(scrnconv_file_writer* writer) {
    if (writer == nullptr) return;
    // The destructor may close a file or remove an unused new one, which can change errno; the
    // caller's value is kept across that.
    const int error = errno;
    writer->~scrnconv_file_writer();
    std::free(writer);
    errno = error;
}

scrnconv_write_status scrnconv_write_file(const char* name, const void* bytes, std::size_t size, unsigned flags,
                                          int* system_error) {
    // Checked before the output is opened; a null name is left to the open.
    if (bytes == nullptr && size != 0) {
        errno = EINVAL;
        return reported(SCRNCONV_WRITE_INVALID_ARGUMENT, system_error);
    }
    scrnconv_file_writer* writer = nullptr;
    const scrnconv_write_status opened = scrnconv_file_writer_open(name, flags, &writer, system_error);
    if (opened != SCRNCONV_WRITE_OK) return opened;
    const scrnconv_write_status replaced = scrnconv_file_writer_replace(writer, bytes, size, system_error);
    // Runs after a failed replacement too; system_error is already filled, so the cleanup can't
    // alter it.
    scrnconv_file_writer_free(writer);
    return replaced;
}

const char* scrnconv_write_status_text(scrnconv_write_status status) {
    switch (status) {
    case SCRNCONV_WRITE_OK: return "written";
    case SCRNCONV_WRITE_CANT_OPEN: return "the output can't be opened for writing; nothing was touched";
    case SCRNCONV_WRITE_CANT_WRITE: return "the output couldn't be written; the old file is as it was";
    case SCRNCONV_WRITE_NO_MEMORY: return "not enough memory; nothing was touched";
    case SCRNCONV_WRITE_BUSY: return "another output is being written that a stop removes; nothing was touched";
    case SCRNCONV_WRITE_INVALID_ARGUMENT: return "a name, bytes or writer is missing";
    }
    // Reached by a number outside the enum, which a C caller can pass.
    return "unknown status";
}

} // extern "C"
