// The converter's streams on Linux and Windows: file descriptors for the
// input and the converted file, stdout for the transcript, and, in a build
// with threads, helper threads that read a file ahead and write the
// converted file behind while the converter works on the block and the
// window between them.
#ifndef QSTCVT_HOST_IO_H
#define QSTCVT_HOST_IO_H

#include "convert.h"

#include <cstddef>
#include <cstdio>

#if QSTCVT_THREADS
#include <pthread.h>
#endif

// A byte_source that reads from the descriptor whose number is stored at
// handle (an int).
byte_source fd_source(int* fd);

// A byte_sink that writes to the descriptor stored at handle (an int),
// retrying partial and interrupted writes.
byte_sink fd_sink(int* fd);

// A byte_sink for the transcript that writes to stream with fwrite. Once the
// stream has failed, its writes are dropped: a closed or broken standard
// output never stops a conversion.
byte_sink transcript_sink(std::FILE* stream);

// How many processors this process may run on, as the system's affinity
// mask tells; 1 when the system does not say.
int allowed_processors();

#if QSTCVT_THREADS
// Where a job handed over to a background_worker stands.
enum class job_state {
    none,         // nothing handed over, or its result has been taken
    handed_over,  // waiting for a thread to begin it
    begun,        // being done, by the helper or by the converting thread
    finished,     // done by the helper; its result is waiting
};

// Reads the input or writes the converted file on a thread of its own, one
// block or window at a time. The thread starts with the first job, so that
// a file that fits in one block and one window never starts it. A job that
// the helper has not begun by the time the converting thread waits for it
// is taken back and done on the converting thread, so that a helper that
// gets no processor never holds up the conversion.
struct background_worker {
    int* fd;
    // Whether the worker reads into `buf` or writes from it.
    bool reads;
    pthread_t thread;
    bool started;
    // Guards every field below.
    pthread_mutex_t lock;
    // Signalled when `state` or `quit` changes.
    pthread_cond_t changed;
    // The job last handed over: `size` bytes at `buf`.
    unsigned char* buf;
    std::size_t size;
    job_state state;
    // The result of the job once it is done: a read's count, 0 or -1, or
    // how many bytes a write wrote.
    std::ptrdiff_t result;
    // Set once a write has failed: later writes write nothing.
    bool failed;
    // Set when the thread is to end.
    bool quit;
    // For a worker that writes, a pipe that receives a byte when a write
    // first fails, so that a read that waits for input can wait for that
    // too; -1 each where there is none. Written and read only through the
    // descriptors.
    int failure_pipe[2];
};

// Sets w up to read from, when reads is set, or else to write to the
// descriptor stored at fd.
void init_background_worker(background_worker& w, int* fd, bool reads);

// Input from the descriptor stored at fd, for a conversion whose file w
// writes. When the descriptor is one whose reads can wait for more input (a
// pipe, FIFO, terminal or socket), a read that waits ends the input instead
// as soon as a write of w has failed: nothing more can be written, and the
// input may not end for a long time. Regular files (files on disk, on
// Windows) are read as fd_source reads them. On Windows a read is never
// cut short.
struct watched_input {
    int* fd;
    background_worker* writer;
    bool reads_can_wait;
};

// Sets in up to read from fd, watching w.
void init_watched_input(watched_input& in, int* fd, background_worker& w);

// Whether in is a regular file, whose reads never wait for more input, so
// that it may be read ahead on a thread of its own.
bool may_read_ahead(const watched_input& in);

// The byte_source of in.
byte_source watched_fd_source(watched_input& in);

// The background_sink of a worker that writes.
background_sink background_writes(background_worker& w);

// The background_source of a worker that reads.
background_source background_reads(background_worker& w);

// Waits for w's thread, if it was started, and ends it.
void stop_background_worker(background_worker& w);
#endif

#endif
