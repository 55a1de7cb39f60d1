// The outline converter: turns an indented outline into the structured-input
// format. Its caller pushes the input in blocks and takes the converted file
// a full window at a time; the transcript of the converted text goes to a
// byte sink once the window it stands for has been written.
//
// The converter needs nothing but <cassert>, <cstddef>, <cstdint> and
// <cstring>, so the same code serves every platform. It never waits, knows
// nothing of threads and allocates nothing: every buffer comes from its
// caller, and all of its state lives in one converter object that its caller
// owns. The rules of the format are in format.h.
#ifndef QSTCVT_CONVERT_H
#define QSTCVT_CONVERT_H

#include "format.h"

#include <cstddef>
#include <cstdint>

// How far the converter's fixed-size loads and stores reach: a scanner
// reads up to 80 bytes from any place up to a block's sentinel, and a short
// text goes into a window and its transcript with stores of 80 bytes from
// the text's start (sixteen, then 64), wherever the window's end leaves it.
// Every other fixed-size store reaches less far (a mark or directive that
// runs past a window's end, 30 bytes at most).
constexpr std::size_t fixed_reach = 80;

// Bytes that every input block needs past the bytes it holds: the converter
// writes the sentinel CR after the last byte, so that every search stops
// there, and a scanner reads from there on.
constexpr std::size_t block_slack = fixed_reach;

// Bytes that every window and every transcript buffer need past
// window_size.
constexpr std::size_t window_slack = fixed_reach;

// The largest window a caller may give.
constexpr std::size_t largest_window = 8u * 1024 * 1024;

// The records that every window needs, for a window of window_size bytes:
// one for every eight bytes. A window is handed over early when they run
// out, which only lines of fewer than eight converted bytes on average
// make happen.
constexpr std::size_t window_records(std::size_t window_size)
{
    return window_size / 8;
}

// A sink for the transcript. write takes the size bytes at buf; its result
// is not checked, so a closed or broken transcript never stops a
// conversion. size is never 0.
struct byte_sink {
    void (*write)(void* handle, const unsigned char* buf, std::size_t size);
    void* handle;
};

// The sink of the converted file, to which the converter hands each full
// window with two calls in turn. start begins to write the size bytes at
// window: window_size bytes, unless the window's records ran out first, and
// for the last window what is left (at least 1 byte); a plain sink writes
// them there and then. finish returns how many of them reached the file
// once that write has ended. The window stays untouched from start until
// finish returns, and the converter calls finish before it starts another
// write, and starts none after one that fell short.
struct window_sink {
    void (*start)(void* handle, unsigned char* window, std::size_t size);
    std::size_t (*finish)(void* handle);
    void* handle;
};

// How a conversion ended.
enum class convert_result {
    done,         // the input was consumed and the converted file is complete
    read_failed,  // the input could not be read to its end; the file holds what came before
    write_failed, // the file did not take every byte; it holds exactly what it took
};

// Which line scanner finds the structure of the input lines. Both give the
// same results; vector is the faster one where the processor has it.
enum class scanner_kind : std::uint8_t { scalar, vector };

// What the converter noticed of LFs that passed through as line text, which
// most likely were meant as line ends.
enum class text_lf : std::uint8_t {
    none,     // no LF was kept as text
    one_line, // the input held no CR, so it converted as one line, with an LF in it
    in_lines, // the input held CR line ends, and an LF in some line's text
};

// One record of a window: the piece of the window that ends at offset `end`
// is `count` marks of kind `kind` followed by a heading directive of
// `directive` bytes. Between two records lies line text.
struct window_record {
    std::uint32_t end;
    std::uint32_t count : 24;
    std::uint32_t kind : 3;
    std::uint32_t directive : 5;
};

// One window that a conversion fills, supplied by the caller: file and
// transcript of window_size + window_slack bytes each, and
// window_records(window_size) records.
struct window_buffers {
    unsigned char* file;
    unsigned char* transcript;
    window_record* records;
};

// What a line cut by the end of a block left behind: where in the line the
// next block goes on.
enum class line_phase : std::uint8_t {
    line_start, // at the start of a line, where LFs are skipped
    spaces,     // in the run of spaces that opens a line (none for a plain one), whose line end waits for its level
    text,       // in the text of a line
};

// One window, its transcript and the records of its pieces.
struct window_slot {
    window_buffers buffers;
    // The file bytes, transcript bytes and records the window holds.
    std::size_t len;
    std::size_t transcript_len;
    std::size_t record_count;
    // Set when the window's last piece runs on into the next window, which
    // has its transcript; its record follows the window's records.
    bool carries_on;
};

// The state of one conversion. Its caller owns it (on the stack, in static
// storage or anywhere else) and sets it up with convert_init; only the
// converter reads or writes its fields. A converter makes one conversion.
struct converter {
    window_sink out;
    byte_sink transcript;
    scanner_kind scanner;
    std::size_t window_size;
    // The caller's one or two windows; with two, the sink writes one while
    // the converter fills the other.
    window_slot windows[2];
    int window_count;
    // The window being filled, and the one the sink writes (nullptr while
    // it writes none).
    window_slot* filling;
    window_slot* written;
    // Where the input stands: in which phase of which kind of line.
    line_phase phase;
    line_state lines;
    // The spaces counted so far in the phase spaces.
    std::size_t level;
    // Set once a write has fallen short; nothing more is converted.
    bool failed;
    // Set once a CR has ended a line, and once an LF has passed as text.
    bool cr_seen;
    bool lf_in_text;
    // The last byte of the input so far; the start of the input counts as
    // a CR.
    unsigned char last_byte;
};

// Sets up c for one conversion into out, with the transcript going to
// transcript, in window_count (1 or 2) windows of window_size bytes (at
// least 64, at most largest_window), finding lines with the given scanner;
// a build without the vector scanner finds them with the portable one
// either way. The header goes into the first window at once.
void convert_init(converter& c, window_sink out, byte_sink transcript, std::size_t window_size,
                  const window_buffers* windows, int window_count, scanner_kind scanner = scanner_kind::vector);

// Converts the size bytes at block, which has block_slack bytes of room
// after them, and keeps the state of a line that the block's end cuts.
// Returns false once a write has failed: the caller then stops reading and
// calls convert_end.
bool convert_block(converter& c, unsigned char* block, std::size_t size);

// Ends the input: the line in progress and the final line end when the input
// was read to its end, or nothing more when input_failed says that a read
// failed. Hands over what the window holds and finishes every write, so
// that the whole transcript has gone out. On write_failed the file holds
// exactly the bytes it took and the transcript shows exactly what those
// bytes stand for.
convert_result convert_end(converter& c, bool input_failed);

// What c noticed of LFs kept as text; meaningful once convert_end has
// returned done.
text_lf convert_text_lf(const converter& c);

#endif
