// The converter's streams on Linux and Windows: file descriptors for the
// input and the converted file, and stdout for the transcript.
#ifndef QSTCVT_HOST_IO_H
#define QSTCVT_HOST_IO_H

#include "convert.h"

#include <cstddef>
#include <cstdio>

// Reads up to size bytes from fd; returns the count, 0 at the end, or -1.
std::ptrdiff_t read_some(int fd, unsigned char* buf, std::size_t size);

// A window sink that writes each window to the descriptor stored at fd (an
// int), retrying partial and interrupted writes, and gives it back.
window_sink fd_window_sink(int* fd);

// A byte_sink for the transcript that writes to stream with fwrite. Once the
// stream has failed, its writes are dropped: a closed or broken standard
// output never stops a conversion.
byte_sink transcript_sink(std::FILE* stream);

#endif
