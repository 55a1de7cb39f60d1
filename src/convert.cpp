// The converter. Input comes in blocks; a resumable step (convert_step)
// takes it one part of a line at a time and keeps, in the converter, the
// phase of a line that a block's end cuts, while a fast loop
// (convert_whole_lines) takes the lines that lie whole in the block. Both
// put the converted bytes into the window being filled and note a record
// for every mark and heading directive there. A full window goes to the
// sink; once the sink gives it back, the transcript of the bytes that
// reached the file is rendered from the window and its records and echoed.
#include "convert.h"

#include "scan_sse2.h"

#include <cstring>

namespace {

static_assert(longest_directive < 32, "a record holds the size of every directive");
static_assert(largest_window / 2 + 1 < (std::size_t{1} << 24), "a record holds the line ends of a window");
static_assert(window_slack >= 64 && block_slack >= 64, "a short text goes with one 64-byte copy from the block to the window");
static_assert(largest_line_start >= longest_line_end + 16, "a directive's 16-byte store stays within the room of a line start");

// Stops a build with checks (one without NDEBUG) where an entry assumption
// of a fast path does not hold.
#ifndef NDEBUG
#define QSTCVT_REQUIRE(x) ((x) ? void(0) : __builtin_trap())
#else
#define QSTCVT_REQUIRE(x) void(0)
#endif

// The records that each of the two windows may hold.
std::size_t records_per_window(const converter& c)
{
    return c.slots[1].records - c.slots[0].records;
}

// The window being filled.
window_slot& filling(converter& c)
{
    return c.slots[c.filling];
}

// Copies n bytes from `from` to `to` where both have 16 bytes of room: one
// fixed-size copy for up to 16 bytes.
inline void copy_text(unsigned char* to, const unsigned char* from, std::size_t n)
{
    if (n <= 16)
        std::memcpy(to, from, 16);
    else
        std::memcpy(to, from, n);
}

// Renders into `echo` the transcript of what the first `reached` bytes of
// window w stand for, and returns its size: its text byte by byte, and each
// mark and directive only when it reached the file whole.
std::size_t render_transcript(const window_slot& w, std::size_t reached, unsigned char* echo)
{
    unsigned char* e = echo;
    std::size_t at = 0;
    for (std::size_t i = 0; i < w.record_count; i++) {
        const window_record& r = w.records[i];
        const mark_bytes& m = mark_of(static_cast<mark>(r.kind));
        const std::size_t start = r.end - r.directive - m.file_size * r.count;
        const std::size_t text_end = start < reached ? start : reached;
        if (text_end > at) {
            copy_text(e, w.bytes + at, text_end - at);
            e += text_end - at;
        }
        if (start > reached)
            return static_cast<std::size_t>(e - echo);
        std::size_t whole = r.count;
        if (m.file_size > 0 && (reached - start) / m.file_size < whole)
            whole = (reached - start) / m.file_size;
        if (m.echo_size == 1) {
            std::memset(e, m.echo[0], whole);
            e += whole;
        } else if (whole > 0) {
            std::memcpy(e, m.echo, 8);
            e += m.echo_size;
        }
        if (whole < r.count || r.end > reached)
            return static_cast<std::size_t>(e - echo);
        copy_text(e, w.bytes + r.end - r.directive, r.directive);
        e += r.directive;
        at = r.end;
    }
    if (reached > at) {
        copy_text(e, w.bytes + at, reached - at);
        e += reached - at;
    }
    return static_cast<std::size_t>(e - echo);
}

// Takes back the window that the sink gave: when the converter had handed
// it over, echoes the transcript of what reached the file and notes a
// failed write; then makes it the window being filled.
void take_back(converter& c, window_back back)
{
    int i = c.slots[0].bytes == back.window ? 0 : c.slots[1].bytes == back.window ? 1 : -1;
    if (i >= 0 && c.slots[i].handed_over) {
        window_slot& w = c.slots[i];
        const std::size_t n = render_transcript(w, back.reached, c.echo_buf);
        if (n > 0)
            c.echo.write(c.echo.handle, c.echo_buf, n);
        c.failed = c.failed || back.reached != w.len;
        w.handed_over = false;
    } else {
        i = c.slots[0].handed_over ? 1 : 0;
        c.slots[i].bytes = back.window;
    }
    c.slots[i].len = 0;
    c.slots[i].record_count = 0;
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

// Makes room in the window for `size` more bytes and a record, handing it
// over when it has none. Returns false when a write has failed.
bool make_room(converter& c, std::size_t size)
{
    const window_slot& w = filling(c);
    if (w.len + size > c.window_size || w.record_count == records_per_window(c))
        hand_over(c);
    return !c.failed;
}

// Adds `count` marks of kind m (with room for them) followed by the
// directive for `level`, none for 0, and their record.
void put_piece(converter& c, mark m, std::size_t count, std::size_t level)
{
    window_slot& w = filling(c);
    unsigned char* at = w.bytes + w.len;
    // One mark is stored, and then the marks stored so far are copied after
    // them, doubling the run at each step.
    const std::size_t size = mark_of(m).file_size;
    std::memcpy(at, mark_of(m).file, 8);
    for (std::size_t done = 1; done < count;) {
        const std::size_t k = done < count - done ? done : count - done;
        std::memcpy(at + done * size, at, k * size);
        done += k;
    }
    at += count * size;
    const std::size_t directive = level > 0 ? store_directive(at, level) : 0;
    w.len = static_cast<std::size_t>(at + directive - w.bytes);
    w.records[w.record_count++] = window_record{static_cast<std::uint32_t>(w.len), static_cast<std::uint32_t>(count),
                                                static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(directive)};
}

// Begins a line: the line end before it, as the TAB rule gives it, and
// then the state for a heading or a plain line.
void begin_line(converter& c, bool heading)
{
    if (make_room(c, longest_line_end))
        put_piece(c, line_end_before(c.lines, heading), 1, 0);
    c.lines = state_after(c.lines, heading);
}

// Adds the directive of a heading of the given level.
void put_directive(converter& c, std::size_t level)
{
    if (make_room(c, longest_directive))
        put_piece(c, mark::cr_lf, 0, level);
}

// Adds `count` empty lines: plain lines with no text. Once a plain line
// leaves the state as it found it, every further one ends the line before
// it the same way, and the rest go as runs of one mark.
void put_empty_lines(converter& c, std::size_t count)
{
    while (count > 0 && !c.failed) {
        const line_state after = state_after(c.lines, false);
        const bool settled = after.line_started == c.lines.line_started && after.prev_heading == c.lines.prev_heading;
        const mark m = line_end_before(c.lines, false);
        const std::size_t size = mark_of(m).file_size;
        if (!make_room(c, size))
            return;
        std::size_t n = settled ? count : 1;
        const std::size_t room = size > 0 ? (c.window_size - filling(c).len) / size : n;
        n = n < room ? n : room;
        put_piece(c, m, n, 0);
        c.lines = after;
        count -= n;
    }
}

// Adds n bytes of line text, across as many windows as it takes.
void put_text(converter& c, const unsigned char* text, std::size_t n)
{
    while (n > 0) {
        window_slot& w = filling(c);
        if (w.len == c.window_size)
            hand_over(c);
        if (c.failed)
            return;
        window_slot& to = filling(c);
        std::size_t k = c.window_size - to.len;
        k = k < n ? k : n;
        std::memcpy(to.bytes + to.len, text, k);
        to.len += k;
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
        while (*p == input_skipped) {
            p++;
            c.lfs_skipped = true;
        }
        if (p == end)
            return p;
        c.lfs_skipped = false;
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
        put_directive(c, c.level);
        c.phase = line_phase::text;
        return p + n;
    }
    case line_phase::text:
        break;
    }
    const unsigned char* cr = S::cr(p, end, c.lf_in_text);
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
    QSTCVT_REQUIRE(c.phase == line_phase::line_start && c.lines.line_started && !c.failed && *end == input_line_end);
    window_slot& w = filling(c);
    unsigned char* const bytes = w.bytes;
    unsigned char* out = bytes + w.len;
    unsigned char* const limit = bytes + c.window_size;
    window_record* record = w.records + w.record_count;
    window_record* const record_limit = w.records + records_per_window(c);
    bool prev_heading = c.lines.prev_heading;
    bool lf = c.lf_in_text;
    const unsigned char* const first = p;
    while (record < record_limit) {
        const line_shape s = find_line<S>(p, end, lf);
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
        const std::size_t directive = heading ? store_directive(out, s.level) : 0;
        out += directive;
        *record++ = window_record{static_cast<std::uint32_t>(out - bytes), 1, static_cast<std::uint32_t>(m),
                                  static_cast<std::uint32_t>(directive)};
        if (n <= 64)
            std::memcpy(out, s.text, n <= 16 ? 16 : 64);
        else
            std::memcpy(out, s.text, n);
        out += n;
        prev_heading = heading;
        p = s.cr + 1;
    }
    w.len = static_cast<std::size_t>(out - bytes);
    w.record_count = static_cast<std::size_t>(record - w.records);
    c.lines.prev_heading = prev_heading;
    c.lf_in_text = lf;
    if (p != first) {
        c.cr_seen = true;
        c.lfs_skipped = false;
    }
    return p;
}

// convert_block with scanner S.
template <typename S>
bool convert_block_with(converter& c, unsigned char* block, std::size_t size)
{
    unsigned char* const end = block + size;
    *end = input_line_end;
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

scanner_kind default_scanner()
{
    return vector_scanner_built() ? scanner_kind::vector : scanner_kind::scalar;
}

void convert_init(converter& c, window_sink out, byte_sink echo, const convert_buffers& buffers)
{
    c = converter{};
    c.out = out;
    c.echo = echo;
    c.scanner = default_scanner();
    c.echo_buf = buffers.echo;
    c.window_size = buffers.window_size;
    c.slots[0].bytes = buffers.window;
    c.slots[0].records = buffers.records;
    c.slots[1].records = buffers.records + buffers.record_count / 2;
    c.phase = line_phase::line_start;
    c.lines = first_line_state;
    put_piece(c, mark::header, 1, 0);
}

void convert_use_scanner(converter& c, scanner_kind kind)
{
    c.scanner = vector_scanner_built() ? kind : scanner_kind::scalar;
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
        // it counts as a plain line, but not once LFs have been skipped.
        if (c.phase == line_phase::line_start && !c.lfs_skipped)
            begin_line(c, false);
        else if (c.phase == line_phase::spaces)
            put_directive(c, c.level);
        if (make_room(c, mark_of(mark::final_end).file_size))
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
