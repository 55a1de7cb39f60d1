// The line scanners: they find the structure of the input lines in a block
// and never write output. A scanner is a struct of five procedures that
// keep the contract below; the portable one is here, the SSE2 one in
// scan_sse2.h, and both give identical results.
//
// The contract. Every block ends with a CR at `end`, the sentinel, which is
// not input, and the bytes from it on are readable for block_slack bytes
// (convert.h), so a scanner reads up to `reach` bytes, which it states, from
// any place up to the sentinel and never needs the length of what is left:
// - spaces(p) returns the number of spaces from p on; the sentinel stops it.
// - cr(p, end) returns the first CR from p on, which is the sentinel when
//   the line goes on past the block.
// - empty_lines(p, end, after), with a CR at p before end, counts the CRs of
//   the run of CR and LF bytes from p up to end, and sets after to just past
//   the last of them.
// - line(p, end), at a place p where a line begins, returns the line's
//   shape as find_line below gives it.
// - text_lf(p, end, before), with `before` the byte before p, returns
//   whether an LF in [p, end) passes through as text: one that follows
//   neither a CR nor another LF, taking the start of the input as a CR.
//   Every other LF stands where a line begins and is skipped.
#ifndef QSTCVT_SCAN_H
#define QSTCVT_SCAN_H

#include "format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// One line: its leading spaces, its text, and the CR that ends it, which is
// the sentinel when the line goes on past the block.
struct line_shape {
    std::size_t level;
    const unsigned char* text;
    const unsigned char* cr;
};

// Finds the line that begins at p, a place where a line begins, with the
// procedures of scanner S: the LFs there are skipped, the spaces counted and
// the CR found.
template <typename S>
inline line_shape find_line(const unsigned char* p, const unsigned char* end)
{
    while (*p == input_skipped)
        p++;
    const std::size_t level = S::spaces(p);
    const unsigned char* text = p + level;
    return line_shape{level, text, S::cr(text, end)};
}

// The portable scanner: byte loops, and memchr for the CR.
struct scalar_scanner {
    // It reads no further than the sentinel.
    static constexpr std::size_t reach = 1;

    static std::size_t spaces(const unsigned char* p)
    {
        const unsigned char* at = p;
        while (*at == input_indent)
            at++;
        return static_cast<std::size_t>(at - p);
    }

    static const unsigned char* cr(const unsigned char* p, const unsigned char* end)
    {
        const std::size_t left = static_cast<std::size_t>(end - p) + 1;
        return static_cast<const unsigned char*>(std::memchr(p, input_line_end, left));
    }

    static std::size_t empty_lines(const unsigned char* p, const unsigned char* end, const unsigned char*& after)
    {
        std::size_t count = 0;
        for (const unsigned char* at = p; at < end && (*at == input_line_end || *at == input_skipped); at++) {
            if (*at == input_line_end) {
                count++;
                after = at + 1;
            }
        }
        return count;
    }

    static line_shape line(const unsigned char* p, const unsigned char* end)
    {
        return find_line<scalar_scanner>(p, end);
    }

    static bool text_lf(const unsigned char* p, const unsigned char* end, unsigned char before)
    {
        for (const unsigned char* at = p; at < end; at++) {
            if (*at == input_skipped && before != input_line_end && before != input_skipped)
                return true;
            before = *at;
        }
        return false;
    }
};

#endif
