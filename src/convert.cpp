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
// Bytes move in runs through fixed buffers. The file bytes and the
// transcript of the current window are kept side by side, with a mark for
// each piece where the two differ (the header, a line end, a directive, the
// final line end). The transcript of a window reaches stdout only after the
// file bytes have been written, and when a write is cut short, only the part
// of the transcript that the written bytes stand for is echoed.
#include "convert.h"

#include <cinttypes>
#include <cstdint>
#include <cstring>

std::FILE* in_stream = nullptr;
std::FILE* out_stream = nullptr;

namespace {

constexpr std::size_t in_size = 64 * 1024;
constexpr std::size_t out_size = 64 * 1024;
constexpr std::size_t max_marks = 4096;
constexpr int end_of_input = -1;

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
// transcript that they stand for. Within one window the transcript is never
// more than one byte longer than the file bytes (only the first line's
// break has no file bytes), so echo_buf needs just a little more room.
char out_buf[out_size];
std::size_t out_len = 0;
char echo_buf[out_size + 8];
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

// Adds a piece whose transcript differs from its file bytes, or that must be
// echoed whole or not at all. Returns false when a write failed.
bool put_piece(const char* out, std::size_t out_n, const char* echo, std::size_t echo_n)
{
    if (out_size - out_len < out_n || mark_count == max_marks) {
        if (!flush_window())
            return false;
    }
    mark& m = marks[mark_count++];
    m.out_start = static_cast<std::uint32_t>(out_len);
    std::memcpy(out_buf + out_len, out, out_n);
    out_len += out_n;
    m.out_end = static_cast<std::uint32_t>(out_len);
    m.echo_start = static_cast<std::uint32_t>(echo_len);
    std::memcpy(echo_buf + echo_len, echo, echo_n);
    echo_len += echo_n;
    m.echo_end = static_cast<std::uint32_t>(echo_len);
    return true;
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
        char directive[32];
        int n = std::snprintf(directive, sizeof directive, ".HEAD %" PRIuMAX " ", level);
        if (!put_piece(directive, static_cast<std::size_t>(n), directive, static_cast<std::size_t>(n)))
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
    while (result == 1)
        result = convert_line();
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
