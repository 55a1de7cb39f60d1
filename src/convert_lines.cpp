// Finding and converting lines. A scanner (scan.h) finds the structure of
// each line that lies whole in the block, lines of a few bytes a 64-byte
// chunk at a time where the scanner can; lines longer than the block, the
// last line and a line that crosses into a block read ahead go through
// convert_open_line, which reads on as it goes. Every path takes the line
// ends, the directives and the TAB rule from format.h.
#include "convert_state.h"

#include "scan.h"

#include <cstring>

// Keeps a rarely used procedure out of the loops that call it.
#if defined(__GNUC__)
#define QSTCVT_NOINLINE __attribute__((noinline))
#else
#define QSTCVT_NOINLINE
#endif

namespace convert_core {

namespace {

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

// Stores the beginning of a line at k, which has room for largest_store
// bytes: the line end before it, echoed as a line break, and for a heading
// of level `level` its directive; and the record of both.
inline void emit_line_begin(cursor& k, line_end end, std::size_t level)
{
    const line_end_bytes& bytes = line_end_of(end);
    std::memcpy(k.bytes, bytes.bytes, line_end_copy);
    k.echo[0] = transcript_line_break;
    // The directive is stored for a plain line too, where the text then
    // overwrites it, so that the two kinds of line take the same steps.
    std::size_t directive_size = store_directive(k.bytes + bytes.size, k.echo + 1, level);
    directive_size = level > 0 ? directive_size : 0;
    k.bytes += bytes.size + directive_size;
    k.echo += 1 + directive_size;
    k.records->end = static_cast<std::uint32_t>(k.bytes - k.base);
    k.records->shape = pack(record_fields{piece_kind::line, end, static_cast<std::uint32_t>(directive_size), 1});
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
// in `in`, with room for it at k, and keeps in prev_heading whether the
// line is a heading; a line has begun before it. An empty line has been
// given text at its end. The text goes as emit_short_text<first_copy>
// stores it.
template <std::size_t first_copy>
inline void emit_short_line(cursor& k, bool& prev_heading, const unsigned char* in, const line_scan& s)
{
    const bool heading = s.level > 0;
    const line_state before{true, prev_heading};
    emit_line_begin(k, line_end_before(before, heading), s.level);
    emit_short_text<first_copy>(k, in + s.text, s.end - s.text);
    prev_heading = state_after(before, heading).prev_heading;
}

// Begins a line: the line end before it and, for a heading of level
// `level`, its directive; then keeps the state. Returns false when a write
// failed.
bool begin_line(converter_state& c, std::size_t level)
{
    const bool heading = level > 0;
    if (!make_room(c))
        return false;
    convert_window& w = filling(c);
    cursor k = load_cursor(w);
    emit_line_begin(k, line_end_before(c.lines, heading), level);
    store_cursor(w, k);
    c.lines = state_after(c.lines, heading);
    return true;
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
line_outcome convert_open_line(converter_state& c)
{
    const line_outcome write_failed{false, convert_result::write_failed};
    // A line with no CR in the whole input can only be the first one; its
    // text is watched for an LF until one is seen.
    const bool watch_for_lf = !c.lines.line_started;
    bool lf_in_text = false;
    int cur_char = next_byte(c);
    if (cur_char == input_skipped) {
        while (cur_char == input_skipped)
            cur_char = next_byte(c);
        if (cur_char == end_of_input)
            return {false, ended(c)};
    }
    if (cur_char == end_of_input) {
        if (c.in_failed)
            return {false, convert_result::read_failed};
        if (!put_line_ends(c, line_end_at_end_of_input(c.lines), 1))
            return write_failed;
        return {false, convert_result::done};
    }
    if (cur_char == input_indent) {
        // The line end goes first, as the line's first byte decides it; the
        // directive follows once the whole run of spaces has been counted.
        if (!put_line_ends(c, line_end_before(c.lines, true), 1))
            return write_failed;
        std::size_t level = 0;
        while (cur_char == input_indent) {
            level++;
            std::size_t run = scan_spaces(c.scanner, c.in, c.in_pos, c.in_len);
            level += run;
            c.in_pos += run;
            cur_char = next_byte(c);
        }
        if (cur_char == end_of_input && c.in_failed)
            return {false, convert_result::read_failed};
        if (!make_room(c))
            return write_failed;
        convert_window& w = filling(c);
        const std::size_t directive_size = store_directive(w.bytes + w.len, w.echo + w.echo_len, level);
        w.len += directive_size;
        w.echo_len += directive_size;
        add_record(w, record_fields{piece_kind::line, line_end::none, static_cast<std::uint32_t>(directive_size), 0});
        c.lines = state_after(c.lines, true);
    } else {
        if (!put_line_ends(c, line_end_before(c.lines, false), 1))
            return write_failed;
        c.lines = state_after(c.lines, false);
    }
    if (cur_char == end_of_input)
        return {false, ended(c)};
    if (cur_char == input_line_end)
        return {true, convert_result::done};
    c.in_pos--;
    for (;;) {
        std::size_t text_end = find_cr(c.scanner, c.in, c.in_pos, c.in_len);
        if (!put_text(c, c.in + c.in_pos, text_end - c.in_pos))
            return write_failed;
        if (text_end < c.in_len) {
            c.in_pos = text_end + 1;
            return {true, convert_result::done};
        }
        if (watch_for_lf && !lf_in_text)
            lf_in_text = std::memchr(c.in + c.in_pos, input_skipped, text_end - c.in_pos) != nullptr;
        c.in_pos = c.in_len;
        if (!refill(c)) {
            c.one_line_with_lf = lf_in_text;
            return {false, ended(c)};
        }
    }
}

// Converts the line, or the run of empty lines, that a scanner found.
// Returns false when a write failed.
bool convert_scanned_line(converter_state& c, const line_scan& s)
{
    if (s.empty_lines > 0) {
        // Each empty line is a plain line with no text. Once a plain line
        // leaves the state as it found it, every further one ends the line
        // before it the same way, and the rest go at once.
        std::size_t left = s.empty_lines;
        while (left > 0) {
            const line_state after = state_after(c.lines, false);
            const bool settled = after.line_started == c.lines.line_started && after.prev_heading == c.lines.prev_heading;
            const std::size_t n = settled ? left : 1;
            if (!put_line_ends(c, line_end_before(c.lines, false), n))
                return false;
            c.lines = after;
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
void convert_short_lines(converter_state& c)
{
    convert_window& w = filling(c);
    // Room for the beginning of a line, whatever its level, and one short
    // text.
    constexpr std::size_t most_per_line = largest_store + short_text;
    const std::size_t limit = window_limit(c, w);
    if (!c.lines.line_started || w.len + most_per_line > limit || c.in_size < short_text)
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
    bool prev_heading = c.lines.prev_heading;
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
    c.in_pos = pos;
    c.lines.prev_heading = prev_heading;
    store_cursor(w, k);
}

// Converts every line that lies whole in the block from in[in_pos] on, up to
// the first that does not, finding lines with scanner S. Returns false when
// a write failed.
template <typename S>
bool convert_block(converter_state& c)
{
    line_scan s;
    for (;;) {
        convert_short_lines<S>(c);
        if (!S::line(c.in, c.in_pos, c.in_len, s))
            return true;
        if (!convert_scanned_line(c, s))
            return false;
        c.in_pos = s.end + 1;
    }
}

} // namespace

convert_result convert_lines(converter_state& c)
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

} // namespace convert_core
