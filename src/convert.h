// The outline converter: turns an indented outline read from in_stream into
// the structured-input format on out_stream, echoing a transcript to stdout.
#ifndef QSTCVT_CONVERT_H
#define QSTCVT_CONVERT_H

#include <cstdio>

// The outline being read. The driver opens it in binary mode before calling
// convert_file and closes it afterwards.
extern std::FILE* in_stream;

// The converted file being written. The driver opens it in binary mode
// before calling convert_file and closes it afterwards; the close, too, can
// report a failure.
extern std::FILE* out_stream;

// Converts everything from in_stream to its end into out_stream, and echoes
// the transcript to stdout. Both streams must be open and untouched: the
// converter does its own buffering and makes both streams unbuffered before
// its first read or write. Returns 0 when the input was consumed and the
// output completed, or -1 when a write to out_stream or a read from
// in_stream failed. On -1, out_stream holds exactly the bytes it accepted
// and the transcript shows exactly what those bytes stand for.
int convert_file();

// Ends the output line still open, if there is one, and converts the next
// input line. Returns 1 when the line ended at a CR and more may follow,
// 0 when the input has ended, and -1 when a read or write failed. Only
// convert_file calls it.
int convert_line();

// Puts the converter's state back to its start values, so that one process
// can make more than one conversion. The program itself makes one conversion
// and never calls this; tests do.
void convert_reset();

#endif
