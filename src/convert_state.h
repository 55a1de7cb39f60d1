// The converter's own header: the state of one conversion and the
// procedures that the parts of the converter share. Only the converter
// includes it; callers see convert.h.
//
// The parts:
// - convert_input.cpp: the input blocks, and reading the next one ahead.
// - convert_window.cpp: the windows of converted bytes, their records and
//   transcript, and writing them.
// - convert_lines.cpp: finding and converting lines.
// - convert.cpp: setting a conversion up and running it.
//
// The converted bytes collect in a window, and their transcript beside them.
// A record marks every piece of the window whose transcript differs from its
// file bytes or that must be echoed whole: the header, line ends, directives
// and the final line end. Between two records lies line text, which the
// transcript shows as it is. A full window is written, and only then is its
// transcript echoed: all of it, or after a short write the part that the
// written bytes stand for, which the records tell. A run of text of a
// quarter block or more skips the window: it is written from the input block
// once the window before it has been written.
#ifndef QSTCVT_CONVERT_STATE_H
#define QSTCVT_CONVERT_STATE_H

#include "convert.h"
#include "format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace convert_core {

constexpr int end_of_input = -1;

// The largest window a caller may give.
constexpr std::size_t largest_window = 8u * 1024 * 1024;

// What a record's piece is: line ends and a directive, the header, or the
// final line end.
enum class piece_kind : std::uint32_t { line, header, final_end };
constexpr std::uint32_t piece_kinds = 3;

// A record, unpacked. For piece_kind::line, the piece is `count` line ends
// of kind `end`, each echoed as one line break, followed by a directive of
// directive_size bytes that is echoed as it is; with count 0 it holds only a
// directive. The header and the final line end hold their fixed bytes.
struct record_fields {
    piece_kind piece;
    line_end end;
    std::uint32_t directive_size;
    std::uint32_t count;
};

// The number of bits that hold the values 0 to n - 1.
constexpr std::uint32_t bits_for(std::uint32_t n)
{
    std::uint32_t bits = 0;
    while ((std::uint32_t{1} << bits) < n)
        bits++;
    return bits;
}

// How a record's shape packs its fields, from the lowest bits up.
constexpr std::uint32_t piece_bits = bits_for(piece_kinds);
constexpr std::uint32_t end_bits = bits_for(line_end_kinds);
constexpr std::uint32_t directive_bits = bits_for(longest_directive + 1);
constexpr std::uint32_t end_shift = piece_bits;
constexpr std::uint32_t directive_shift = end_shift + end_bits;
constexpr std::uint32_t count_shift = directive_shift + directive_bits;
// A record of line ends holds no more of them than a window has room for,
// and one more.
static_assert((largest_window / 2 + 1) >> (32 - count_shift) == 0, "a window's line ends fit in a record");

constexpr std::uint32_t field_mask(std::uint32_t bits)
{
    return (std::uint32_t{1} << bits) - 1;
}

inline std::uint32_t pack(const record_fields& f)
{
    return static_cast<std::uint32_t>(f.piece) | static_cast<std::uint32_t>(f.end) << end_shift |
           f.directive_size << directive_shift | f.count << count_shift;
}

inline record_fields unpack(std::uint32_t shape)
{
    return {static_cast<piece_kind>(shape & field_mask(piece_bits)),
            static_cast<line_end>((shape >> end_shift) & field_mask(end_bits)),
            (shape >> directive_shift) & field_mask(directive_bits), shape >> count_shift};
}

// The number of file bytes a record's piece takes.
inline std::size_t piece_size(const record_fields& f)
{
    if (f.piece == piece_kind::header)
        return header_size;
    if (f.piece == piece_kind::final_end)
        return line_end_size(final_line_end);
    return line_end_size(f.end) * f.count + f.directive_size;
}

// The number of transcript bytes a record's piece stands for.
inline std::size_t piece_echo_size(const record_fields& f)
{
    if (f.piece == piece_kind::header)
        return header_echo_size;
    if (f.piece == piece_kind::final_end)
        return 0;
    return std::size_t{f.count} + f.directive_size;
}

// The most that storing one piece touches from where it begins: a line end
// and the longest directive. The fixed-size copy of a line end and the
// eight-byte word of a short directive stay within it.
constexpr std::size_t largest_store = longest_line_end + longest_directive;
static_assert(line_end_copy <= largest_store && longest_line_end + 8 <= largest_store && header_size <= largest_store,
              "every store of a piece stays within largest_store");
// A piece may begin just before a window's end, and a window may begin with
// the rest of a piece that the window before it wrote in part, which moves
// the window's end on by as much.
static_assert(window_slack >= 2 * largest_store, "window_slack holds a piece on either side of a window's end");

// One window: its file bytes, their transcript and the records of its
// pieces.
struct convert_window {
    unsigned char* bytes;
    unsigned char* echo;
    window_record* records;
    std::size_t record_limit;
    // The bytes before `base` were written with the previous window; they
    // belong to a piece that began there and is echoed with this window.
    std::size_t base;
    std::size_t len;
    std::size_t echo_len;
    std::size_t record_count;
    // Set while the window holds nothing but text from its very start: its
    // transcript is then its bytes, and echo holds nothing yet.
    bool echo_in_bytes;
    // Whether a background write of this window is under way, its size, and
    // the size of the transcript to echo once it is done.
    bool in_flight;
    std::size_t write_size;
    std::size_t write_echo_size;
};

