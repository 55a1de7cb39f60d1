// The line scanners: they find the structure of the input lines in a block
// (the LFs skipped where a line begins, the run of spaces that opens it, the
// CR that ends it) and never write output. The scalar scanner works byte by
// byte and with memchr; the vector scanner does the same work sixteen bytes
// at a time with SSE2, and leaves a CR far off to memchr. Both keep one
// contract and give identical results; the vector scanner is built only
// when QSTCVT_SIMD is on and the target has SSE2; otherwise vector_scanner
// names the scalar scanner. The vector scanner can also walk the lines of
// a 64-byte chunk from masks of its CRs, LFs and spaces (walks_chunks): for
// lines of a few bytes that is faster, since finding a line then needs no
// load that waits for the end of the line before it.
#ifndef QSTCVT_SCAN_H
#define QSTCVT_SCAN_H

#include "convert.h"
#include "format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(QSTCVT_SIMD)
#define QSTCVT_SIMD 1
#endif
#if QSTCVT_SIMD && defined(__SSE2__)
#define QSTCVT_VECTOR_SCANNER 1
#include <emmintrin.h>
#else
#define QSTCVT_VECTOR_SCANNER 0
#endif

// One line found in a block, or a run of empty lines.
// - When empty_lines is 0: the line's text is buf[text, end), level is the
//   number of spaces before it, and buf[end] is the CR that ends it.
// - Otherwise: empty_lines lines with neither spaces nor text follow one
//   another, each ended by a CR, the last one at buf[end]; text and level
//   are 0.
// In both cases any LFs where a line begins are skipped, and the next line
// begins at end + 1.
struct line_scan {
    std::size_t text;
    std::size_t end;
    std::size_t level;
    std::size_t empty_lines;
};

// The lines that end within the chunk_size bytes at buf[base], as masks in
// which bit i stands for buf[base + i]: a chunk walk. Lines are taken from
// it in order, from base + next on.
constexpr std::size_t chunk_size = 64;

struct chunk_walk {
    // The CRs from base + next on, the first of them ending the next line.
    std::uint64_t crs;
    std::uint64_t lfs;
    std::uint64_t spaces;
    std::size_t base;
    // Where the next line begins, from base.
    std::size_t next;
};

// Whether the vector scanner was built in.
inline constexpr bool vector_scanner_built()
{
    return QSTCVT_VECTOR_SCANNER != 0;
}

template <typename S>
inline bool scan_line_from(const unsigned char* buf, std::size_t pos, std::size_t len, line_scan& s);
template <typename S>
inline bool scan_line_past_lfs(const unsigned char* buf, std::size_t at, std::size_t len, line_scan& s);

// The portable scanner: byte loops, and memchr for the CR.
struct scalar_scanner {
    // Returns the number of spaces at buf[pos, len) from pos on.
    static std::size_t spaces(const unsigned char* buf, std::size_t pos, std::size_t len)
    {
        std::size_t at = pos;
        while (at < len && buf[at] == input_indent)
            at++;
        return at - pos;
    }

    // Returns the offset of the first CR in buf[pos, len), or len.
    static std::size_t cr(const unsigned char* buf, std::size_t pos, std::size_t len)
    {
        const void* found = std::memchr(buf + pos, input_line_end, len - pos);
        return found != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - buf) : len;
    }

    // Counts the empty lines in the run of CR and LF bytes at buf[pos, len);
    // `last` gets the offset of the last CR among them.
    static std::size_t empty_lines(const unsigned char* buf, std::size_t pos, std::size_t len, std::size_t& last)
    {
        std::size_t count = 0;
        for (std::size_t at = pos; at < len; at++) {
            if (buf[at] == input_line_end) {
                count++;
                last = at;
            } else if (buf[at] != input_skipped) {
                break;
            }
        }
        return count;
    }

    static bool line(const unsigned char* buf, std::size_t pos, std::size_t len, line_scan& s)
    {
        return scan_line_from<scalar_scanner>(buf, pos, len, s);
    }

    // This scanner finds every line on its own; it has no chunk walk.
    static constexpr bool walks_chunks = false;
};

#if QSTCVT_VECTOR_SCANNER
namespace sse2 {

// Returns a mask with bit i set where the sixteen bytes at p hold c.
inline unsigned matches(__m128i bytes, unsigned char c)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(c)))));
}

// Returns the number of bits set in a 16-bit mask, without the library call
// that __builtin_popcount becomes on a processor with no POPCNT.
inline unsigned bit_count(unsigned x)
{
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0f0fu;
    return (x + (x >> 8)) & 0x1fu;
}

inline __m128i load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Returns a mask with bit i set where byte i of the 64 bytes a, b, c, d
// (in that order) is ch.
inline std::uint64_t matches64(__m128i a, __m128i b, __m128i c, __m128i d, unsigned char ch)
{
    return std::uint64_t{matches(a, ch)} | std::uint64_t{matches(b, ch)} << 16 |
           std::uint64_t{matches(c, ch)} << 32 | std::uint64_t{matches(d, ch)} << 48;
}

} // namespace sse2

