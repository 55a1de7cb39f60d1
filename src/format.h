// The outline format: how an outline is read and what the converted file and
// the transcript hold. Every rule about bytes lives here; the converter and
// its scanners ask these constants and procedures instead of knowing the
// bytes themselves.
//
// Input: lines end at CR. LFs where a line begins (at the very start of the
// input, or right after a CR) are skipped; an LF anywhere else is text. The
// run of spaces that opens a line gives its kind: none makes a plain line,
// n of them a heading of level n. Every other byte is text and passes
// unchanged.
//
// Output: the header ".Head 0 ", then for each line the line end before it
// (which the TAB rule, line_end_before, picks), its heading directive
// ".HEAD n " for a heading, and its text; after the last line the final line
// end.
//
// Transcript: ".Head 0", then for each line a line break, its directive and
// its text. Line ends show as one line break each, the final one as
// nothing.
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

// The marks: fixed runs of file bytes that the transcript shows otherwise.
// first_break goes before the first line, which ends no line before it; the
// line ends cr_lf and tab_cr_lf go before every later line; the header opens
// the file and final_end closes it.
enum class mark : std::uint8_t { first_break, cr_lf, tab_cr_lf, header, final_end };

// The file bytes of a mark and what the transcript shows for it, each
// padded to eight bytes so that a mark is stored with one fixed-size copy.
struct mark_bytes {
    unsigned char file[8];
    std::size_t file_size;
    unsigned char transcript[8];
    std::size_t transcript_size;
};

// The bytes of each mark, by its value.
constexpr mark_bytes mark_table[] = {
    {{0}, 0, {'\n'}, 1},
    {{'\r', '\n'}, 2, {'\n'}, 1},
    {{'\t', '\r', '\n'}, 3, {'\n'}, 1},
    {{'.', 'H', 'e', 'a', 'd', ' ', '0', ' '}, 8, {'.', 'H', 'e', 'a', 'd', ' ', '0'}, 7},
    {{'\r', '\n'}, 2, {0}, 0},
};

// Returns the bytes of mark m.
constexpr const mark_bytes& mark_of(mark m)
{
    return mark_table[static_cast<std::size_t>(m)];
}

// What the TAB rule needs to know of the lines before: whether a line has
// begun yet (before the first there is no line to end), and whether the
// output line most recently begun is the header line or a heading line.
struct line_state {
    bool line_started;
    bool prev_heading;
};

// The state before the first line: the header line counts as a heading.
constexpr line_state first_line_state{false, true};

// The TAB rule past the first line: 1 when TAB CR LF goes before a new
// line, since both it and the line before are plain lines (1 each), and 0
// when CR LF does. It takes no branch: lines of both kinds often alternate.
constexpr std::size_t tab_before(std::size_t prev_plain, std::size_t plain)
{
    return prev_plain & plain;
}

// The TAB rule: the mark that goes before a new line, a heading or a plain
// one. first_break before the first line; TAB CR LF when both the line
// before and the new one are plain lines and the one before is not the
// first line; CR LF otherwise. The end of the input right after a CR counts
// as a plain line.
constexpr mark line_end_before(line_state s, bool heading)
{
    static_assert(static_cast<int>(mark::tab_cr_lf) == static_cast<int>(mark::cr_lf) + 1, "TAB CR LF follows CR LF");
    if (!s.line_started)
        return mark::first_break;
    return static_cast<mark>(static_cast<std::size_t>(mark::cr_lf) + tab_before(!s.prev_heading, !heading));
}

// The state once a new line has begun: a heading line counts as a heading;
// a plain first line completes the header line and so counts as one too.
constexpr line_state state_after(line_state s, bool heading)
{
    return line_state{true, heading || (!s.line_started && s.prev_heading)};
}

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

// The size of the longest heading directive: ".HEAD ", the digits of the
// highest level that can be counted, and a space.
constexpr std::size_t longest_directive = 6 + decimal_digits(SIZE_MAX) + 1;

// The most that the start of one line takes in the file: the longest line
// end, TAB CR LF, and the longest directive.
constexpr std::size_t largest_line_start = mark_of(mark::tab_cr_lf).file_size + longest_directive;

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
// `transcript`, each with room for longest_directive bytes and at least 9, and
// returns its size. Below level 100, ".HEAD " and the digits go as one
// eight-byte word, which is only ever stored, never read back, so that no
// later load has to wait for it; the space after two digits goes alone.
// Higher levels go digit by digit.
inline std::size_t store_directive(unsigned char* file, unsigned char* transcript, std::size_t level)
{
    if (level >= 100) {
        const std::size_t n = 6 + decimal_digits(level);
        std::memcpy(file, ".HEAD ", 6);
        file[n] = ' ';
        for (std::size_t at = n; at-- > 6; level /= 10)
            file[at] = static_cast<unsigned char>('0' + level % 10);
        std::memcpy(transcript, file, n + 1);
        return n + 1;
    }
    const bool one_digit = level < 10;
    std::uint64_t word;
    std::memcpy(&word, one_digit ? ".HEAD 0 " : ".HEAD 00", 8);
    word += one_digit ? std::uint64_t{level} << byte_shift(6)
                      : std::uint64_t{level / 10} << byte_shift(6) | std::uint64_t{level % 10} << byte_shift(7);
    std::memcpy(file, &word, 8);
    std::memcpy(transcript, &word, 8);
    file[8] = ' ';
    transcript[8] = ' ';
    return one_digit ? 8 : 9;
}

#endif
