// The converter. Input comes in blocks; a resumable step (convert_step)
// takes it one part of a line at a time and keeps, in the converter, the
// phase of a line that a block's end cuts, while a fast loop
// (convert_whole_lines) takes the lines that lie whole in the block. Both
// put the converted bytes into the window being filled and their transcript
// beside it, and note a record for every mark and heading directive there.
// A full window goes to the sink; once the sink gives it back, the
// transcript of the bytes that reached the file is echoed: all of it, or
// after a short write as much as the records say those bytes stand for.
#include "convert.h"

#include "scan_sse2.h"

#include <cassert>
#include <cstring>

namespace {

static_assert(longest_directive < 32, "a record holds the size of every directive");
static_assert(largest_window / 2 + 1 < (std::size_t{1} << 24), "a record holds the line ends of a window");
static_assert(window_slack >= 96 && block_slack >= 96, "a short text goes with fixed-size copies of 80 bytes in all");

// The window being filled.
window_slot& filling(converter& c)
{
    return c.slots[c.filling];
}

// Copies n bytes of text from `from` both to `to` and to `echo`, each with
// 80 bytes of room past n: sixteen bytes at once, and for longer text the
// next 64 at once, so that text of up to 80 bytes takes no call. Each piece
// is read once and stored twice.
inline void copy_text(unsigned char* to, unsigned char* echo, const unsigned char* from, std::size_t n)
{
    unsigned char piece[64];
    std::memcpy(piece, from, 16);
    std::memcpy(to, piece, 16);
    std::memcpy(echo, piece, 16);
    if (n <= 16)
        return;
    std::memcpy(piece, from + 16, 64);
    std::memcpy(to + 16, piece, 64);
    std::memcpy(echo + 16, piece, 64);
    if (n > 80) {
        std::memcpy(to + 80, from + 80, n - 80);
        std::memcpy(echo + 80, from + 80, n - 80);
    }
}

// Returns how much of w's transcript its first `reached` bytes stand for:
// their text byte by byte, and each mark and directive only when it reached
// the file whole. A piece carried into the next window shows there, and a
// piece carried in from the window before begins before this one's start.
std::size_t echo_size_at(const window_slot& w, std::size_t reached)
{
    const std::ptrdiff_t file_end = static_cast<std::ptrdiff_t>(reached < w.carried_from ? reached : w.carried_from);
    std::ptrdiff_t at = 0;
    std::size_t echo_at = 0;
    for (std::size_t i = 0; i < w.record_count; i++) {
        const window_record& r = w.records[i];
        const mark_bytes& m = mark_of(static_cast<mark>(r.kind));
        const std::ptrdiff_t end = r.end;
        const std::ptrdiff_t start = end - static_cast<std::ptrdiff_t>(r.directive + m.file_size * r.count);
        if (start > file_end)
            return echo_at + static_cast<std::size_t>(file_end - at);
        echo_at += start > at ? static_cast<std::size_t>(start - at) : 0;
        if (end > file_end) {
            // The write ended inside this piece: the marks written whole
            // show, the directive does not.
            std::size_t whole = r.count;
            if (m.file_size > 0 && static_cast<std::size_t>(file_end - start) / m.file_size < whole)
                whole = static_cast<std::size_t>(file_end - start) / m.file_size;
            return echo_at + whole * m.echo_size;
        }
        echo_at += r.count * m.echo_size + r.directive;
        at = end;
    }
    return echo_at + static_cast<std::size_t>(file_end - at);
}

// Takes back the window that the sink gave: when the converter had handed
// it over, echoes the transcript of what reached the file and notes a
// failed write; then makes it the window being filled.
void take_back(converter& c, window_back back)
{
    const int i = c.slots[1].bytes == back.window ? 1 : 0;
    window_slot& w = c.slots[i];
    if (w.handed_over) {
        const std::size_t n = back.reached == w.len ? w.echo_len : echo_size_at(w, back.reached);
        if (n > 0)
            c.echo.write(c.echo.handle, w.echo, n);
        c.failed = c.failed || back.reached != w.len;
        w.handed_over = false;
    }
    w.len = 0;
    w.echo_len = 0;
    w.record_count = 0;
    w.carried_from = SIZE_MAX;
    c.filling = i;
}

// Hands the window being filled to the sink, unless it is empty or a write
// has failed, and takes back the window the sink gives.
void hand_over(converter& c)
{
    window_slot& w = filling(c);
    if (w.len == 0 || c.failed)
        return;
    w.handed_over = true;
    take_back(c, c.out.take(c.out.handle, w.bytes, w.len));
}

// Hands over the window being filled, whose last piece, of `echo_size`
// transcript bytes from `start` on, runs past window_size, with exactly
// window_size bytes in it, and opens the next window with the rest of that
// piece. The piece's record and transcript go with it, so that they show
// only once all of the piece has reached the file.
void carry_over(converter& c, std::size_t start, std::size_t echo_size)
{
    window_slot& w = filling(c);
    const std::size_t over = w.len - c.window_size;
    const window_record record = w.records[--w.record_count];
    w.echo_len -= echo_size;
    // The window handed over keeps the rest of the piece past what the sink
    // takes of it; it may be the window given back, so the rest moves.
    const unsigned char* const bytes = w.bytes + c.window_size;
    const unsigned char* const echo = w.echo + w.echo_len;
    w.len = c.window_size;
    w.carried_from = start;
    hand_over(c);
    if (c.failed)
        return;
    window_slot& next = filling(c);
    std::memmove(next.bytes, bytes, over);
    std::memmove(next.echo, echo, echo_size);
    next.len = over;
    next.echo_len = echo_size;
    next.records[next.record_count] = record;
    next.records[next.record_count++].end = static_cast<std::uint32_t>(over);
}

// Adds up to `count` marks of kind m, followed by the directive for
// `level` (none for 0), with their transcript and their record: as many of
// the marks as the window has room for, or one that runs past its end,
// which then goes on in the next window. A directive comes only with at
// most one mark. Returns how many marks went in: none once a write has
// failed.
std::size_t put_piece(converter& c, mark m, std::size_t count, std::size_t level)
{
    const mark_bytes& bytes = mark_of(m);
    if (filling(c).len == c.window_size || filling(c).record_count == c.records_per_window)
        hand_over(c);
    if (c.failed)
        return 0;
    window_slot& w = filling(c);
    const std::size_t fit = bytes.file_size > 0 ? (c.window_size - w.len) / bytes.file_size : count;
    if (count > fit)
        count = fit > 0 ? fit : 1;
    const std::size_t start = w.len;
    unsigned char* at = w.bytes + w.len;
    unsigned char* echo = w.echo + w.echo_len;
    // One mark is stored, and then the marks stored so far are copied after
    // them, doubling the run at each step.
    std::memcpy(at, bytes.file, 8);
    for (std::size_t done = 1; done < count;) {
        const std::size_t k = done < count - done ? done : count - done;
        std::memcpy(at + done * bytes.file_size, at, k * bytes.file_size);
        done += k;
    }
    at += count * bytes.file_size;
    if (bytes.echo_size == 1)
        std::memset(echo, bytes.echo[0], count);
    else
        std::memcpy(echo, bytes.echo, 8);
    echo += count * bytes.echo_size;
    const std::size_t directive = level > 0 ? store_directive(at, echo, level) : 0;
    const std::size_t echo_size = count * bytes.echo_size + directive;
    w.len = static_cast<std::size_t>(at + directive - w.bytes);
    w.echo_len += echo_size;
    w.records[w.record_count++] = window_record{static_cast<std::uint32_t>(w.len), static_cast<std::uint32_t>(count),
                                                static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(directive)};
    if (w.len > c.window_size)
        carry_over(c, start, echo_size);
    return count;
}

// Begins a line: the line end before it, as the TAB rule gives it, and
// then the state for a heading or a plain line.
void begin_line(converter& c, bool heading)
{
    put_piece(c, line_end_before(c.lines, heading), 1, 0);
    c.lines = state_after(c.lines, heading);
}

// Adds `count` empty lines: plain lines with no text. Once a plain line
// leaves the state as it found it, every further one ends the line before
// it the same way, and the rest go as runs of one mark.
void put_empty_lines(converter& c, std::size_t count)
{
    while (count > 0 && !c.failed) {
        const line_state after = state_after(c.lines, false);
        const bool settled = after.line_started == c.lines.line_started && after.prev_heading == c.lines.prev_heading;
        count -= put_piece(c, line_end_before(c.lines, false), settled ? count : 1, 0);
        c.lines = after;
    }
}

// Adds n bytes of line text, across as many windows as it takes.
void put_text(converter& c, const unsigned char* text, std::size_t n)
{
    while (n > 0) {
        if (filling(c).len == c.window_size)
            hand_over(c);
        if (c.failed)
            return;
        window_slot& to = filling(c);
        std::size_t k = c.window_size - to.len;
        k = k < n ? k : n;
        std::memcpy(to.bytes + to.len, text, k);
        std::memcpy(to.echo + to.echo_len, text, k);
        to.len += k;
        to.echo_len += k;
        text += k;
        n -= k;
    }
}

// Converts from p, in the phase the converter is in, up to the end of that
// phase or of the block, and returns where it stopped: past the LFs and the
// first byte of a line (or a run of empty lines), past the spaces of a
// heading, or past the text of a line and its CR.
template <typename S>
const unsigned char* convert_step(converter& c, const unsigned char* p, const unsigned char* end)
{
    switch (c.phase) {
    case line_phase::line_start:
        while (*p == input_skipped)
            p++;
        if (p == end)
            return p;
        if (*p == input_line_end) {
            const unsigned char* after = p + 1;
            put_empty_lines(c, S::empty_lines(p, end, after));
            c.cr_seen = true;
            return after;
        }
        begin_line(c, *p == input_indent);
        c.phase = *p == input_indent ? line_phase::spaces : line_phase::text;
        c.level = 0;
        return p;
    case line_phase::spaces: {
        const std::size_t n = S::spaces(p);
        c.level += n;
        if (p + n == end)
            return end;
        put_piece(c, mark::cr_lf, 0, c.level);
        c.phase = line_phase::text;
        return p + n;
    }
    case line_phase::text:
        break;
    }
    const unsigned char* cr = S::cr(p, end);
    put_text(c, p, static_cast<std::size_t>(cr - p));
    if (cr == end)
        return end;
    c.cr_seen = true;
    c.phase = line_phase::line_start;
    return cr + 1;
}

// Converts the lines that lie whole in the block from p on, and returns
// where it stopped: at the start of the first line that does not lie whole
// in the block, that does not fit into the window with its record, or that
// begins a run of empty lines. It holds the window and the state in local
// variables meanwhile.
//
// Entry assumptions: the converter is at the start of a line, past the
// first line, and no write has failed. The block ends with the sentinel CR
// at `end`, and the window has window_slack bytes beyond window_size, so
// that a line's text goes with one fixed-size copy when it is short.
template <typename S>
const unsigned char* convert_whole_lines(converter& c, const unsigned char* p, const unsigned char* end)
{
    assert(c.phase == line_phase::line_start && c.lines.line_started && !c.failed && *end == input_line_end);
    window_slot& w = filling(c);
    unsigned char* const bytes = w.bytes;
    unsigned char* out = bytes + w.len;
    unsigned char* echo = w.echo + w.echo_len;
    unsigned char* const limit = bytes + c.window_size;
    window_record* record = w.records + w.record_count;
    window_record* const record_limit = w.records + c.records_per_window;
    bool prev_heading = c.lines.prev_heading;
    while (record < record_limit) {
        const line_shape s = S::line(p, end);
        const std::size_t n = static_cast<std::size_t>(s.cr - s.text);
        if (s.cr == end || n + largest_line_start > static_cast<std::size_t>(limit - out))
            break;
        if (n == 0 && s.level == 0) {
            const unsigned char* next = s.cr + 1;
            while (*next == input_skipped)
                next++;
            if (*next == input_line_end && next != end)
                break;
        }
        const bool heading = s.level > 0;
        const mark m = line_end_before(line_state{true, prev_heading}, heading);
        std::memcpy(out, mark_of(m).file, 4);
        out += mark_of(m).file_size;
        *echo++ = mark_of(m).echo[0];
        // The directive is stored for a plain line too, where the text then
        // overwrites it, so that both kinds of line take the same steps.
        std::size_t directive = store_directive(out, echo, s.level);
        directive = heading ? directive : 0;
        out += directive;
        echo += directive;
        *record++ = window_record{static_cast<std::uint32_t>(out - bytes), 1, static_cast<std::uint32_t>(m),
                                  static_cast<std::uint32_t>(directive)};
        copy_text(out, echo, s.text, n);
        out += n;
        echo += n;
        prev_heading = heading;
        p = s.cr + 1;
    }
    w.len = static_cast<std::size_t>(out - bytes);
    w.echo_len = static_cast<std::size_t>(echo - w.echo);
    w.record_count = static_cast<std::size_t>(record - w.records);
    c.lines.prev_heading = prev_heading;
    return p;
}

// convert_block with scanner S.
template <typename S>
bool convert_block_with(converter& c, unsigned char* block, std::size_t size)
{
    unsigned char* const end = block + size;
    *end = input_line_end;
    c.lf_in_text = c.lf_in_text || S::text_lf(block, end, c.last_byte);
    c.last_byte = size > 0 ? end[-1] : c.last_byte;
    const unsigned char* p = block;
    while (p < end && !c.failed) {
        if (c.phase == line_phase::line_start && c.lines.line_started) {
            p = convert_whole_lines<S>(c, p, end);
            if (p == end)
                break;
        }
        p = convert_step<S>(c, p, end);
    }
    return !c.failed;
}

} // namespace

