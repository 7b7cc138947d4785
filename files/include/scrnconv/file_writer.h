/* SPDX-License-Identifier: MIT */
/* scrnconv/file_writer.h: the one way every host of scrnconv writes a named
 * file (the program, the Python package, the GIMP plug-in). An output is
 * replaced whole or not at all: whatever fails, the old file is as it was.
 *
 * What each kind of existing output gets:
 *   - nothing there yet: a new file beside it, renamed into place;
 *   - a regular file: a new file beside it, with the old one's permission
 *     bits, owner and group (where the process may give them), renamed over
 *     it. Where a rename would lose something (other hard links, an access
 *     ACL, a file mounted over the name, standard output's own file, a
 *     folder that takes no new file) it is written in place instead;
 *   - a symbolic link: the file it leads to is the output, as above, and the
 *     link stays;
 *   - written in place: the part beyond the old end first, and the old bytes
 *     written over only once the new ones fit, so a full disk or a file-size
 *     limit leaves the old bytes; an exclusive lock on the file (fcntl on
 *     POSIX systems, LockFileEx on Windows) is held from the first byte to
 *     the last, so that writers at once each leave one whole result;
 *   - a FIFO, a device, a terminal: written through, as it is;
 *   - a folder: refused, untouched.
 *
 * Needs only the C library. Any number of threads may write files at once,
 * each with writers of its own.
 */
#ifndef SCRNCONV_FILE_WRITER_H
#define SCRNCONV_FILE_WRITER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum scrnconv_write_status {
    SCRNCONV_WRITE_OK = 0,
    /* The output can't be opened for writing (a folder, a missing folder, a
     * read-only file, no permission): nothing was touched. */
    SCRNCONV_WRITE_CANT_OPEN = 1,
    /* A write, the close or the replacement failed (a full disk, a
     * file-size limit, a failing device): the old output is as it was. */
    SCRNCONV_WRITE_CANT_WRITE = 2,
    /* No memory for the writer: nothing was touched. */
    SCRNCONV_WRITE_NO_MEMORY = 3,
    /* SCRNCONV_WRITE_REMOVE_ON_STOP asked while another such writer is
     * open in the process: nothing was touched. */
    SCRNCONV_WRITE_BUSY = 4,
    /* A null name, bytes or writer where one is needed. */
    SCRNCONV_WRITE_INVALID_ARGUMENT = 5
} scrnconv_write_status;

/* For a program that ends on SIGINT, SIGTERM and SIGHUP (console events on
 * Windows): while the writer is open, such a stop removes its new file
 * before the program dies of it, and a stop is held back for the few calls
 * that write over an output in place; a file-size limit fails a write
 * instead of killing the process. One such writer at a time in a process.
 * Hosts with stop handling of their own (Python's) leave it out: nothing
 * of theirs is changed then. */
#define SCRNCONV_WRITE_REMOVE_ON_STOP 1u

typedef struct scrnconv_file_writer scrnconv_file_writer;

/* Opens the output named (a path in the system's own encoding) for one
 * replacement, touching nothing yet: *writer is set on SCRNCONV_WRITE_OK and
 * null otherwise. flags: 0 or SCRNCONV_WRITE_REMOVE_ON_STOP. system_error,
 * where not null, gets the system's error number (errno) of a failure, or 0
 * where none is known. */
scrnconv_write_status scrnconv_file_writer_open(const char *name, unsigned flags, scrnconv_file_writer **writer,
                                                int *system_error);

/* 1 when the output is the very file that standard output writes to (so that
 * messages must go elsewhere), else 0. */
int scrnconv_file_writer_is_standard_output(const scrnconv_file_writer *writer);

/* Puts size bytes in the output's place, whole, once: SCRNCONV_WRITE_OK only
 * when every write, the close and the replacement succeeded; otherwise the
 * old output is as it was. A second call fails. */
scrnconv_write_status scrnconv_file_writer_replace(scrnconv_file_writer *writer, const void *bytes, size_t size,
                                                   int *system_error);

/* Closes the writer, removing the new file of an output never replaced.
 * Null is allowed. */
void scrnconv_file_writer_free(scrnconv_file_writer *writer);

/* Open, replace and free in one call. */
scrnconv_write_status scrnconv_write_file(const char *name, const void *bytes, size_t size, unsigned flags,
                                          int *system_error);

/* The new file's name is the output's own with this mark and a tag of
 * random letters, in the output's folder: it is left behind only by a death
 * that runs no code (SIGKILL, a power cut), and then it says what it is. */
#define SCRNCONV_WRITE_NEW_FILE_MARK ".scrnconv-unfinished-"

/* An English text for any status, never null. */
const char *scrnconv_write_status_text(scrnconv_write_status status);

#ifdef __cplusplus
}
#endif

#endif
