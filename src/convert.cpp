// The outline converter.
//
// Input: lines ended by CR. LFs where a line begins are skipped. The run of
// spaces that opens a line gives its depth: none makes a plain line, n make a
// heading of level n. Every other byte is text and passes unchanged.
//
// Output: the header ".Head 0 ", then for each line its heading directive
// ".HEAD n " (if it has one) and its text. Lines end in CR LF, or TAB CR LF
// between two plain lines where the earlier one is not the first line, and
// the file ends in CR LF.
//
// The input is read in blocks, the next one ahead while the converter works
// on the current one where the caller can. A scanner (scan.h) finds the
// structure of each line that lies whole in the block, lines of a few bytes
// a 64-byte chunk at a time where the scanner can; lines longer than the
// block, the last line and a line that crosses into a block read ahead go
// through convert_open_line, which reads on as it goes. Both
// paths build the output through the same few procedures below, which hold
// every rule of the format.
//
// The converted bytes collect in a window, and their transcript beside them.
// A record marks every piece of the window whose transcript differs from its
// file bytes or that must be echoed whole: the header, line ends, directives
// and the final line end. Between two records lies line text, which the
// transcript shows as it is. A full window is written, and only then is its
// transcript echoed: all of it, or after a short write the part that the
// written bytes stand for, which the records tell (echo_size_at). A run of
// text of a quarter block or more skips the window: it is written from the
// input block once the window before it has been written.
#include "convert.h"

#include "scan.h"

#include <cstring>

// Keeps a rarely used procedure out of the loops that call it.
#if defined(__GNUC__)
#define QSTCVT_NOINLINE __attribute__((noinline))
#else
#define QSTCVT_NOINLINE
#endif

