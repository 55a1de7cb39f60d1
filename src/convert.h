// The outline converter: turns an indented outline into the structured-input
// format. Its caller pushes the input in blocks and takes the converted file
// a full window at a time; a transcript of the converted text goes to an
// echo sink once the window it stands for has been written.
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

// Bytes that every input block needs beyond the bytes it holds: the
// converter writes a CR after the last byte, so that every search stops
// there, and reads up to 96 bytes from any place up to that CR.
constexpr std::size_t block_slack = 128;

// Bytes that every window and every transcript buffer need beyond
// window_size, for the fixed-size stores that may run past the end of what
// they hold.
constexpr std::size_t window_slack = 128;

// The largest window a caller may give.
constexpr std::size_t largest_window = 8u * 1024 * 1024;

// A sink for the transcript. write takes the size bytes at buf; its result
// is not checked, so a closed or broken transcript never stops a
// conversion. size is never 0.
struct byte_sink {
    void (*write)(void* handle, const unsigned char* buf, std::size_t size);
    void* handle;
};

// What a window sink gives back: an empty window to fill next, and how many
// bytes of that window reached the file the last time the converter handed
// it over (anything for a window the converter has never handed over).
struct window_back {
    unsigned char* window;
    std::size_t reached;
};

// The sink of the converted file. take is handed a full window, the size
// bytes at window: window_size bytes, so that every write but the last is
// as large and begins as far into the file as the one before, unless the
// window's share of the records ran out first; the last window holds what
// is left (at least 1 byte). It gives back an empty window: with a plain
// sink, the same window once it is written; with a sink that writes
// behind, the other window of convert_buffers, once its write has ended or
// before it was ever handed over. A window handed over stays untouched
// until it is given back. Called with no window (nullptr and 0), take hands
// nothing over and gives back the window still held, once its write has
// ended, or nullptr when it holds none. A sink holds at most one window at
// a time beside the one the converter fills, and once a write has failed
// it writes nothing more, so that the file holds exactly the bytes it took.
struct window_sink {
    window_back (*take)(void* handle, unsigned char* window, std::size_t size);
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

// The buffers a conversion works in, all supplied by the caller.
// - window: the windows to fill, the first one first, each of window_size +
//   window_slack bytes; window_size is at least 64 and at most
//   largest_window. window[1] is nullptr for a plain sink, which gives back
//   the window it took; a sink that writes behind needs both.
// - echo: a transcript buffer of as many bytes for each window, in which
//   the transcript of a window is kept beside it until the window has been
//   written; echo[1] is nullptr where window[1] is.
// - records: record_count records, at least 8, shared by the windows in use;
//   a window is handed over early when its share runs out.
struct convert_buffers {
    unsigned char* window[2];
    std::size_t window_size;
    unsigned char* echo[2];
    window_record* records;
    std::size_t record_count;
};

// What a line cut by the end of a block left behind: where in the line the
// next block goes on.
enum class line_phase : std::uint8_t {
    line_start, // at the start of a line, where LFs are skipped
    spaces,     // in the run of spaces that opens a heading line
    text,       // in the text of a line
};

// One window, its transcript and the records of its pieces.
struct window_slot {
    unsigned char* bytes;
    unsigned char* echo;
    window_record* records;
    // The file bytes, transcript bytes and records the window holds.
    std::size_t len;
    std::size_t echo_len;
    std::size_t record_count;
    // Where the part of a piece begins that runs on into the next window,
    // whose record and transcript went there with it; SIZE_MAX when none
    // does.
    std::size_t carried_from;
    // Set while the sink holds the window.
    bool handed_over;
};

// The state of one conversion. Its caller owns it (on the stack, in static
// storage or anywhere else) and sets it up with convert_init; only the
// converter reads or writes its fields. A converter makes one conversion.
struct converter {
    window_sink out;
    byte_sink echo;
    scanner_kind scanner;
    std::size_t window_size;
    std::size_t records_per_window;
    // The window being filled, and the one the sink may hold.
    window_slot slots[2];
    int filling;
    // Where the input stands: in which phase of which kind of line.
    line_phase phase;
    line_state lines;
    // The spaces counted so far in the phase spaces.
    std::size_t level;
    // Set once a write has failed; nothing more is converted.
    bool failed;
    // Set once a CR has ended a line, and once an LF has passed as text.
    bool cr_seen;
    bool lf_in_text;
    // The last byte of the input so far; the start of the input counts as
    // a CR.
    unsigned char last_byte;
};

// Sets up c for one conversion into out, echoing to echo, in the given
// buffers, finding lines with the given scanner; a build without the vector
// scanner finds them with the portable one either way. The header goes
// into the first window at once.
void convert_init(converter& c, window_sink out, byte_sink echo, const convert_buffers& buffers,
                  scanner_kind scanner = scanner_kind::vector);

// Converts the size bytes at block, which has block_slack bytes of room
// after them, and keeps the state of a line that the block's end cuts.
// Returns false once a write has failed: the caller then stops reading and
// calls convert_end.
bool convert_block(converter& c, unsigned char* block, std::size_t size);

// Ends the input: the line in progress and the final line end when the input
// was read to its end, or nothing more when input_failed says that a read
// failed. Hands over what the window holds and takes back every window, so
// that the whole transcript has been echoed. On write_failed the file holds
// exactly the bytes it took and the transcript shows exactly what those
// bytes stand for.
convert_result convert_end(converter& c, bool input_failed);

// What c noticed of LFs kept as text; meaningful once convert_end has
// returned done.
text_lf convert_text_lf(const converter& c);

#endif
