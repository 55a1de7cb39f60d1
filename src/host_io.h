// The converter's streams on Linux and Windows: file descriptors for the
// input and the converted file, stdout for the transcript, and a thread that
// writes the converted file in the background while the next window fills.
#ifndef QSTCVT_HOST_IO_H
#define QSTCVT_HOST_IO_H

#include "convert.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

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

// Writes the converted file on a thread of its own, one window at a time.
// The thread starts with the first background write, so that a file that
// fits in one window never starts it.
struct background_writer {
    int* fd;
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    // The write handed over and not yet done, if `pending`.
    const unsigned char* buf;
    std::size_t size;
    std::atomic<bool> pending;
    // The result of the last write, once `done`.
    std::size_t written;
    std::atomic<bool> done;
    // Set once a write has failed: later writes write nothing.
    bool failed;
    std::atomic<bool> quit;
    bool started;
};

// Sets w up to write to the descriptor stored at fd.
void init_background_writer(background_writer& w, int* fd);

// The background_sink for w.
background_sink background_for(background_writer& w);

// Waits for w's thread, if it was started, and ends it.
void stop_background_writer(background_writer& w);

#endif