// The SSE2 scanner: the same work sixteen bytes at a time.
struct vector_scanner {
    static std::size_t spaces(const unsigned char* buf, std::size_t pos, std::size_t len)
    {
        std::size_t at = pos;
        while (len - at >= 16) {
            unsigned other = ~sse2::matches(sse2::load(buf + at), input_indent) & 0xffffu;
            if (other != 0)
                return at + static_cast<std::size_t>(__builtin_ctz(other)) - pos;
            at += 16;
        }
        return at - pos + scalar_scanner::spaces(buf, at, len);
    }

    // The first 64 bytes are searched here; a CR further on is left to
    // memchr, which the C library makes fast for long runs.
    static std::size_t cr(const unsigned char* buf, std::size_t pos, std::size_t len)
    {
        std::size_t at = pos;
        for (int step = 0; step < 4 && len - at >= 16; step++) {
            unsigned found = sse2::matches(sse2::load(buf + at), input_line_end);
            if (found != 0)
                return at + static_cast<std::size_t>(__builtin_ctz(found));
            at += 16;
        }
        return scalar_scanner::cr(buf, at, len);
    }

    static std::size_t empty_lines(const unsigned char* buf, std::size_t pos, std::size_t len, std::size_t& last)
    {
        std::size_t count = 0;
        std::size_t at = pos;
        // Runs of CR LF and of CR alone, the two usual kinds, take one compare
        // per sixteen bytes.
        const __m128i cr_lf = _mm_set1_epi16(static_cast<short>(input_line_end | input_skipped << 8));
        const __m128i cr_only = _mm_set1_epi8(static_cast<char>(input_line_end));
        while (len - at >= 16) {
            __m128i bytes = sse2::load(buf + at);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr_lf)) == 0xffff) {
                count += 8;
                last = at + 14;
                at += 16;
                continue;
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr_only)) == 0xffff) {
                count += 16;
                last = at + 15;
                at += 16;
                continue;
            }
            unsigned crs = sse2::matches(bytes, input_line_end);
            unsigned ends = crs | sse2::matches(bytes, input_skipped);
            unsigned run = ends == 0xffffu ? 0xffffu : (1u << __builtin_ctz(~ends & 0xffffu)) - 1u;
            unsigned run_crs = crs & run;
            if (run_crs != 0) {
                count += static_cast<std::size_t>(sse2::bit_count(run_crs));
                last = at + 31 - static_cast<std::size_t>(__builtin_clz(run_crs));
            }
            if (run != 0xffffu)
                return count;
            at += 16;
        }
        return count + scalar_scanner::empty_lines(buf, at, len, last);
    }

    static constexpr bool walks_chunks = true;

    // Begins a walk of the chunk_size bytes at buf[pos], which all lie in
    // the block.
    static void begin_chunk(const unsigned char* buf, std::size_t pos, chunk_walk& w)
    {
        const __m128i a = sse2::load(buf + pos);
        const __m128i b = sse2::load(buf + pos + 16);
        const __m128i c = sse2::load(buf + pos + 32);
        const __m128i d = sse2::load(buf + pos + 48);
        w.crs = sse2::matches64(a, b, c, d, input_line_end);
        w.lfs = sse2::matches64(a, b, c, d, input_skipped);
        w.spaces = sse2::matches64(a, b, c, d, input_indent);
        w.base = pos;
        w.next = 0;
    }

    // Takes the next line of a chunk walk, as line() would find it at
    // base + next: returns true and fills s when the line ends in the
    // chunk, has no more than one LF before it, and is not an empty line
    // that the chunk cannot show to stand alone. An empty line is given as
    // a run of one. Returns false otherwise and leaves the walk as it was.
    static bool chunk_line(chunk_walk& w, line_scan& s)
    {
        if (w.crs == 0)
            return false;
        const std::size_t end = static_cast<unsigned>(__builtin_ctzll(w.crs));
        const std::uint64_t later_crs = w.crs & (w.crs - 1);
        std::size_t from = w.next;
        if (((w.lfs >> from) & 1u) != 0) {
            from++;
            if (((w.lfs >> from) & 1u) != 0)
                return false;
        }
        if (from == end) {
            // Alone when the next byte is no CR, and, when it is an LF, the
            // byte after it is neither CR nor LF.
            if (end + 2 >= chunk_size)
                return false;
            const std::uint64_t cr_or_lf = later_crs | w.lfs;
            if (((later_crs >> (end + 1)) & 1u) != 0 ||
                ((w.lfs >> (end + 1)) & (cr_or_lf >> (end + 2)) & 1u) != 0)
                return false;
            s.text = 0;
            s.level = 0;
            s.empty_lines = 1;
        } else {
            // The CR is no space, so the count stops at the line's end.
            const std::size_t level = static_cast<unsigned>(__builtin_ctzll(~(w.spaces >> from)));
            s.text = w.base + from + level;
            s.level = level;
            s.empty_lines = 0;
        }
        s.end = w.base + end;
        w.crs = later_crs;
        w.next = end + 1;
        return true;
    }

    // The first 32 bytes of a line give its spaces, and the first sixteen,
    // for a short line, its CR at once; the next 64 bytes are searched for
    // the CR at once too, so that lines of up to 80 bytes take no branch on
    // their length.
    static bool line(const unsigned char* buf, std::size_t pos, std::size_t len, line_scan& s)
    {
        std::size_t at = pos;
        while (at < len && buf[at] == input_skipped)
            at++;
        if (len - at < 80)
            return scan_line_past_lfs<vector_scanner>(buf, at, len, s);
        const unsigned crs = sse2::matches(sse2::load(buf + at), input_line_end);
        if ((crs & 1u) != 0)
            return scan_line_past_lfs<vector_scanner>(buf, at, len, s);
        // Up to 32 spaces are counted here; the second sixteen bytes count
        // only when the first sixteen are all spaces.
        const unsigned first = ~sse2::matches(sse2::load(buf + at), input_indent) & 0xffffu;
        const unsigned second = (~sse2::matches(sse2::load(buf + at + 16), input_indent) & 0xffffu) | 0x10000u;
        const std::size_t level =
            static_cast<std::size_t>(first != 0 ? __builtin_ctz(first) : 16 + __builtin_ctz(second));
        if (level == 32)
            return scan_line_past_lfs<vector_scanner>(buf, at, len, s);
        // No CR lies among the spaces, so the search may start anywhere
        // before the text.
        std::size_t end;
        if (crs != 0) {
            end = at + static_cast<std::size_t>(__builtin_ctz(crs));
        } else {
            const std::uint64_t more = sse2::matches64(sse2::load(buf + at + 16), sse2::load(buf + at + 32),
                                                       sse2::load(buf + at + 48), sse2::load(buf + at + 64), input_line_end);
            end = more != 0 ? at + 16 + static_cast<std::size_t>(__builtin_ctzll(more)) : cr(buf, at + 80, len);
            if (end == len)
                return false;
        }
        s.text = at + level;
        s.end = end;
        s.level = level;
        s.empty_lines = 0;
        return true;
    }
};
#else
using vector_scanner = scalar_scanner;
#endif

