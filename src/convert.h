// The outline converter: turns an indented outline read from in_stream into
// the structured-input format on out_stream, and writes a transcript of the
// converted text to echo_stream.
//
// The converter needs nothing but <cstddef>, <cstdint>, <cstring> and <new>,
// so the same code serves every platform. All of its state lives in one
// converter object that its caller owns, and every buffer comes from the
// caller; the converter allocates nothing. The rules of the format are in
// format.h.
#ifndef QSTCVT_CONVERT_H
#define QSTCVT_CONVERT_H

#include <cstddef>
#include <cstdint>

// A source of input bytes. read fills buf with 1 to size bytes and returns
// how many; it returns 0 at the end of the input and -1 when the read
// failed. size is never 0.
struct byte_source {
    std::ptrdiff_t (*read)(void* handle, unsigned char* buf, std::size_t size);
    void* handle;
};

// A sink of bytes. write writes the size bytes at buf and returns how many
// it wrote, which is fewer than size only when the write failed; a sink
// retries partial writes itself. size is never 0.
struct byte_sink {
    std::size_t (*write)(void* handle, const unsigned char* buf, std::size_t size);
    void* handle;
};

// An optional way to write the converted file in the background. start
// begins to write the size bytes at buf and returns at once; buf stays
// untouched until finish has returned. finish waits for that write and
// returns how many bytes it wrote, fewer than size when it failed. Once a
// write has failed, later starts write nothing. ended returns at once,
// without waiting: true when the write started last has come to an end,
// well or not, so that finish would not wait. A converter given this and a
// second window fills one window while the other is being written, and
// asks ended once per input block, so that a failed write stops it within
// a block.
struct background_sink {
    void (*start)(void* handle, const unsigned char* buf, std::size_t size);
    std::size_t (*finish)(void* handle);
    bool (*ended)(void* handle);
    void* handle;
};

// An optional way to read the input ahead. start begins to read up to size
// bytes into buf and returns at once; buf belongs to the read until finish
// has returned. finish waits for that read and returns what
// byte_source::read would have: the count, 0 at the end of the input or -1
// when the read failed. A converter given this and a second input block
// converts one block while the next one is being read.
struct background_source {
    void (*start)(void* handle, unsigned char* buf, std::size_t size);
    std::ptrdiff_t (*finish)(void* handle);
    void* handle;
};

// How a conversion ended.
enum class convert_result {
    done,          // the input was consumed and the converted file is complete
    read_failed,   // a read from in_stream failed; the file holds what came before
    write_failed,  // out_stream did not take every byte; it holds exactly what it took
};

// Which line scanner finds the structure of the input lines. Both give the
// same results; vector is the faster one where the processor has it.
enum class scanner_kind { scalar, vector };

// The scanner the build chose: vector when it was built in, scalar
// otherwise.
scanner_kind default_scanner();

// One record of a window: the converter notes in it a piece of the window
// whose transcript differs from its file bytes. The caller only provides
// room for them (convert_buffers::records); what the two words mean is the
// converter's own.
struct window_record {
    std::uint32_t end;
    std::uint32_t shape;
};

// Bytes that every window buffer needs beyond window_size, for the pieces
// that are stored past the end of a full window. The converter checks at
// compile time that this covers its largest piece.
constexpr std::size_t window_slack = 64;

// The buffers a conversion works in, all supplied by the caller.
// - in: the input block, in_size bytes, at least 1; optionally in2, a
//   second one of the same size, into which a background source reads
//   ahead.
// - window and echo, and optionally window2 and echo2: the converted file
//   bytes not yet written and the transcript they stand for,
//   window_size + window_slack bytes each. window_size is at least 64 and
//   at most 8 MiB. With window2, echo2 and a background sink, one window is
//   filled while the other is written.
// - records: record_count records, at least 8, shared by the windows in
//   use; a window is written early when its share runs out.
struct convert_buffers {
    unsigned char* in;
    unsigned char* in2;
    std::size_t in_size;
    unsigned char* window;
    unsigned char* echo;
    unsigned char* window2;
    unsigned char* echo2;
    std::size_t window_size;
    window_record* records;
    std::size_t record_count;
};

// The room the state of one conversion takes: enough on every target, which
// the converter checks at compile time.
constexpr std::size_t converter_size = 64 * sizeof(void*);

// The state of one conversion. Its caller owns it (on the stack, in static
// storage or anywhere else) and sets it up with convert_init; only the
// converter reads or writes what it holds. A converter makes one
// conversion.
struct converter {
    alignas(alignof(std::max_align_t)) unsigned char storage[converter_size];
};

// Sets up c for one conversion from in to out, echoing to echo, in the given
// buffers, with the build's default scanner and no background writing.
void convert_init(converter& c, byte_source in, byte_sink out, byte_sink echo, const convert_buffers& buffers);

// Makes c find lines with the given scanner. Call it after convert_init and
// before convert_file; a scanner the build left out is taken to mean the
// portable one.
void convert_use_scanner(converter& c, scanner_kind kind);

// Makes c write its full windows through background, which must write to
// the same file as out_stream. Call it after convert_init and before
// convert_file; it takes effect only when the buffers have a second window.
void convert_use_background(converter& c, background_sink background);

// Makes c read its input ahead through source, which must read from the
// same input as in_stream. Call it after convert_init and before
// convert_file; it takes effect only when the buffers have a second input
// block, and only once the first block has come in full.
void convert_use_read_ahead(converter& c, background_source source);

// Converts everything from in_stream to its end into out_stream and echoes
// the transcript to echo_stream. On write_failed, out_stream holds exactly
// the bytes it took and the transcript shows exactly what those bytes stand
// for; on read_failed the file holds what was converted before the failure,
// with no final line end. Transcript writes are not checked: a closed or
// broken transcript never cuts the conversion short.
convert_result convert_file(converter& c);

// Returns true after a conversion whose input held no CR line end but held
// an LF that passed through as line text: most likely a file with LF line
// ends, which converts as one line.
bool convert_no_cr_but_text_lf(const converter& c);

#endif
