// The converter. Input comes in blocks; a resumable step (convert_step)
// takes it one part of a line at a time and keeps, in the converter, the
// phase of a line that a block's end cuts, while a fast loop
// (convert_whole_lines) takes the lines that lie whole in the block. Both
// put the converted bytes into the window being filled and their transcript
// beside it, and note one record for every line start (its line end and
// directive) and every run of marks there. A full window goes to the sink;
// once its write has finished, the transcript of the bytes that reached the
// file goes out: all of it, or after a short write as much as the records
// say those bytes stand for.
#include "convert.h"

#include "scan_sse2.h"

#include <cassert>
#include <cstring>

namespace {

static_assert(longest_directive < 32, "a record holds the size of every directive");
static_assert(largest_window / 2 + 1 < (std::size_t{1} << 24), "a record holds the line ends of a window");
static_assert(scalar_scanner::reach <= block_slack && vector_scanner::reach <= block_slack,
              "a block has room for every load of the scanners");
static_assert(largest_line_start <= window_slack, "a window has room for a line start past its end");
static_assert(mark_of(mark::tab_cr_lf).file_size == mark_of(mark::cr_lf).file_size + 1 &&
                  mark_of(mark::tab_cr_lf).transcript_size == 1 && mark_of(mark::cr_lf).transcript_size == 1 &&
                  mark_of(mark::tab_cr_lf).transcript[0] == mark_of(mark::cr_lf).transcript[0],
              "a line end shows as one byte, and a TAB makes it one byte longer");

// Copies n bytes of text from `from` both to `to` and to `transcript`, each
// with room for fixed_reach bytes from its start: sixteen bytes at once,
// and for longer text the next 64 at once, so that text of up to 80 bytes
// takes no call. Each piece is read once and stored twice.
inline void copy_text(unsigned char* to, unsigned char* transcript, const unsigned char* from, std::size_t n)
{
    static_assert(fixed_reach == 16 + 64, "a short text goes with one copy of 16 bytes and one of 64");
    unsigned char piece[64];
    std::memcpy(piece, from, 16);
    std::memcpy(to, piece, 16);
    std::memcpy(transcript, piece, 16);
    if (n <= 16)
        return;
    std::memcpy(piece, from + 16, 64);
    std::memcpy(to + 16, piece, 64);
    std::memcpy(transcript + 16, piece, 64);
    if (n > 80) {
        std::memcpy(to + 80, from + 80, n - 80);
        std::memcpy(transcript + 80, from + 80, n - 80);
    }
}

// Returns how much of w's transcript its first `reached` bytes stand for:
// their text byte by byte, and each mark and directive only when it reached
// the file whole. A piece that runs on into the next window, whose record
// still follows w's records, shows here the marks of it that reached the
// file; a piece carried in from the window before begins before w's start.
std::size_t transcript_size_at(const window_slot& w, std::size_t reached)
{
    const std::ptrdiff_t written = static_cast<std::ptrdiff_t>(reached);
    // The end of the last piece counted: the text after it counts byte by
    // byte.
    std::ptrdiff_t at = 0;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < w.record_count + (w.carries_on ? 1 : 0); i++) {
        const window_record& r = w.buffers.records[i];
        const mark_bytes& m = mark_of(static_cast<mark>(r.kind));
        const std::ptrdiff_t end = r.end;
        const std::ptrdiff_t start = end - static_cast<std::ptrdiff_t>(r.directive + m.file_size * r.count);
        if (start > written)
            break;
        shown += start > at ? static_cast<std::size_t>(start - at) : 0;
        if (end > written) {
            // The write ended inside this piece: the marks written whole
            // show, the directive does not.
            const std::size_t marks = m.file_size > 0 ? static_cast<std::size_t>(written - start) / m.file_size : r.count;
            return shown + (marks < r.count ? marks : r.count) * m.transcript_size;
        }
        shown += r.count * m.transcript_size + r.directive;
        at = end;
    }
    return shown + static_cast<std::size_t>(written > at ? written - at : 0);
}

// Finishes the write of the window the sink writes: sends out the
// transcript of what reached the file, and notes a write that fell short.
void finish_write(converter& c)
{
    window_slot& w = *c.written;
    const std::size_t reached = c.out.finish(c.out.handle);
    const std::size_t n = reached == w.len ? w.transcript_len : transcript_size_at(w, reached);
    if (n > 0)
        c.transcript.write(c.transcript.handle, w.buffers.transcript, n);
    c.failed = c.failed || reached != w.len;
    c.written = nullptr;
}

