// The converter's streams on Linux and Windows: file descriptors for the
// input and the converted file, stdout for the transcript, and, in a build
// with threads, a helper thread that writes the converted file behind while
// the converter fills the next window.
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
// Where a write handed over to a background_writer stands.
enum class job_state {
    none,         // nothing handed over, or its result has been taken
    handed_over,  // waiting for a thread to begin it
    begun,        // being done, by the helper or by the converting thread
    finished,     // done by the helper; its result is waiting
};

// Writes the converted file on a thread of its own, one window at a time.
// The thread starts with the first background write, so that a file that
// fits in one window never starts it. A write that the helper has not begun
// by the time the converting thread waits for it is taken back and done on
// the converting thread, so that a helper that gets no processor never
// holds up the conversion.
struct background_writer {
    int* fd;
    pthread_t thread;
    bool started;
    // Guards every field below.
    pthread_mutex_t lock;
    // Signalled when `state` or `quit` changes.
    pthread_cond_t changed;
    // The write last handed over: `size` bytes at `buf`.
    const unsigned char* buf;
    std::size_t size;
    job_state state;
    // How many bytes the write wrote, once it is done.
    std::size_t written;
    // Set once a write has failed: later writes write nothing.
    bool failed;
    // Set when the thread is to end.
    bool quit;
    // A pipe that receives a byte when a write first fails, so that a read
    // that waits for input can wait for that too; -1 each where there is
    // none. Written and read only through the descriptors.
    int failure_pipe[2];
};

// Sets w up to write to the descriptor stored at fd.
void init_background_writer(background_writer& w, int* fd);

// Input from the descriptor stored at fd, for a conversion whose file w
// writes. When the descriptor is one whose reads can wait for more input (a
// pipe, FIFO, terminal or socket), a read that waits ends the input instead
// as soon as a write of w has failed: nothing more can be written, and the
// input may not end for a long time. Regular files are read as fd_source
// reads them.
struct watched_input {
    int* fd;
    background_writer* writer;
    bool reads_can_wait;
};

// Sets in up to read from fd, watching w.
void init_watched_input(watched_input& in, int* fd, background_writer& w);

// The byte_source of in.
byte_source watched_fd_source(watched_input& in);

// The background_sink of w.
background_sink background_writes(background_writer& w);

// Waits for w's thread, if it was started, and ends it.
void stop_background_writer(background_writer& w);
#endif

#endif
