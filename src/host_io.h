// The converter's streams on Linux and Windows: file descriptors for the
// input and the converted file, stdout for the transcript, and a thread that
// writes the converted file in the background while the next window fills.
#ifndef QSTCVT_HOST_IO_H
#define QSTCVT_HOST_IO_H

#include "convert.h"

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

// Writes the converted file on a thread of its own. The thread starts with
// the first background write, so that a file that fits in one window never
// starts it.
struct background_writer;

// Makes a writer for the descriptor stored at fd; stop_background_writer
// ends it. Returns nullptr when there is no room for one, in which case the
// conversion writes in the foreground.
background_writer* start_background_writer(int* fd);

// The background_sink for w.
background_sink background_for(background_writer* w);

// Waits for w's thread, if it was started, and frees w.
void stop_background_writer(background_writer* w);

#endif