// Finds the line, or the run of empty lines, that begins at buf[at], past
// any LFs where the line begins, with the primitives of scanner S. Returns
// true and fills s when it lies whole in buf[at, len), up to its CR;
// returns false when no CR ends it there.
template <typename S>
inline bool scan_line_past_lfs(const unsigned char* buf, std::size_t at, std::size_t len, line_scan& s)
{
    if (at == len)
        return false;
    if (buf[at] == input_line_end) {
        std::size_t last = at;
        s.empty_lines = S::empty_lines(buf, at, len, last);
        s.text = 0;
        s.level = 0;
        s.end = last;
        return true;
    }
    std::size_t level = buf[at] == input_indent ? S::spaces(buf, at, len) : 0;
    std::size_t text = at + level;
    std::size_t end = S::cr(buf, text, len);
    if (end == len)
        return false;
    s.text = text;
    s.end = end;
    s.level = level;
    s.empty_lines = 0;
    return true;
}

// Finds the line, or the run of empty lines, that begins at buf[pos], a
// place where a line begins, with the primitives of scanner S. Returns true
// and fills s when it lies whole in buf[pos, len), up to its CR; returns
// false when no CR ends it there.
template <typename S>
inline bool scan_line_from(const unsigned char* buf, std::size_t pos, std::size_t len, line_scan& s)
{
    std::size_t at = pos;
    while (at < len && buf[at] == input_skipped)
        at++;
    return scan_line_past_lfs<S>(buf, at, len, s);
}


// Returns the number of spaces in buf[pos, len) from pos on.
inline std::size_t scan_spaces(scanner_kind kind, const unsigned char* buf, std::size_t pos, std::size_t len)
{
    return kind == scanner_kind::vector ? vector_scanner::spaces(buf, pos, len) : scalar_scanner::spaces(buf, pos, len);
}

// Returns the offset of the first CR in buf[pos, len), or len when there is
// none.
inline std::size_t find_cr(scanner_kind kind, const unsigned char* buf, std::size_t pos, std::size_t len)
{
    return kind == scanner_kind::vector ? vector_scanner::cr(buf, pos, len) : scalar_scanner::cr(buf, pos, len);
}

// Finds the line, or the run of empty lines, that begins at buf[pos], a
// place where a line begins. Returns true and fills s when it lies whole in
// buf[pos, len), up to its CR; returns false when no CR ends it there.
inline bool scan_line(scanner_kind kind, const unsigned char* buf, std::size_t pos, std::size_t len, line_scan& s)
{
    if (kind == scanner_kind::vector)
        return vector_scanner::line(buf, pos, len, s);
    return scalar_scanner::line(buf, pos, len, s);
}

#endif