namespace {

constexpr int end_of_input = -1;

// The shape of a record: its kind, the size of each of its line ends, the
// size of its directive and how many line ends it holds.
enum record_kind : std::uint32_t { kind_line = 0, kind_header = 1, kind_final = 2 };
constexpr std::uint32_t kind_bits = 2;
constexpr std::uint32_t end_bits = 2;
constexpr std::uint32_t directive_bits = 5;
constexpr std::uint32_t count_shift = kind_bits + end_bits + directive_bits;

const char header_bytes[] = ".Head 0 ";
constexpr std::size_t header_size = 8;
constexpr std::size_t header_echo_size = 7;

// A record, unpacked. For kind_line, the piece is `count` line ends of
// end_size bytes each (0 for the first line, which ends nothing), each
// echoed as one line break, followed by a directive of directive_size bytes
// that is echoed as it is. A kind_line record with count 0 holds only a
// directive. kind_header and kind_final hold their fixed bytes.
struct record_fields {
    std::uint32_t kind;
    std::uint32_t end_size;
    std::uint32_t directive_size;
    std::uint32_t count;
};

inline std::uint32_t pack(std::uint32_t kind, std::uint32_t end_size, std::uint32_t directive_size,
                          std::uint32_t count)
{
    return kind | end_size << kind_bits | directive_size << (kind_bits + end_bits) | count << count_shift;
}

inline record_fields unpack(std::uint32_t shape)
{
    return {shape & 3u, (shape >> kind_bits) & 3u, (shape >> (kind_bits + end_bits)) & 31u, shape >> count_shift};
}

// The number of file bytes a record's piece takes.
inline std::size_t piece_size(const record_fields& f)
{
    if (f.kind == kind_header)
        return header_size;
    if (f.kind == kind_final)
        return 2;
    return std::size_t{f.end_size} * f.count + f.directive_size;
}

convert_window& filling(converter& c)
{
    return c.windows[c.filling];
}

// Where the window is full: its bytes from base up to here make one write.
inline std::size_t window_limit(const converter& c, const convert_window& w)
{
    return w.base + c.window_size;
}

// Returns how much of w's transcript the window's bytes before `stop` stand
// for: the text among them, and every piece they hold whole.
std::size_t echo_size_at(const convert_window& w, std::size_t stop)
{
    std::size_t read_at = 0;
    std::size_t echo_at = 0;
    for (std::size_t i = 0; i < w.record_count; i++) {
        const record_fields f = unpack(w.records[i].shape);
        const std::size_t end = w.records[i].end;
        const std::size_t start = end - piece_size(f);
        if (start > read_at) {
            if (stop < start)
                return echo_at + (stop - read_at);
            echo_at += start - read_at;
        }
        if (f.kind == kind_line) {
            if (start + std::size_t{f.end_size} * f.count > stop)
                return echo_at + (stop - start) / f.end_size;
            echo_at += f.count;
            if (end > stop)
                return echo_at;
            echo_at += f.directive_size;
        } else {
            if (end > stop)
                return echo_at;
            if (f.kind == kind_header)
                echo_at += header_echo_size;
        }
        read_at = end;
    }
    return echo_at + (stop > read_at ? stop - read_at : 0);
}

// Echoes the first n bytes of w's transcript.
void echo_window(converter& c, const convert_window& w, std::size_t n)
{
    if (n > 0)
        c.echo_stream.write(c.echo_stream.handle, w.echo_in_bytes ? w.bytes : w.echo, n);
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

// What of a window goes on to the next one when it is written up to `stop`:
// its bytes from `from` on, its records from `first` on (the first of them
// with the shape `first_shape`), and its transcript from `echo_from` on.
struct carry {
    std::size_t from;
    std::size_t first;
    std::uint32_t first_shape;
    std::size_t echo_from;
};

// Finds what goes on when w is written up to stop. A piece that began
// before stop goes along whole, but for the line ends of it that were
// written whole: its written bytes are kept before the next window's base so
// that it can be echoed there. Only pieces lie past stop, since text never
// runs past a window's end.
carry find_carry(const convert_window& w, std::size_t stop)
{
    carry k{stop, w.record_count, 0, w.echo_len};
    while (k.first > 0 && w.records[k.first - 1].end > stop)
        k.first--;
    if (k.first == w.record_count)
        return k;
    const window_record& r = w.records[k.first];
    const record_fields f = unpack(r.shape);
    const std::size_t start = r.end - piece_size(f);
    k.first_shape = r.shape;
    if (start < stop) {
        k.from = start;
        if (f.kind == kind_line && f.count > 0 && f.end_size > 0) {
            std::size_t done = (stop - start) / f.end_size;
            if (done > f.count)
                done = f.count;
            k.from = start + done * f.end_size;
            k.first_shape = pack(kind_line, f.end_size, f.directive_size, f.count - static_cast<std::uint32_t>(done));
        }
    }
    for (std::size_t i = k.first; i < w.record_count; i++) {
        const record_fields g = unpack(i == k.first ? k.first_shape : w.records[i].shape);
        if (g.kind == kind_line)
            k.echo_from -= g.count + g.directive_size;
        else if (g.kind == kind_header)
            k.echo_from -= header_echo_size;
    }
    return k;
}

// Moves what goes on from w into the window `to`, which may be w itself
// once w's transcript has been echoed, so that `to` begins with it.
void move_carry(convert_window& w, const carry& k, std::size_t stop, convert_window& to)
{
    const std::size_t moved = w.len - k.from;
    const std::size_t echo_moved = w.echo_len - k.echo_from;
    std::memmove(to.bytes, w.bytes + k.from, moved);
    std::memmove(to.echo, w.echo + k.echo_from, echo_moved);
    std::size_t n = 0;
    for (std::size_t i = k.first; i < w.record_count; i++) {
        to.records[n].end = static_cast<std::uint32_t>(w.records[i].end - k.from);
        to.records[n].shape = i == k.first ? k.first_shape : w.records[i].shape;
        n++;
    }
    to.record_count = n;
    to.len = moved;
    to.echo_len = echo_moved;
    to.echo_in_bytes = false;
    to.base = stop > k.from ? stop - k.from : 0;
}

// Waits for the background write of w, which is under way, and echoes the
// transcript of what it wrote. Returns false, with out_failed set, when it
// did not take every byte.
bool finish_write(converter& c, convert_window& w)
{
    const std::size_t written = c.background.finish(c.background.handle);
    w.in_flight = false;
    if (written != w.write_size) {
        echo_window(c, w, echo_size_at(w, w.base + written));
        c.out_failed = true;
        return false;
    }
    echo_window(c, w, w.write_echo_size);
    return true;
}

// Collects the background write under way, if it has come to an end,
// without waiting for it. Returns false when this or an earlier write did
// not take every byte.
bool collect_ended_write(converter& c)
{
    if (c.out_failed)
        return false;
    convert_window& other = c.windows[1 - c.filling];
    if (!other.in_flight || !c.background.ended(c.background.handle))
        return true;
    return finish_write(c, other);
}

// Writes the window being filled: window_size bytes from its base when
// `full`, else everything it holds. With a background sink and two windows,
// the write runs in the background while the other window fills, and the
// transcript of a window follows once its write is done. Returns false when
// this or an earlier write did not take every byte.
bool flush(converter& c, bool full)
{
    if (c.out_failed)
        return false;
    convert_window& w = filling(c);
    const std::size_t stop = full ? window_limit(c, w) : w.len;
    const std::size_t size = stop - w.base;
    convert_window& other = c.windows[1 - c.filling];
    if (other.in_flight && !finish_write(c, other))
        return false;
    const carry k = find_carry(w, stop);
    // A window of text alone carries nothing on, and echoes what it writes.
    const std::size_t echo_size = w.echo_in_bytes ? stop : k.echo_from;
    if (full && c.has_background) {
        move_carry(w, k, stop, other);
        if (size > 0)
            c.background.start(c.background.handle, w.bytes + w.base, size);
        w.in_flight = true;
        w.write_size = size;
        w.write_echo_size = echo_size;
        c.filling = 1 - c.filling;
        return true;
    }
    std::size_t written = size > 0 ? c.out_stream.write(c.out_stream.handle, w.bytes + w.base, size) : 0;
    if (written != size) {
        echo_window(c, w, echo_size_at(w, w.base + written));
        c.out_failed = true;
        return false;
    }
    echo_window(c, w, echo_size);
    move_carry(w, k, stop, w);
    return true;
}

// Makes room for a piece: writes the window first when it is full or has
// no record left. Returns false when a write failed.
inline bool make_room(converter& c)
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
inline void add_record(convert_window& w, std::uint32_t shape)
{
    w.records[w.record_count].end = static_cast<std::uint32_t>(w.len);
    w.records[w.record_count].shape = shape;
    w.record_count++;
}

// The shift that takes a byte value to byte i of an eight-byte word, as
// memcpy lays the word out.
constexpr unsigned byte_shift(unsigned i)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 8 * (7 - i);
#else
    return 8 * i;
#endif
}

// Stores the directive ".HEAD n " for a level n of 100 or more both at
// `file` and at `echo`, and returns its size. It stays out of line, so that
// the loops that call store_directive keep their registers for the levels
// they meet.
QSTCVT_NOINLINE std::uint32_t store_long_directive(unsigned char* file, unsigned char* echo, std::size_t level)
{
    std::memcpy(file, ".HEAD ", 6);
    std::memcpy(echo, ".HEAD ", 6);
    unsigned char digits[24];
    std::uint32_t digit_count = 0;
    do {
        digits[digit_count++] = static_cast<unsigned char>('0' + level % 10);
        level /= 10;
    } while (level != 0);
    std::uint32_t n = 6;
    while (digit_count > 0) {
        const unsigned char digit = digits[--digit_count];
        file[n] = digit;
        echo[n] = digit;
        n++;
    }
    file[n] = ' ';
    echo[n] = ' ';
    return n + 1;
}

// Stores the directive ".HEAD n " for level n both at `file` and at `echo`;
// returns its size. Both have room for at least 32 bytes. The bytes are
// only ever stored, never read back, so that no later load has to wait for
// them. Below level 100, ".HEAD " and the digits go as one eight-byte word,
// which saves a store per digit.
inline std::uint32_t store_directive(unsigned char* file, unsigned char* echo, std::size_t level)
{
    std::uint64_t word;
    if (level < 10) {
        std::memcpy(&word, ".HEAD 0 ", 8);
        word += std::uint64_t{level} << byte_shift(6);
        std::memcpy(file, &word, 8);
        std::memcpy(echo, &word, 8);
        return 8;
    }
    if (level < 100) {
        std::memcpy(&word, ".HEAD 00", 8);
        word += std::uint64_t{level / 10} << byte_shift(6) | std::uint64_t{level % 10} << byte_shift(7);
        std::memcpy(file, &word, 8);
        std::memcpy(echo, &word, 8);
        file[8] = ' ';
        echo[8] = ' ';
        return 9;
    }
    return store_long_directive(file, echo, level);
}

// The size of the line end that goes before a new line, by the TAB rule:
// none before the first line, TAB CR LF when both the line before and the
// new one are plain lines and the one before is not the first line, and CR
// LF otherwise. The end of the input counts as a plain line.
inline std::uint32_t line_end_size(bool line_started, bool prev_heading, bool heading)
{
    if (!line_started)
        return 0;
    return (!heading && !prev_heading) ? 3 : 2;
}

inline std::uint32_t line_end_size(const converter& c, bool heading)
{
    return line_end_size(c.line_started, c.prev_heading, heading);
}

// What prev_heading becomes once a new line has begun: true for a heading
// line; false for a plain line, unless it is the first, which counts as
// part of the header line.
inline bool prev_heading_after(bool line_started, bool prev_heading, bool heading)
{
    return heading || (!line_started && prev_heading);
}

// Keeps the state for a line that has begun.
inline void note_line_begun(converter& c, bool heading)
{
    c.prev_heading = prev_heading_after(c.line_started, c.prev_heading, heading);
    c.line_started = true;
}

// Where the next bytes of a window go, held apart from the window so that
// a loop can keep it in registers; load_cursor and store_cursor move it.
struct cursor {
    unsigned char* bytes;
    unsigned char* echo;
    window_record* records;
    // Where the window's bytes begin, to tell offsets by.
    unsigned char* base;
};

inline cursor load_cursor(const convert_window& w)
{
    return cursor{w.bytes + w.len, w.echo + w.echo_len, w.records + w.record_count, w.bytes};
}

inline void store_cursor(convert_window& w, const cursor& k)
{
    w.len = static_cast<std::size_t>(k.bytes - w.bytes);
    w.echo_len = static_cast<std::size_t>(k.echo - w.echo);
    w.record_count = static_cast<std::size_t>(k.records - w.records);
}

// Stores the beginning of a line at k, which has room for it: the line end
// of end_size bytes before it, echoed as a line break, and for a heading of
// level `level` its directive; and the record of both.
inline void emit_line_begin(cursor& k, std::uint32_t end_size, std::size_t level)
{
    static const unsigned char line_ends[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {'\r', '\n', 0, 0}, {'\t', '\r', '\n', 0}};
    std::memcpy(k.bytes, line_ends[end_size], 4);
    k.echo[0] = '\n';
    // The directive is stored for a plain line too, where the text then
    // overwrites it, so that the two kinds of line take the same steps.
    std::uint32_t directive_size = store_directive(k.bytes + end_size, k.echo + 1, level);
    directive_size = level > 0 ? directive_size : 0;
    k.bytes += end_size + directive_size;
    k.echo += 1 + directive_size;
    k.records->end = static_cast<std::uint32_t>(k.bytes - k.base);
    k.records->shape = pack(kind_line, end_size, directive_size, 1);
    k.records++;
}

// Stores n bytes of short text at k with fixed-size copies, for text of at
// most short_text bytes whose source has that many bytes to read; the bytes
// copied past n land in the window's spare room and are overwritten.
constexpr std::size_t short_text = 128;

// The first copy is of first_copy bytes, 16 or 64: text that is mostly a
// few bytes long takes one 16-byte copy, and text of any length up to 64
// takes one 64-byte copy with no branch on its length, which helps where
// lengths vary too much to be foreseen.
template <std::size_t first_copy>
inline void emit_short_text(cursor& k, const unsigned char* text, std::size_t n)
{
    static_assert(first_copy == 16 || first_copy == 64, "a first copy of 16 or 64 bytes");
    // Each piece is read once into a local and stored twice.
    unsigned char piece[64];
    std::memcpy(piece, text, first_copy);
    std::memcpy(k.bytes, piece, first_copy);
    std::memcpy(k.echo, piece, first_copy);
    if (first_copy < 64 && n > first_copy) {
        std::memcpy(piece, text + first_copy, 64 - first_copy);
        std::memcpy(k.bytes + first_copy, piece, 64 - first_copy);
        std::memcpy(k.echo + first_copy, piece, 64 - first_copy);
    }
    if (n > 64) {
        std::memcpy(piece, text + 64, 64);
        std::memcpy(k.bytes + 64, piece, 64);
        std::memcpy(k.echo + 64, piece, 64);
    }
    k.bytes += n;
    k.echo += n;
}

// Converts a line of at most short_text bytes of text that a scanner found
// in `in`, with room for it at k, and keeps in prev_heading whether it is a
// heading. An empty line has been given text at its end. The text goes as
// emit_short_text<first_copy> stores it.
template <std::size_t first_copy>
inline void emit_short_line(cursor& k, bool& prev_heading, const unsigned char* in, const line_scan& s)
{
    const bool heading = s.level > 0;
    emit_line_begin(k, line_end_size(true, prev_heading, heading), s.level);
    emit_short_text<first_copy>(k, in + s.text, s.end - s.text);
    prev_heading = prev_heading_after(true, prev_heading, heading);
}

// Stores the line end of end_size bytes, `count` times.
inline void store_line_ends(unsigned char* at, std::uint32_t end_size, std::size_t count)
{
    static const unsigned char tab_ends[] = "\t\r\n\t\r\n\t\r\n\t\r\n\t\r\n\t\r\n\t\r\n\t\r\n"
                                            "\t\r\n\t\r\n\t\r\n\t\r\n\t\r\n\t\r\n\t\r\n\t\r\n";
    static const unsigned char ends[] = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
    const unsigned char* pattern = end_size == 3 ? tab_ends : ends;
    const std::size_t per_copy = 16;
    std::size_t done = 0;
    while (count - done >= per_copy) {
        std::memcpy(at, pattern, per_copy * end_size);
        at += per_copy * end_size;
        done += per_copy;
    }
    std::memcpy(at, pattern, (count - done) * end_size);
}

// Adds `count` line ends of end_size bytes (with no directive after them),
// each echoed as a line break. Returns false when a write failed.
bool put_line_ends(converter& c, std::uint32_t end_size, std::size_t count)
{
    if (end_size == 0) {
        if (!make_room(c))
            return false;
        convert_window& w = filling(c);
        w.echo[w.echo_len++] = '\n';
        add_record(w, pack(kind_line, 0, 0, 1));
        return true;
    }
    while (count > 0) {
        if (!make_room(c))
            return false;
        convert_window& w = filling(c);
        std::size_t room = window_limit(c, w) - w.len;
        std::size_t n = (room + end_size - 1) / end_size;
        if (n > count)
            n = count;
        store_line_ends(w.bytes + w.len, end_size, n);
        std::memset(w.echo + w.echo_len, '\n', n);
        w.len += n * end_size;
        w.echo_len += n;
        add_record(w, pack(kind_line, end_size, 0, static_cast<std::uint32_t>(n)));
        count -= n;
    }
    return true;
}

// Begins a line: the line end before it and, for a heading of level
// `level`, its directive; then keeps the state. Returns false when a write
// failed.
bool begin_line(converter& c, std::size_t level)
{
    const bool heading = level > 0;
    const std::uint32_t end_size = line_end_size(c, heading);
    if (!make_room(c))
        return false;
    convert_window& w = filling(c);
    cursor k = load_cursor(w);
    emit_line_begin(k, end_size, level);
    store_cursor(w, k);
    note_line_begun(c, heading);
    return true;
}

// Whether a run of n text bytes is long enough to go to the file straight
// from the input block: a quarter of a block or more, which the reads of a
// long line from a pipe give too, and never none at all, since no sink is
// given a write of no bytes. The text of a line that long is then copied no
// more often than a plain copy of the file would copy it, and the windows
// stay untouched.
inline bool writes_in_place(const converter& c, std::size_t n)
{
    return n > 0 && n >= c.in_size / 4;
}

// Writes n bytes of text from where they lie, once everything before them
// has been written and echoed, and echoes as much of it as was written.
// Returns false when a write failed.
bool write_text_in_place(converter& c, const unsigned char* text, std::size_t n)
{
    if (!flush(c, false))
        return false;
    const std::size_t written = c.out_stream.write(c.out_stream.handle, text, n);
    if (written > 0)
        c.echo_stream.write(c.echo_stream.handle, text, written);
    if (written != n) {
        c.out_failed = true;
        return false;
    }
    return true;
}

// Adds line text, which is written and echoed as it is. Returns false when
// a write failed.
bool put_text(converter& c, const unsigned char* text, std::size_t n)
{
    if (writes_in_place(c, n))
        return write_text_in_place(c, text, n);
    while (n > 0) {
        convert_window& w = filling(c);
        const std::size_t limit = window_limit(c, w);
        if (w.len >= limit) {
            if (!flush(c, true))
                return false;
            continue;
        }
        std::size_t k = n < limit - w.len ? n : limit - w.len;
        std::memcpy(w.bytes + w.len, text, k);
        // Text that opens a window is its own transcript until a piece
        // follows it, which saves copying it for a window of text alone.
        if (w.len == 0 && w.record_count == 0)
            w.echo_in_bytes = true;
        if (!w.echo_in_bytes) {
            std::memcpy(w.echo + w.echo_len, text, k);
            w.echo_len += k;
        }
        w.len += k;
        text += k;
        n -= k;
    }
    return true;
}

// Adds a piece of fixed bytes: the header or the final line end.
bool put_fixed(converter& c, std::uint32_t kind)
{
    if (!make_room(c))
        return false;
    convert_window& w = filling(c);
    if (kind == kind_header) {
        std::memcpy(w.bytes + w.len, header_bytes, header_size);
        std::memcpy(w.echo + w.echo_len, header_bytes, header_echo_size);
        w.len += header_size;
        w.echo_len += header_echo_size;
    } else {
        std::memcpy(w.bytes + w.len, "\r\n", 2);
        w.len += 2;
    }
    add_record(w, pack(kind, 0, 0, 0));
    return true;
}

// Reads more input after in[in_len), until the block is full, the input
// ends or a read fails. Returns false when nothing more came in.
bool read_more(converter& c)
{
    std::size_t before = c.in_len;
    while (!c.in_ended && c.in_len < c.in_size) {
        std::ptrdiff_t n = c.in_stream.read(c.in_stream.handle, c.in + c.in_len, c.in_size - c.in_len);
        if (n <= 0) {
            c.in_ended = true;
            c.in_failed = n < 0;
            break;
        }
        c.in_len += static_cast<std::size_t>(n);
    }
    return c.in_len > before;
}

// Starts reading the next block ahead into in_next.
void start_read_ahead(converter& c)
{
    c.read_ahead.start(c.read_ahead.handle, c.in_next, c.in_size);
}

// Waits for the read ahead under way and returns what it read: the count, 0
// at the end of the input or -1 when it failed.
std::ptrdiff_t finish_read_ahead(converter& c)
{
    return c.read_ahead.finish(c.read_ahead.handle);
}

// Waits for the read ahead into in_next, which is under way for as long as
// the input has not ended, and makes in_next the block to convert; then
// starts reading ahead into the block just used up. Only for a block
// converted to its end. Returns false when nothing more came in.
bool next_block(converter& c)
{
    if (c.in_ended)
        return false;
    const std::ptrdiff_t n = finish_read_ahead(c);
    if (n <= 0) {
        c.in_ended = true;
        c.in_failed = n < 0;
        return false;
    }
    unsigned char* used = c.in;
    c.in = c.in_next;
    c.in_next = used;
    c.in_pos = 0;
    c.in_len = static_cast<std::size_t>(n);
    start_read_ahead(c);
    return true;
}

// Whether refill may be called now: the block has room for more input
// behind the part still to be converted, or, once reading ahead, has been
// converted to its end.
inline bool may_refill(const converter& c)
{
    if (c.in_ended)
        return false;
    if (c.reading_ahead)
        return c.in_pos == c.in_len;
    return c.in_pos > 0 || c.in_len < c.in_size;
}

// Moves the input still to be converted to the start of the block and reads
// more after it, or once reading ahead (when all of it has been converted)
// goes on to the next block. The first block to come in full starts the
// reading ahead. A background write that has failed by then stops the
// reading, so that the failure ends the conversion without waiting for more
// input. Returns false when nothing more came in.
bool refill(converter& c)
{
    if (!collect_ended_write(c))
        return false;
    if (c.reading_ahead)
        return next_block(c);
    if (c.in_pos > 0) {
        std::memmove(c.in, c.in + c.in_pos, c.in_len - c.in_pos);
        c.in_len -= c.in_pos;
        c.in_pos = 0;
    }
    const bool more = read_more(c);
    if (more && c.has_read_ahead && c.in_len == c.in_size) {
        start_read_ahead(c);
        c.reading_ahead = true;
    }
    return more;
}

// Returns the next input byte, reading on when the block is used up, or
// end_of_input.
inline int next_byte(converter& c)
{
    if (c.in_pos == c.in_len && !refill(c))
        return end_of_input;
    return c.in[c.in_pos++];
}

// How a line that stopped at the end of the input ends the conversion.
inline convert_result ended(const converter& c)
{
    if (c.out_failed)
        return convert_result::write_failed;
    return c.in_failed ? convert_result::read_failed : convert_result::done;
}

// The outcome of convert_open_line: go on with the next line, or stop with
// a result.
struct line_outcome {
    bool more;
    convert_result result;
};

// Converts the line that begins at in[in_pos] byte by byte, reading on as
// it goes: a line with no CR in the block, which is longer than the block,
// the last line of the input or, once reading ahead, the line that crosses
// into the next block.
line_outcome convert_open_line(converter& c)
{
    const line_outcome write_failed{false, convert_result::write_failed};
    // A line with no CR in the whole input can only be the first one; its
    // text is watched for an LF until one is seen.
    const bool watch_for_lf = !c.line_started;
    bool lf_in_text = false;
    c.cur_char = next_byte(c);
    if (c.cur_char == '\n') {
        while (c.cur_char == '\n')
            c.cur_char = next_byte(c);
        if (c.cur_char == end_of_input)
            return {false, ended(c)};
    }
    if (c.cur_char == end_of_input) {
        if (c.in_failed)
            return {false, convert_result::read_failed};
        if (!put_line_ends(c, line_end_size(c, false), 1))
            return write_failed;
        return {false, convert_result::done};
    }
    if (c.cur_char == ' ') {
        // The line end goes first, as the line's first byte decides it; the
        // directive follows once the whole run of spaces has been counted.
        if (!put_line_ends(c, line_end_size(c, true), 1))
            return write_failed;
        std::size_t level = 0;
        while (c.cur_char == ' ') {
            level++;
            std::size_t run = scan_spaces(c.scanner, c.in, c.in_pos, c.in_len);
            level += run;
            c.in_pos += run;
            c.cur_char = next_byte(c);
        }
        if (c.cur_char == end_of_input && c.in_failed)
            return {false, convert_result::read_failed};
        if (!make_room(c))
            return write_failed;
        convert_window& w = filling(c);
        std::uint32_t directive_size = store_directive(w.bytes + w.len, w.echo + w.echo_len, level);
        w.len += directive_size;
        w.echo_len += directive_size;
        add_record(w, pack(kind_line, 0, directive_size, 0));
        note_line_begun(c, true);
    } else {
        if (!put_line_ends(c, line_end_size(c, false), 1))
            return write_failed;
        note_line_begun(c, false);
    }
    if (c.cur_char == end_of_input)
        return {false, ended(c)};
    if (c.cur_char == '\r')
        return {true, convert_result::done};
    c.in_pos--;
    for (;;) {
        std::size_t text_end = find_cr(c.scanner, c.in, c.in_pos, c.in_len);
        if (!put_text(c, c.in + c.in_pos, text_end - c.in_pos))
            return write_failed;
        if (text_end < c.in_len) {
            c.in_pos = text_end + 1;
            c.cur_char = '\r';
            return {true, convert_result::done};
        }
        if (watch_for_lf && !lf_in_text)
            lf_in_text = std::memchr(c.in + c.in_pos, '\n', text_end - c.in_pos) != nullptr;
        c.in_pos = c.in_len;
        if (!refill(c)) {
            c.cur_char = end_of_input;
            c.one_line_with_lf = lf_in_text;
            return {false, ended(c)};
        }
    }
}

// Converts the line, or the run of empty lines, that a scanner found.
// Returns false when a write failed.
bool convert_scanned_line(converter& c, const line_scan& s)
{
    if (s.empty_lines > 0) {
        // Each empty line ends the line before it by the usual rule; once a
        // plain line other than the first has begun, every further one ends
        // the same way, and the rest go at once.
        std::size_t left = s.empty_lines;
        while (left > 0) {
            const std::uint32_t end_size = line_end_size(c, false);
            const std::size_t n = c.line_started && !c.prev_heading ? left : 1;
            if (!put_line_ends(c, end_size, n))
                return false;
            note_line_begun(c, false);
            left -= n;
        }
        return true;
    }
    return begin_line(c, s.level) && put_text(c, c.in + s.text, s.end - s.text);
}

// Where convert_short_lines has got to: the next line begins at in[pos],
// the window goes on at k, prev_heading tells whether the line before is a
// heading, and `sure` more lines fit into the window for certain.
struct short_run {
    std::size_t pos;
    cursor k;
    bool prev_heading;
    std::size_t sure;
};

// Converts the lines of the chunks of the block from in[r.pos] on, for as
// long as the next chunk ends four lines or more, walking them from masks
// with scanner S, and leaves r where it stopped, with r.sure counted down
// by the lines it took. No chunk ends more lines than it has bytes, so a
// walk takes no more than r.sure lines. When the walk stops at a line it
// does not take, r.sure becomes 1, so that the caller takes that line
// alone; at a chunk of fewer lines the caller takes the rest of the batch
// one by one, which finds lines that long faster. It stays out of line, so
// that the caller's loop keeps its registers for the lines it finds.
template <typename S>
QSTCVT_NOINLINE void walk_chunks(const unsigned char* in, std::size_t scan_len, short_run& r)
{
    std::size_t pos = r.pos;
    cursor k = r.k;
    bool prev_heading = r.prev_heading;
    std::size_t sure = r.sure;
    chunk_walk walk;
    line_scan s;
    while (sure > chunk_size && scan_len - pos >= chunk_size) {
        S::begin_chunk(in, pos, walk);
        std::uint64_t from_fourth = walk.crs & (walk.crs - 1);
        from_fourth &= from_fourth - 1;
        from_fourth &= from_fourth - 1;
        if (from_fourth == 0)
            break;
        const window_record* const first = k.records;
        while (S::chunk_line(walk, s)) {
            if (s.empty_lines != 0)
                s.text = s.end;
            emit_short_line<16>(k, prev_heading, in, s);
        }
        sure -= static_cast<std::size_t>(k.records - first);
        pos = walk.base + walk.next;
        if (walk.crs != 0) {
            sure = 1;
            break;
        }
    }
    r = short_run{pos, k, prev_heading, sure};
}

// Converts the lines that follow in the block, for as long as each has
// text of at most short_text bytes, or is a lone empty line, ends where its
// text can be copied in one fixed-size copy, and fits, records and all,
// into the window without a write. The window and the state stay in local
// variables meanwhile. Stops at the first line that does not, and leaves it
// unread.
template <typename S>
void convert_short_lines(converter& c)
{
    convert_window& w = filling(c);
    // Room for a line end, the longest directive of a level that a block
    // can hold, and one short text.
    constexpr std::size_t most_per_line = 3 + 32 + short_text;
    const std::size_t limit = window_limit(c, w);
    if (!c.line_started || w.len + most_per_line > limit || c.in_size < short_text)
        return;
    own_echo(w);
    const unsigned char* const in = c.in;
    // Only lines that end where their text can be copied in one fixed-size
    // copy are looked for.
    const std::size_t text_limit = c.in_size - short_text;
    const std::size_t scan_len = c.in_len <= text_limit ? c.in_len : text_limit + 1;
    std::size_t pos = c.in_pos;
    if (pos >= scan_len)
        return;
    bool prev_heading = c.prev_heading;
    cursor k = load_cursor(w);
    const unsigned char* const bytes_limit = w.bytes + (limit - most_per_line);
    const window_record* const records_limit = w.records + (w.record_limit - 1);
    line_scan s;
    // The lines go in batches of as many as fit for certain, at the most
    // each may take, so that within a batch only a count is checked.
    while (k.bytes <= bytes_limit && k.records < records_limit) {
        std::size_t sure = static_cast<std::size_t>(bytes_limit - k.bytes) / most_per_line + 1;
        const std::size_t records_left = static_cast<std::size_t>(records_limit - k.records);
        sure = sure < records_left ? sure : records_left;
        if constexpr (S::walks_chunks) {
            if (sure > chunk_size && scan_len - pos >= chunk_size) {
                short_run r{pos, k, prev_heading, sure};
                walk_chunks<S>(in, scan_len, r);
                pos = r.pos;
                k = r.k;
                prev_heading = r.prev_heading;
                sure = r.sure;
            }
        }
        for (; sure > 0; sure--) {
            if (!S::line(in, pos, scan_len, s))
                goto done;
            // A lone empty line is a plain line with no text; a run of
            // them is left to convert_scanned_line.
            if (s.empty_lines == 1)
                s.text = s.end;
            if (s.empty_lines > 1 || s.end - s.text > short_text)
                goto done;
            emit_short_line<64>(k, prev_heading, in, s);
            pos = s.end + 1;
        }
    }
done:
    if (pos != c.in_pos) {
        c.in_pos = pos;
        c.cur_char = '\r';
    }
    c.prev_heading = prev_heading;
    store_cursor(w, k);
}

// Converts every line that lies whole in the block from in[in_pos] on, up to
// the first that does not, finding lines with scanner S. Returns false when
// a write failed.
template <typename S>
bool convert_block(converter& c)
{
    line_scan s;
    for (;;) {
        convert_short_lines<S>(c);
        if (!S::line(c.in, c.in_pos, c.in_len, s))
            return true;
        if (!convert_scanned_line(c, s))
            return false;
        c.in_pos = s.end + 1;
        c.cur_char = '\r';
    }
}

// Converts the whole input; the header is already in the window.
convert_result convert_lines(converter& c)
{
    for (;;) {
        bool ok = c.scanner == scanner_kind::vector ? convert_block<vector_scanner>(c) : convert_block<scalar_scanner>(c);
        if (!ok)
            return convert_result::write_failed;
        // No whole line is left in the block: read on behind the part line,
        // unless the block is full of it or the input has ended. Once
        // reading ahead, the part line is converted as it comes, across the
        // blocks.
        if (may_refill(c) && refill(c))
            continue;
        line_outcome o = convert_open_line(c);
        if (!o.more)
            return o.result;
    }
}

} // namespace

