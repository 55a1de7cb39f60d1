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
// Bytes move in runs through fixed buffers. Most lines go straight from the
// input block into the output window a 16-byte chunk at a time
// (convert_lines_in_block); convert_line takes every line that needs more
// care, byte by byte or in runs found with memchr. The file bytes and the
// transcript of the current window are kept side by side, with a mark for
// each piece where the two differ (the header, a line end, a directive, the
// final line end). The transcript of a window reaches stdout only after the
// file bytes have been written, and when a write is cut short, only the part
// of the transcript that the written bytes stand for is echoed.
#include "convert.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::FILE* in_stream = nullptr;
std::FILE* out_stream = nullptr;

namespace {

constexpr std::size_t in_size = 64 * 1024;
constexpr std::size_t out_size = 64 * 1024;
constexpr std::size_t max_marks = 4096;
constexpr int end_of_input = -1;
// Bytes moved or searched at once by convert_lines_in_block.
constexpr std::size_t chunk_size = 16;

// The byte most recently read from in_stream (0 to 255), or end_of_input
// once the input has ended or a read has failed.
int cur_char;

// Set once the first input line has been begun in the output; while it is
// clear there is no earlier output line to end.
bool line_started = false;

// True while the output line most recently begun is the header line or a
// heading line; false while it is a plain line other than the first line.
bool prev_heading = true;

// Bytes read from in_stream: in_buf[in_pos, in_len) are still to be
// converted, and in_buf[in_pos - 1] is cur_char whenever cur_char came from
// next_byte.
unsigned char in_buf[in_size];
std::size_t in_pos = 0;
std::size_t in_len = 0;

// Set when a read from in_stream failed, as opposed to reaching the end.
bool in_failed = false;

// The current window: file bytes not yet written to out_stream, and the
// transcript that they stand for. A window is written when it is full (or
// out of marks), so that every write but the last is out_size bytes long:
// writes that start and end on page boundaries cost the file system much
// less than writes that split pages. Within one window the transcript runs
// at most 27 bytes (the longest directive) ahead of the file bytes, since a
// directive split between two windows brings its whole transcript into the
// second; chunks stored past the end of the transcript stay within that
// distance of the end of out_buf too. echo_buf has room for both.
char out_buf[out_size];
std::size_t out_len = 0;
char echo_buf[out_size + 64];
std::size_t echo_len = 0;

// A piece of the window whose file bytes out_buf[out_start, out_end) are
// echoed as echo_buf[echo_start, echo_end), but only when all of its file
// bytes were written. Between two marks, file bytes and transcript are the
// same line text, byte for byte.
struct mark {
    std::uint32_t out_start;
    std::uint32_t out_end;
    std::uint32_t echo_start;
    std::uint32_t echo_end;
};
mark marks[max_marks];
std::size_t mark_count = 0;

// Refills in_buf from in_stream. Returns true when at least one byte came
// in; false at the end of the input or on a failed read, which also sets
// in_failed.
bool fill_input()
{
    in_pos = 0;
    in_len = std::fread(in_buf, 1, in_size, in_stream);
    if (in_len > 0)
        return true;
    if (std::ferror(in_stream))
        in_failed = true;
    return false;
}

// Returns the next input byte (0 to 255), or end_of_input.
inline int next_byte()
{
    if (in_pos == in_len && !fill_input())
        return end_of_input;
    return in_buf[in_pos++];
}

// Returns how much of the window's transcript the first `written` file bytes
// stand for: every mark wholly written, and the line text up to `written`.
std::size_t echo_for(std::size_t written)
{
    std::size_t out_at = 0;
    std::size_t echo_at = 0;
    for (std::size_t i = 0; i < mark_count; i++) {
        const mark& m = marks[i];
        if (written < m.out_start)
            break;
        if (written < m.out_end)
            return m.echo_start;
        out_at = m.out_end;
        echo_at = m.echo_end;
    }
    return echo_at + (written - out_at);
}

// Writes the window's file bytes to out_stream, then echoes the transcript
// that the written bytes stand for, and empties the window. Returns false
// when out_stream did not take every byte. Transcript writes are not checked:
// a closed or broken stdout must not cut the conversion short.
bool flush_window()
{
    std::size_t written = std::fwrite(out_buf, 1, out_len, out_stream);
    bool complete = written == out_len;
    std::size_t echo_n = complete ? echo_len : echo_for(written);
    if (echo_n > 0 && !std::ferror(stdout))
        std::fwrite(echo_buf, 1, echo_n, stdout);
    out_len = 0;
    echo_len = 0;
    mark_count = 0;
    return complete;
}

// Adds a piece to the window, which has room for it and for its mark.
void add_piece(const char* out, std::size_t out_n, const char* echo, std::size_t echo_n)
{
    mark& m = marks[mark_count++];
    m.out_start = static_cast<std::uint32_t>(out_len);
    std::memcpy(out_buf + out_len, out, out_n);
    out_len += out_n;
    m.out_end = static_cast<std::uint32_t>(out_len);
    m.echo_start = static_cast<std::uint32_t>(echo_len);
    std::memcpy(echo_buf + echo_len, echo, echo_n);
    echo_len += echo_n;
    m.echo_end = static_cast<std::uint32_t>(echo_len);
}

// Adds a piece whose transcript differs from its file bytes, or that must be
// echoed whole or not at all. A piece that does not fit fills up the window
// with its first bytes, with no transcript, and opens the next window with
// the rest and its whole transcript; so it is echoed once all of it has
// been written. Only a window out of marks is written before it is full.
// Returns false when a write failed.
bool put_piece(const char* out, std::size_t out_n, const char* echo, std::size_t echo_n)
{
    if (mark_count == max_marks && !flush_window())
        return false;
    std::size_t room = out_size - out_len;
    if (out_n > room) {
        if (room > 0)
            add_piece(out, room, echo, 0);
        if (!flush_window())
            return false;
        out += room;
        out_n -= room;
    }
    add_piece(out, out_n, echo, echo_n);
    return true;
}

// Adds the heading directive ".HEAD n " for level n, which is written and
// echoed alike, but only ever whole. Returns false when a write failed.
bool put_directive(std::uintmax_t level)
{
    char digits[24];
    std::size_t digit_count = 0;
    do {
        digits[digit_count++] = static_cast<char>('0' + level % 10);
        level /= 10;
    } while (level != 0);
    char directive[32] = ".HEAD ";
    std::size_t n = 6;
    while (digit_count > 0)
        directive[n++] = digits[--digit_count];
    directive[n++] = ' ';
    return put_piece(directive, n, directive, n);
}

// Adds line text, which is written and echoed unchanged, flushing the window
// as often as it fills. Returns false when a write failed.
bool put_text(const unsigned char* text, std::size_t n)
{
    while (n > 0) {
        if (out_len == out_size && !flush_window())
            return false;
        std::size_t k = out_size - out_len;
        if (k > n)
            k = n;
        std::memcpy(out_buf + out_len, text, k);
        std::memcpy(echo_buf + echo_len, text, k);
        out_len += k;
        echo_len += k;
        text += k;
        n -= k;
    }
    return true;
}

// Result of a line that stopped at cur_char == end_of_input: the input ended
// (0), or a read failed (-1).
inline int result_at_end()
{
    return in_failed ? -1 : 0;
}

// Copies the line text that begins with cur_char, up to the CR or the end of
// the input. Returns 1 after a CR, 0 at the end of the input, -1 on failure.
int copy_text()
{
    if (cur_char == '\r')
        return 1;
    if (cur_char == end_of_input)
        return result_at_end();
    in_pos--;
    for (;;) {
        const unsigned char* start = in_buf + in_pos;
        std::size_t avail = in_len - in_pos;
        const void* cr = std::memchr(start, '\r', avail);
        std::size_t n = cr ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - start) : avail;
        if (!put_text(start, n))
            return -1;
        in_pos += n;
        if (cr) {
            in_pos++;
            cur_char = '\r';
            return 1;
        }
        if (!fill_input()) {
            cur_char = end_of_input;
            return result_at_end();
        }
    }
}