// Hands the window being filled to the sink, unless it is empty or a write
// has failed, once the write before it has finished, and goes on filling
// the other window, or with one window the same one once its write has
// finished.
void hand_over(converter& c)
{
    window_slot& w = *c.filling;
    if (c.written != nullptr && w.len > 0)
        finish_write(c);
    if (w.len == 0 || c.failed)
        return;
    c.out.start(c.out.handle, w.buffers.file, w.len);
    c.written = &w;
    if (c.window_count == 1)
        finish_write(c);
    else
        c.filling = &c.windows[c.filling == &c.windows[0] ? 1 : 0];
    *c.filling = window_slot{c.filling->buffers, 0, 0, 0, false};
}

// Hands over the window being filled, whose last piece, of
// `transcript_size` transcript bytes, runs past window_size, with exactly
// window_size bytes in it, and opens the next window with the rest of that
// piece. The piece's record and transcript go with it, so that they show
// once all of the piece has reached the file; the record stays behind too,
// for a write that ends inside the piece.
void carry_over(converter& c, std::size_t transcript_size)
{
    window_slot& w = *c.filling;
    const std::size_t over = w.len - c.window_size;
    const window_record record = w.buffers.records[--w.record_count];
    w.transcript_len -= transcript_size;
    // The window handed over keeps the rest of the piece past what the sink
    // takes of it; it may be the next window too, so the rest moves.
    const unsigned char* const bytes = w.buffers.file + c.window_size;
    const unsigned char* const transcript = w.buffers.transcript + w.transcript_len;
    w.len = c.window_size;
    w.carries_on = true;
    hand_over(c);
    if (c.failed)
        return;
    window_slot& next = *c.filling;
    std::memmove(next.buffers.file, bytes, over);
    std::memmove(next.buffers.transcript, transcript, transcript_size);
    next.len = over;
    next.transcript_len = transcript_size;
    next.buffers.records[0] = record;
    next.buffers.records[0].end = static_cast<std::uint32_t>(over);
    next.record_count = 1;
}

// Adds up to `count` marks of kind m (at least one), followed by the
// directive for `level` (none for 0, and only with one mark), with their
// transcript and their record: as many of the marks as the window has room
// for, or one that runs past its end, which then goes on in the next
// window. Returns how many marks went in: none once a write has failed.
std::size_t put_piece(converter& c, mark m, std::size_t count, std::size_t level)
{
    const mark_bytes& bytes = mark_of(m);
    if (c.filling->len == c.window_size || c.filling->record_count == window_records(c.window_size))
        hand_over(c);
    if (c.failed)
        return 0;
    window_slot& w = *c.filling;
    const std::size_t fit = bytes.file_size > 0 ? (c.window_size - w.len) / bytes.file_size : count;
    if (count > fit)
        count = fit > 0 ? fit : 1;
    unsigned char* at = w.buffers.file + w.len;
    unsigned char* transcript = w.buffers.transcript + w.transcript_len;
    // One mark is stored, and then the marks stored so far are copied after
    // them, doubling the run at each step.
    std::memcpy(at, bytes.file, 8);
    for (std::size_t done = 1; done < count;) {
        const std::size_t k = done < count - done ? done : count - done;
        std::memcpy(at + done * bytes.file_size, at, k * bytes.file_size);
        done += k;
    }
    at += count * bytes.file_size;
    if (bytes.transcript_size == 1)
        std::memset(transcript, bytes.transcript[0], count);
    else
        std::memcpy(transcript, bytes.transcript, 8);
    transcript += count * bytes.transcript_size;
    const std::size_t directive = level > 0 ? store_directive(at, transcript, level) : 0;
    const std::size_t transcript_size = count * bytes.transcript_size + directive;
    w.len = static_cast<std::size_t>(at + directive - w.buffers.file);
    w.transcript_len += transcript_size;
    w.buffers.records[w.record_count++] = window_record{static_cast<std::uint32_t>(w.len),
                                                        static_cast<std::uint32_t>(count),
                                                        static_cast<std::uint32_t>(m),
                                                        static_cast<std::uint32_t>(directive)};
    if (w.len > c.window_size)
        carry_over(c, transcript_size);
    return count;
}

// Begins a line of the given level (0 for a plain line): the line end
// before it, as the TAB rule gives it, and its directive, as one piece, and
// then the state for a heading or a plain line.
void begin_line(converter& c, std::size_t level)
{
    put_piece(c, line_end_before(c.lines, level > 0), 1, level);
    c.lines = state_after(c.lines, level > 0);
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
        if (c.filling->len == c.window_size)
            hand_over(c);
        if (c.failed)
            return;
        window_slot& to = *c.filling;
        std::size_t k = c.window_size - to.len;
        k = k < n ? k : n;
        std::memcpy(to.buffers.file + to.len, text, k);
        std::memcpy(to.buffers.transcript + to.transcript_len, text, k);
        to.len += k;
        to.transcript_len += k;
        text += k;
        n -= k;
    }
}