scanner_kind default_scanner()
{
    return vector_scanner_built() ? scanner_kind::vector : scanner_kind::scalar;
}

void convert_init(converter& c, byte_source in, byte_sink out, byte_sink echo, const convert_buffers& buffers)
{
    c = converter{};
    c.in_stream = in;
    c.out_stream = out;
    c.echo_stream = echo;
    c.scanner = default_scanner();
    c.cur_char = end_of_input;
    c.line_started = false;
    c.prev_heading = true;
    c.in = buffers.in;
    c.in_next = buffers.in2;
    c.in_size = buffers.in_size;
    c.window_size = buffers.window_size;
    c.window_count = buffers.window2 != nullptr && buffers.echo2 != nullptr ? 2 : 1;
    std::size_t share = buffers.record_count / static_cast<std::size_t>(c.window_count);
    for (int i = 0; i < c.window_count; i++) {
        convert_window& w = c.windows[i];
        w.bytes = i == 0 ? buffers.window : buffers.window2;
        w.echo = i == 0 ? buffers.echo : buffers.echo2;
        w.records = buffers.records + share * static_cast<std::size_t>(i);
        w.record_limit = share;
    }
}

void convert_use_background(converter& c, background_sink background)
{
    c.background = background;
    c.has_background = c.window_count == 2;
}

void convert_use_read_ahead(converter& c, background_source source)
{
    c.read_ahead = source;
    c.has_read_ahead = c.in_next != nullptr;
}

convert_result convert_file(converter& c)
{
    convert_result result = put_fixed(c, kind_header) ? convert_lines(c) : convert_result::write_failed;
    if (result == convert_result::done && !put_fixed(c, kind_final))
        result = convert_result::write_failed;
    if (result != convert_result::write_failed && !flush(c, false))
        result = convert_result::write_failed;
    // A read ahead is left under way only when a write failed; it must end
    // before its block is given back. Every way out of flush has finished
    // the background write, if there was one.
    if (c.reading_ahead && !c.in_ended)
        finish_read_ahead(c);
    return result;
}

bool convert_no_cr_but_text_lf(const converter& c)
{
    return c.one_line_with_lf;
}