#if defined(__SSE2__)
// Returns a mask with bit i set where bytes[i] is c.
inline unsigned chunk_matches(__m128i bytes, char c)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

// Returns the chunk of input that begins at in_buf[at].
inline __m128i input_chunk(std::size_t at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_buf + at));
}

// Copies the chunk_size bytes of input from in_buf[at] on to out_buf[o] and
// echo_buf[e] on.
inline void copy_chunk(std::size_t at, std::size_t o, std::size_t e)
{
    __m128i bytes = input_chunk(at);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_buf + o), bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(echo_buf + e), bytes);
}
#endif

// Converts whole lines straight from in_buf into the window, for as long as
// the next line lies in in_buf up to its CR with some input to spare, opens
// with fewer than 10 spaces, and fits into the window, marks included,
// without a flush. Stops at the first line that does not and leaves it
// unread for convert_line. The lines converted here leave the window, the
// marks and the state exactly as convert_line would have left them. The
// first line is always left to convert_line. It is called after a line
// that ended at a CR, and so does every line it converts: cur_char is CR
// before and after. Without SSE2 it converts nothing.
//
// Bytes are moved a chunk at a time and the search for the CR runs over the
// first scan_size bytes of the line at once, so a usual line takes no branch
// that depends on its length or kind. A chunk may carry bytes past the end
// of the line into the window, and the directive is stored before it is
// known whether the line has one; such bytes lie beyond the window's end and
// are overwritten before anything is written. Work on a line that cannot be
// finished here is dropped the same way.
void convert_lines_in_block()
{
#if defined(__SSE2__)
    if (!line_started)
        return;
    constexpr std::size_t scan_size = 4 * chunk_size;
    // The most that a line's end and directive take in the window.
    constexpr std::size_t max_head = 3 + 8;
    // Input wanted past the start of a line: the scan, and the last chunk
    // copied from after the line's spaces.
    constexpr std::size_t min_input = scan_size + 16;
    // The directive of level 0 as one word; adding level << digit_shift
    // turns its digit into the level's, byte 6 being bits 48 to 55.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the directive word is little-endian");
    std::uint64_t directive;
    std::memcpy(&directive, ".HEAD 0 ", 8);
    constexpr unsigned digit_shift = 8 * 6;

    // The state after the last line converted here; written back at the end.
    const std::size_t len = in_len;
    std::size_t pos = in_pos;
    std::size_t out_n = out_len;
    std::size_t echo_n = echo_len;
    std::size_t mark_n = mark_count;
    bool heading = prev_heading;
    for (;;) {
        std::size_t at = pos;
        while (at < len && in_buf[at] == '\n')
            at++;
        if (len - at < min_input || out_size - out_n < max_head + scan_size || max_marks - mark_n < 2)
            break;
        __m128i c0 = input_chunk(at);
        __m128i c1 = input_chunk(at + 16);
        __m128i c2 = input_chunk(at + 32);
        __m128i c3 = input_chunk(at + 48);
        // The number of spaces that open the line, 16 when all of c0 is.
        unsigned level = static_cast<unsigned>(__builtin_ctz(~chunk_matches(c0, ' ')));
        if (level >= 10)
            break;
        std::uint64_t crs = chunk_matches(c0, '\r') | std::uint64_t{chunk_matches(c1, '\r')} << 16 |
                            std::uint64_t{chunk_matches(c2, '\r')} << 32 |
                            std::uint64_t{chunk_matches(c3, '\r')} << 48;
        std::size_t has_directive = level != 0;

        // The previous line's end: TAB CR LF between two plain lines, else
        // CR LF; a line break in the transcript.
        std::size_t o = out_n;
        std::size_t e = echo_n;
        std::size_t m = mark_n;
        std::size_t tab = !has_directive && !heading;
        marks[m].out_start = static_cast<std::uint32_t>(o);
        marks[m].echo_start = static_cast<std::uint32_t>(e);
        out_buf[o] = '\t';
        out_buf[o + tab] = '\r';
        out_buf[o + tab + 1] = '\n';
        o += tab + 2;
        echo_buf[e++] = '\n';
        marks[m].out_end = static_cast<std::uint32_t>(o);
        marks[m].echo_end = static_cast<std::uint32_t>(e);
        m++;

        // The directive, kept only when the line has one.
        std::uint64_t this_directive = directive + (std::uint64_t{level} << digit_shift);
        std::memcpy(out_buf + o, &this_directive, 8);
        std::memcpy(echo_buf + e, &this_directive, 8);
        marks[m].out_start = static_cast<std::uint32_t>(o);
        marks[m].echo_start = static_cast<std::uint32_t>(e);
        o += 8 * has_directive;
        e += 8 * has_directive;
        marks[m].out_end = static_cast<std::uint32_t>(o);
        marks[m].echo_end = static_cast<std::uint32_t>(e);
        m += has_directive;

        // The text, from after the spaces up to the CR.
        std::size_t text = at + level;
        copy_chunk(text, o, e);
        copy_chunk(text + 16, o + 16, e + 16);
        copy_chunk(text + 32, o + 32, e + 32);
        copy_chunk(text + 48, o + 48, e + 48);
        if (crs != 0) {
            std::size_t cr = static_cast<std::size_t>(__builtin_ctzll(crs));
            o += cr - level;
            e += cr - level;
            at += cr + 1;
        } else {
            // A line longer than the scan: the rest a chunk at a time.
            std::size_t done = scan_size - level;
            o += done;
            e += done;
            at = text + done;
            bool ended = false;
            while (len - at >= chunk_size && out_size - o >= chunk_size) {
                __m128i bytes = input_chunk(at);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out_buf + o), bytes);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(echo_buf + e), bytes);
                unsigned found = chunk_matches(bytes, '\r');
                if (found != 0) {
                    std::size_t k = static_cast<std::size_t>(__builtin_ctz(found));
                    o += k;
                    e += k;
                    at += k + 1;
                    ended = true;
                    break;
                }
                o += chunk_size;
                e += chunk_size;
                at += chunk_size;
            }
            if (!ended)
                break;
        }
        pos = at;
        out_n = o;
        echo_n = e;
        mark_n = m;
        heading = has_directive != 0;
    }
    in_pos = pos;
    out_len = out_n;
    echo_len = echo_n;
    mark_count = mark_n;
    prev_heading = heading;
