// The line scanners: they find the structure of the input lines in a block
// and never write output. A scanner is a struct of three procedures that
// keep the contract below; the portable one is here, the SSE2 one in
// scan_sse2.h, and both give identical results.
//
// The contract. Every block ends with a CR at `end`, the sentinel, which is
// not input, and the bytes after it are readable for block_slack bytes, so
// a scanner reads up to 64 bytes from any place up to the sentinel and never
// needs the length of what is left:
// - spaces(p) returns the number of spaces from p on; the sentinel stops it.
// - cr(p, end, lf) returns the first CR from p on, which is the sentinel
//   when the line goes on past the block. Unless lf is set already, it sets
//   lf when an LF lies before that CR.
// - empty_lines(p, end, after), with a CR at p before end, counts the CRs of
//   the run of CR and LF bytes from p up to end, and sets after to just past
//   the last of them.
#ifndef QSTCVT_SCAN_H
#define QSTCVT_SCAN_H

#include "format.h"

#include <cstddef>
#include <cstring>

// The portable scanner: byte loops, and memchr for the CR.
struct scalar_scanner {
    static std::size_t spaces(const unsigned char* p)
    {
        const unsigned char* at = p;
        while (*at == input_indent)
            at++;
        return static_cast<std::size_t>(at - p);
    }

    static const unsigned char* cr(const unsigned char* p, const unsigned char* end, bool& lf)
    {
        const std::size_t left = static_cast<std::size_t>(end - p) + 1;
        const unsigned char* found = static_cast<const unsigned char*>(std::memchr(p, input_line_end, left));
        if (!lf && std::memchr(p, input_skipped, static_cast<std::size_t>(found - p)) != nullptr)
            lf = true;
        return found;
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
};

// One line that lies whole in a block: its leading spaces, its text, and the
// CR that ends it.
struct line_shape {
    std::size_t level;
    const unsigned char* text;
    const unsigned char* cr;
};

// Finds the line that begins at p, a place where a line begins, with
// scanner S: the LFs there are skipped, the spaces counted and the CR found.
// The CR is the sentinel when the line goes on past the block.
template <typename S>
inline line_shape find_line(const unsigned char* p, const unsigned char* end, bool& lf)
{
    while (*p == input_skipped)
        p++;
    const std::size_t level = S::spaces(p);
    const unsigned char* text = p + level;
    return line_shape{level, text, S::cr(text, end, lf)};
}

#endif
