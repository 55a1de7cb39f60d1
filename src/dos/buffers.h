// The sizes of the buffers QSTCVT.COM converts in. They share the 64 KiB
// segment with the code, the data and the stack; the link fails when less
// than 4 KiB would remain for the stack.
#ifndef QSTCVT_DOS_BUFFERS_H
#define QSTCVT_DOS_BUFFERS_H

#include <cstddef>

// Bytes read from the input with one DOS read, and pushed to the converter
// as one block (the block has the converter's block_slack beyond them).
constexpr std::size_t dos_in_size = 8192;

// Converted bytes written to the output with one DOS write, and the
// transcript they stand for (the converter adds its window_slack beyond
// each), in the program's one window.
constexpr std::size_t dos_window_size = 8192;

// Bytes of standard output collected before one DOS write.
constexpr std::size_t dos_console_size = 512;

#endif