#endif
}

} // namespace

int convert_line()
{
    cur_char = next_byte();
    while (cur_char == '\n') {
        cur_char = next_byte();
        if (cur_char == end_of_input)
            return result_at_end();
    }
    if (cur_char == end_of_input && in_failed)
        return -1;

    // The previous line ends here, and the transcript breaks its line where
    // the new one begins. The end of the input counts as a plain line.
    if (!line_started) {
        if (!put_piece("", 0, "\n", 1))
            return -1;
    } else if (cur_char != ' ' && !prev_heading) {
        if (!put_piece("\t\r\n", 3, "\n", 1))
            return -1;
    } else {
        if (!put_piece("\r\n", 2, "\n", 1))
            return -1;
    }
    if (cur_char == end_of_input)
        return 0;

    if (cur_char == ' ') {
        prev_heading = true;
        std::uintmax_t level = 0;
        do {
            level++;
            cur_char = next_byte();
        } while (cur_char == ' ');
        if (cur_char == end_of_input && in_failed)
            return -1;
        if (!put_directive(level))
            return -1;
    } else if (line_started) {
        prev_heading = false;
    }
    line_started = true;
    return copy_text();
}

int convert_file()
{
    std::setvbuf(in_stream, nullptr, _IONBF, 0);
    std::setvbuf(out_stream, nullptr, _IONBF, 0);
    int result = put_piece(".Head 0 ", 8, ".Head 0", 7) ? 1 : -1;
    while (result == 1) {
        convert_lines_in_block();
        result = convert_line();
    }
    if (result == 0 && !put_piece("\r\n", 2, "", 0))
        result = -1;
    if (!flush_window())
        result = -1;
    return result;
}

void convert_reset()
{
    cur_char = end_of_input;
    line_started = false;
    prev_heading = true;
    in_pos = 0;
    in_len = 0;
    in_failed = false;
    out_len = 0;
    echo_len = 0;
    mark_count = 0;
}