// Converts from p, in the phase the converter is in, up to the end of the
// line or of the block, and returns where it stopped: past a run of empty
// lines, or past the text of a line and its CR. A line begins in the phase
// spaces, whose run of spaces is none for a plain line.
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
        c.level = 0;
        c.phase = line_phase::spaces;
        [[fallthrough]];
    case line_phase::spaces: {
        const std::size_t n = S::spaces(p);
        c.level += n;
        if (p + n == end)
            return end;
        begin_line(c, c.level);
        c.phase = line_phase::text;
        p += n;
        break;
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
    window_slot& w = *c.filling;
    unsigned char* const bytes = w.buffers.file;
    unsigned char* out = bytes + w.len;
    unsigned char* transcript = w.buffers.transcript + w.transcript_len;
    unsigned char* const limit = bytes + c.window_size;
    window_record* record = w.buffers.records + w.record_count;
    window_record* const record_limit = w.buffers.records + window_records(c.window_size);
    // The line ends CR LF and TAB CR LF, each as one word of four bytes.
    std::uint32_t line_ends[2];
    std::memcpy(&line_ends[0], mark_of(mark::cr_lf).file, 4);
    std::memcpy(&line_ends[1], mark_of(mark::tab_cr_lf).file, 4);
    std::size_t prev_plain = !c.lines.prev_heading;
    while (record < record_limit) {
        const line_shape s = S::line(p, end);
        const std::size_t n = static_cast<std::size_t>(s.cr - s.text);
        if (s.cr == end || n + largest_line_start > static_cast<std::size_t>(limit - out))
            break;
        const std::size_t plain = s.level == 0;
        if ((n | s.level) == 0) {
            const unsigned char* next = s.cr + 1;
            while (*next == input_skipped)
                next++;
            if (*next == input_line_end && next != end)
                break;
        }
        const std::size_t tab = tab_before(prev_plain, plain);
        std::memcpy(out, &line_ends[tab], 4);
        out += mark_of(mark::cr_lf).file_size + tab;
        *transcript++ = mark_of(mark::cr_lf).transcript[0];
        // The directive is stored for a plain line too, where the text then
        // overwrites it, so that both kinds of line take the same steps.
        std::size_t directive = store_directive(out, transcript, s.level);
        directive = plain ? 0 : directive;
        out += directive;
        transcript += directive;
        *record++ = window_record{static_cast<std::uint32_t>(out - bytes), 1,
                                  static_cast<std::uint32_t>(mark::cr_lf) + static_cast<std::uint32_t>(tab),
                                  static_cast<std::uint32_t>(directive)};
        copy_text(out, transcript, s.text, n);
        out += n;
        transcript += n;
        prev_plain = plain;
        p = s.cr + 1;
    }
    w.len = static_cast<std::size_t>(out - bytes);
    w.transcript_len = static_cast<std::size_t>(transcript - w.buffers.transcript);
    w.record_count = static_cast<std::size_t>(record - w.buffers.records);
    c.lines.prev_heading = !prev_plain;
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

void convert_init(converter& c, window_sink out, byte_sink transcript, std::size_t window_size,
                  const window_buffers* windows, int window_count, scanner_kind scanner)
{
    assert(window_count == 1 || window_count == 2);
    c = converter{};
    c.out = out;
    c.transcript = transcript;
    c.scanner = scanner;
    c.window_size = window_size;
    c.window_count = window_count;
    for (int i = 0; i < window_count; i++)
        c.windows[i] = window_slot{windows[i], 0, 0, 0, false};
    c.filling = &c.windows[0];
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
    if (input_failed && c.phase == line_phase::spaces) {
        // A read that fails in a heading's spaces leaves the line end
        // before the heading in the file, but not its directive, whose
        // level it cut short.
        put_piece(c, line_end_before(c.lines, true), 1, 0);
    } else if (!input_failed) {
        // The end of the input ends the line in progress; right after a CR
        // it counts as a plain line, but not after LFs, which were skipped.
        if (c.phase == line_phase::line_start && c.last_byte != input_skipped)
            begin_line(c, 0);
        else if (c.phase == line_phase::spaces)
            begin_line(c, c.level);
        put_piece(c, mark::final_end, 1, 0);
    }
    hand_over(c);
    if (c.written != nullptr)
        finish_write(c);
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
