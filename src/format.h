// The outline format: how an outline is read and what the converted file
// holds. Every rule about bytes lives here, and the rest of the converter
// (the scanners, the fast paths and the byte-by-byte path alike) asks these
// procedures and tables instead of knowing the bytes itself.
//
// Input: lines end at CR. LFs where a line begins (at the very start of the
// input, or right after a CR) are skipped; an LF anywhere else is text. The
// run of spaces that opens a line gives its kind: none makes a plain line,
// n of them a heading of level n. Every other byte is text and passes
// unchanged.
//
// Output: the header ".Head 0 ", then for each line its heading directive
// ".HEAD n " (for a heading) and its text. Between two lines goes a line
// end, whose kind the TAB rule (line_end_before) picks, and after the last
// line the final line end.
//
// Transcript: ".Head 0", then for each line a line break, its directive and
// its text. Line ends are not echoed as such: each stands for one line
// break in the transcript, the final one for nothing.
#ifndef QSTCVT_FORMAT_H
#define QSTCVT_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The bytes that give an input outline its structure.
constexpr unsigned char input_line_end = '\r';
// Skipped where a line begins; text anywhere else.
constexpr unsigned char input_skipped = '\n';
constexpr unsigned char input_indent = ' ';

// The kinds of line end in the converted file: none (before the first line,
// which ends nothing), CR LF, and TAB CR LF (between two plain lines).
enum class line_end : std::uint8_t { none, cr_lf, tab_cr_lf };
constexpr std::size_t line_end_kinds = 3;

// The bytes of a line end: `size` of them, padded to a fixed four, so that
// a line end can be stored with one fixed-size copy.
constexpr std::size_t line_end_copy = 4;
struct line_end_bytes {
    unsigned char bytes[line_end_copy];
    std::size_t size;
};

// The bytes of each kind of line end, by its value.
constexpr line_end_bytes line_end_table[line_end_kinds] = {
    {{0, 0, 0, 0}, 0},
    {{'\r', '\n', 0, 0}, 2},
    {{'\t', '\r', '\n', 0}, 3},
};

// Returns the bytes of a line end of the given kind.
constexpr const line_end_bytes& line_end_of(line_end kind)
{
    return line_end_table[static_cast<std::size_t>(kind)];
}

// Returns the number of bytes a line end of the given kind takes in the file.
constexpr std::size_t line_end_size(line_end kind)
{
    return line_end_of(kind).size;
}

// The size of the longest line end.
constexpr std::size_t longest_line_end = line_end_size(line_end::tab_cr_lf);

// What a line end stands for in the transcript, whatever its kind.
constexpr unsigned char transcript_line_break = '\n';

// What the TAB rule needs to know of the lines before: whether a line has
// begun yet (before the first there is no line to end), and whether the
// output line most recently begun is the header line or a heading line.
struct line_state {
    bool line_started;
    bool prev_heading;
};

// The state before the first line: the header line counts as a heading.
constexpr line_state first_line_state{false, true};

// The TAB rule: the line end that goes before a new line, a heading or a
// plain one. None before the first line; TAB CR LF when both the line
// before and the new one are plain lines and the one before is not the
// first line; CR LF otherwise.
constexpr line_end line_end_before(line_state s, bool heading)
{
    if (!s.line_started)
        return line_end::none;
    return !heading && !s.prev_heading ? line_end::tab_cr_lf : line_end::cr_lf;
}

// The state once a new line has begun: a heading line counts as a heading;
// a plain first line completes the header line and so counts as one too.
constexpr line_state state_after(line_state s, bool heading)
{
    return line_state{true, heading || (!s.line_started && s.prev_heading)};
}

// The line end that the end of the input puts after a CR: the ended input
// counts as a plain line.
constexpr line_end line_end_at_end_of_input(line_state s)
{
    return line_end_before(s, false);
}

// The line end after the last line. It is not echoed.
constexpr line_end final_line_end = line_end::cr_lf;

// The header that opens the file; the transcript shows it without its
// trailing space.
constexpr unsigned char header_bytes[] = ".Head 0 ";
constexpr std::size_t header_size = sizeof header_bytes - 1;
constexpr std::size_t header_echo_size = header_size - 1;

// The number of decimal digits of n.
constexpr std::size_t decimal_digits(std::size_t n)
{
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        digits++;
    }
    return digits;
}

// The size of the longest heading directive, ".HEAD ", the digits of the
// highest level that can be counted, and a space; store_directive stores no
// more than this many bytes.
constexpr std::size_t longest_directive = 6 + decimal_digits(SIZE_MAX) + 1;

// Stores the heading directive ".HEAD n " for a level n of 100 or more both
// at `file` and at `echo`, and returns its size.
std::size_t store_long_directive(unsigned char* file, unsigned char* echo, std::size_t level);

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

// Stores the heading directive ".HEAD n " for level n both at `file` and at
// `echo`, each with room for longest_directive bytes, and returns its size.
// The bytes are only ever stored, never read back, so that no later load has
// to wait for them. Below level 100, ".HEAD " and the digits go as one
// eight-byte word.
inline std::size_t store_directive(unsigned char* file, unsigned char* echo, std::size_t level)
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

// Stores `count` line ends of the given kind one after the other at `at`.
void store_line_ends(unsigned char* at, line_end kind, std::size_t count);

#endif