// The state of one conversion, which lives in the caller's converter.
struct converter_state {
    byte_source in_stream;
    byte_sink out_stream;
    byte_sink echo_stream;
    background_sink background;
    // Set when background was given and the buffers have a second window.
    bool has_background;
    background_source read_ahead;
    // Set when read_ahead was given and the buffers have a second block.
    bool has_read_ahead;
    scanner_kind scanner;

    // What the TAB rule needs to know of the lines converted so far.
    line_state lines;

    // The input block: in[in_pos, in_len) is still to be converted.
    unsigned char* in;
    std::size_t in_size;
    std::size_t in_pos;
    std::size_t in_len;
    bool in_ended;
    bool in_failed;
    // The second input block, if there is one. Once `reading_ahead` is set,
    // every block is read through read_ahead while the one before it is
    // converted, so a read into `in_next` is under way for as long as the
    // input has not ended.
    unsigned char* in_next;
    bool reading_ahead;

    // The window being filled, and the other one when there are two.
    convert_window windows[2];
    int filling;
    int window_count;
    std::size_t window_size;
    bool out_failed;

    // Set when the input held no CR at all, so that it converted as one
    // line, and an LF stood inside that line as text.
    bool one_line_with_lf;
};

static_assert(sizeof(converter_state) <= sizeof(converter::storage), "converter_size holds the state");
static_assert(alignof(converter_state) <= alignof(converter), "a converter is aligned for the state");

// The state that convert_init set up in c.
converter_state& state_of(converter& c);
const converter_state& state_of(const converter& c);

// Input: convert_input.cpp.

// Whether refill may be called now: the block has room for more input
// behind the part still to be converted, or, once reading ahead, has been
// converted to its end.
bool may_refill(const converter_state& c);

// Moves the input still to be converted to the start of the block and reads
// more after it, or once reading ahead (when all of it has been converted)
// goes on to the next block. The first block to come in full starts the
// reading ahead. A background write that has failed by then stops the
// reading. Returns false when nothing more came in.
bool refill(converter_state& c);

// Waits for a read ahead that is still under way, so that its block can be
// given back. Call it once, after the conversion.
void end_read_ahead(converter_state& c);

// Returns the next input byte, reading on when the block is used up, or
// end_of_input.
inline int next_byte(converter_state& c)
{
    if (c.in_pos == c.in_len && !refill(c))
        return end_of_input;
    return c.in[c.in_pos++];
}

// How a line that stopped at the end of the input ends the conversion.
inline convert_result ended(const converter_state& c)
{
    if (c.out_failed)
        return convert_result::write_failed;
    return c.in_failed ? convert_result::read_failed : convert_result::done;
}

// Windows and transcript: convert_window.cpp.

inline convert_window& filling(converter_state& c)
{
    return c.windows[c.filling];
}

// Where the window is full: its bytes from base up to here make one write.
inline std::size_t window_limit(const converter_state& c, const convert_window& w)
{
    return w.base + c.window_size;
}

// Gives w a transcript of its own before anything but text goes into it.
inline void own_echo(convert_window& w)
{
    if (w.echo_in_bytes) {
        std::memcpy(w.echo, w.bytes, w.len);
        w.echo_len = w.len;
        w.echo_in_bytes = false;
    }
}

// Writes the window being filled: window_size bytes from its base when
// `full`, else everything it holds. With a background sink and two windows,
// the write runs in the background while the other window fills, and the
// transcript of a window follows once its write is done. Returns false when
// this or an earlier write did not take every byte.
bool flush(converter_state& c, bool full);

// Collects the background write under way, if it has come to an end,
// without waiting for it. Returns false when this or an earlier write did
// not take every byte.
bool collect_ended_write(converter_state& c);

// Makes room for a piece of up to largest_store bytes: writes the window
// first when it is full or has no record left. Returns false when a write
// failed.
inline bool make_room(converter_state& c)
{
    convert_window& w = filling(c);
    if (w.len >= window_limit(c, w) && !flush(c, true))
        return false;
    if (filling(c).record_count == filling(c).record_limit && !flush(c, false))
        return false;
    own_echo(filling(c));
    return true;
}

// Adds a record for a piece that ends at the window's current end.
inline void add_record(convert_window& w, const record_fields& f)
{
    w.records[w.record_count].end = static_cast<std::uint32_t>(w.len);
    w.records[w.record_count].shape = pack(f);
    w.record_count++;
}

// Adds `count` line ends of the given kind (with no directive after them),
// each echoed as a line break. Returns false when a write failed.
bool put_line_ends(converter_state& c, line_end kind, std::size_t count);

// Adds line text, which is written and echoed as it is. Returns false when
// a write failed.
bool put_text(converter_state& c, const unsigned char* text, std::size_t n);

// Adds the header or the final line end. Returns false when a write failed.
bool put_fixed(converter_state& c, piece_kind piece);

// Lines: convert_lines.cpp.

// Converts the whole input; the header is already in the window.
convert_result convert_lines(converter_state& c);

} // namespace convert_core

#endif
