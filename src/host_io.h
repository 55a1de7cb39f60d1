// The converter's streams on Linux and Windows: file descriptors for the
// input and the converted file, stdout for the transcript, and threads that
// read the input ahead and write the converted file behind while the
// converter works on the block and the window between them.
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

// Reads the input or writes the converted file on a thread of its own, one
// block or window at a time. The thread starts with the first background
// read or write, so that a file that fits in one block and one window never
// starts it, and keeps to processors apart from the converting thread's.
struct background_worker {
    int* fd;
    // Whether the worker reads into `buf` or writes from it.
    bool reads;
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    // The read or write handed over and not yet done, if `pending`.
    unsigned char* buf;
    std::size_t size;
    std::atomic<bool> pending;
    // The result of the last read or write, once `done`: a read's count, 0
    // or -1, or how many bytes a write wrote.
    std::ptrdiff_t result;
    std::atomic<bool> done;
    // Set once a write has failed: later writes write nothing.
    bool failed;
    std::atomic<bool> quit;
    bool started;
};

// Sets w up to read from, when reads is set, or else to write to the
// descriptor stored at fd.
void init_background_worker(background_worker& w, int* fd, bool reads);

// The background_sink of a worker that writes.
background_sink background_writes(background_worker& w);

// The background_source of a worker that reads.
background_source background_reads(background_worker& w);

// Waits for w's thread, if it was started, and ends it.
void stop_background_worker(background_worker& w);

#endif
