// The converter's streams on Linux and Windows: file descriptors for the
// input and the converted file, stdout for the transcript, and threads that
// read the input ahead and write the converted file behind while the
// converter works on the block and the window between them.
#ifndef QSTCVT_HOST_IO_H
#define QSTCVT_HOST_IO_H

#include "convert.h"

#include <pthread.h>
#ifdef __linux__
#include <sched.h>
#endif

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

// How the threads of a conversion share the processors. Left to itself the
// scheduler tends to wake a helper thread on the converting thread's
// processor, where each block read or window written stops the conversion.
// So the processors the program may run on are dealt out in turn into
// three groups, beginning with the one the converting thread runs on when
// the plan is made: one for the converting thread, one for the writing
// thread and one for the reading thread (with only two processors, the
// reading group is the writing one). `here` is -1 when there is no plan:
// fewer than two processors are allowed, or processor sets are not to be
// had.
struct processor_plan {
#ifdef __linux__
    cpu_set_t allowed;
#endif
    int here;
};

// The groups of a plan, in the order in which the processors are dealt.
enum processor_group { converting_group = 0, writing_group = 1, reading_group = 2 };

// Makes the plan for the calling thread, which converts.
void init_processor_plan(processor_plan& plan);

#ifdef __linux__
// Sets `set` to the processors of group in plan, which has `here` set.
void split_processors(const processor_plan& plan, processor_group group, cpu_set_t& set);
#endif

// Reads the input or writes the converted file on a thread of its own, one
// block or window at a time. The thread starts with the first background
// read or write, so that a file that fits in one block and one window never
// starts it.
struct background_worker {
    int* fd;
    // Whether the worker reads into `buf` or writes from it.
    bool reads;
    // The plan its thread and the converting thread keep to, if any.
    const processor_plan* plan;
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
// descriptor stored at fd; its thread keeps to plan, unless that is null.
void init_background_worker(background_worker& w, int* fd, bool reads, const processor_plan* plan);

// The background_sink of a worker that writes.
background_sink background_writes(background_worker& w);

// The background_source of a worker that reads.
background_source background_reads(background_worker& w);

// Waits for w's thread, if it was started, and ends it.
void stop_background_worker(background_worker& w);

#endif