void convert_init(converter& c, window_sink out, byte_sink echo, const convert_buffers& buffers, scanner_kind scanner)
{
    c = converter{};
    c.out = out;
    c.echo = echo;
    c.scanner = scanner;
    c.window_size = buffers.window_size;
    c.records_per_window = buffers.window[1] != nullptr ? buffers.record_count / 2 : buffers.record_count;
    for (int i = 0; i < 2; i++) {
        c.slots[i].bytes = buffers.window[i];
        c.slots[i].echo = buffers.echo[i];
        c.slots[i].records = buffers.records + c.records_per_window * static_cast<std::size_t>(i);
    }
    take_back(c, window_back{buffers.window[0], 0});
    c.phase = line_phase::line_start;
    c.lines = first_line_state;
    c.last_byte = input_line_end;
    put_piece(c, mark::header, 1, 0);
}

bool convert_block(converter& c, unsigned char* block, std::size_t size)
{
    if (c.failed)
        return false;
    if (c.scanner == scanner_kind::vector)
        return convert_block_with<vector_scanner>(c, block, size);
    return convert_block_with<scalar_scanner>(c, block, size);
}

convert_result convert_end(converter& c, bool input_failed)
{
    if (!input_failed) {
        // The end of the input ends the line in progress; right after a CR
        // it counts as a plain line, but not after LFs, which were skipped.
        if (c.phase == line_phase::line_start && c.last_byte != input_skipped)
            begin_line(c, false);
        else if (c.phase == line_phase::spaces)
            put_piece(c, mark::cr_lf, 0, c.level);
        put_piece(c, mark::final_end, 1, 0);
    }
    hand_over(c);
    while (c.slots[0].handed_over || c.slots[1].handed_over) {
        const window_back back = c.out.take(c.out.handle, nullptr, 0);
        if (back.window == nullptr) {
            c.failed = true;
            break;
        }
        take_back(c, back);
    }
    if (c.failed)
        return convert_result::write_failed;
    return input_failed ? convert_result::read_failed : convert_result::done;
}

text_lf convert_text_lf(const converter& c)
{
    if (!c.lf_in_text)
        return text_lf::none;
    return c.cr_seen ? text_lf::in_lines : text_lf::one_line;
}
