// The host of a conversion on Linux and Windows. What differs between the
// two systems has one file each (posix_io.cpp, windows_io.cpp); the
// conversion with its reading and writing threads, which they share, is in
// shared_io.cpp. Files are the C runtime's descriptors on both, and
// descriptors 1 and 2 are standard output and standard error.
#ifndef QSTCVT_HOST_IO_H
#define QSTCVT_HOST_IO_H

#include "convert.h"

#include <array>
#include <atomic>

// Sets the process up for a run: files are opened in binary mode, and a
// file-size limit or a vanished pipe reader makes a write fail instead of
// killing the program. On POSIX systems it also puts /dev/null in the place
// of a closed descriptor 0, 1 or 2, so that neither file can be opened
// there and then receive the transcript. Returns false when that failed;
// the program must then open no file.
bool prepare_process();

// Whether arguments after the second stop the run: on POSIX systems the
// shell expands a wildcard, so `QSTCVT *.txt` in a folder of outlines would
// otherwise convert the first into the second; elsewhere the names arrive
// as typed and extra arguments are ignored.
extern const bool extra_arguments_refused;

// What a file shows of itself.
struct file_status {
    // Whether it may be the same file as another: a regular file, FIFO or
    // pipe (on Windows, a file on disk). Devices never are: two names for a
    // terminal or for /dev/null are no danger to each other.
    bool comparable;
    // Whether it is a regular file (on Windows, a file on disk), whose reads
    // never wait for more input, and whether it is a directory.
    bool regular;
    bool directory;
    // What tells it from every other file: device and inode, or volume
    // serial number and file index.
    std::array<unsigned long long, 3> identity;
    // Its size, or 0 where its size says nothing of what a read gives: a
    // file in /proc says 0 itself, and on Linux any file on a pseudo file
    // system (proc, sysfs, debugfs, configfs, securityfs, cgroup) counts as
    // saying 0. Then the time of its last change, in two parts that are
    // equal only for equal times.
    long long size;
    std::array<long long, 2> changed;
    // Whether a name was given that the system could not look up for a
    // reason other than there being no such file (a folder that may not be
    // entered, a name too long): the name may then name any file at all.
    bool unknown;
};

// The status of the file that fd is open on or, where fd is -1, of the file
// that name names, without opening it for writing; neither comparable nor
// regular when there is no such file or name is nullptr too.
file_status status_of(int fd, const char* name);

// Whether the file open on fd, a standard stream, may be the file that name
// names, which the system could not look up (file_status::unknown): true
// unless that file has no other name (one link) and the path that the
// system gives for it differs from name made absolute and normalised, or
// the system gives no path but a word for it (a pipe). True also when
// either path cannot be had.
bool stream_may_be(int fd, const char* name);

// Whether a thread started now may have a processor of its own: this
// process may run on more than one processor and, where the system tells,
// fewer tasks are running on the whole machine than there are processors
// this process may run on. Where every processor is busy, threads only take
// turns with the other work and cost more than they gain. False when the
// system does not say what this process may use.
bool processor_to_spare();

// Waits until a read from fd would not wait, and returns true, or until
// stop is set, and returns false: the read that was to follow should then
// not be made. On POSIX systems it looks at stop at least every 50 ms; on
// Windows it returns true at once, and a read is never cut short there.
bool wait_for_input(int fd, const std::atomic<bool>& stop);

// Converts everything from in_fd, whose status at open is input, into
// out_fd, with the transcript on standard output. Where a processor is to
// spare (processor_to_spare), the file is written behind on a thread of
// its own and an input that is a regular file is read a block ahead on
// another; neither thread is pinned. A failed write stops the run within
// one block, and cuts short a read that waits for a pipe. Returns true when
// the converted file is complete: every write succeeded and the input was
// read to its end and, where it is a regular file, did not change
// meanwhile. Sets lf to what the converter noticed of LFs kept as text.
bool convert_files(int in_fd, const file_status& input, int out_fd, text_lf& lf);

#endif
