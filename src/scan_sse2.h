// The SSE2 line scanner: the work of the portable scanner (scan.h), under
// the same contract, sixteen bytes at a time. It is built when QSTCVT_SIMD
// is on and the target has SSE2; on WebAssembly with SIMD128
// vector_scanner names the SIMD128 scanner (scan_simd128.h), and otherwise
// the portable scanner.
#ifndef QSTCVT_SCAN_SSE2_H
#define QSTCVT_SCAN_SSE2_H

#include "scan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(QSTCVT_SIMD)
#define QSTCVT_SIMD 1
#endif
#if QSTCVT_SIMD && defined(__SSE2__)
#define QSTCVT_VECTOR_SCANNER 1
#include <emmintrin.h>
#elif QSTCVT_SIMD && defined(__wasm_simd128__)
#define QSTCVT_VECTOR_SCANNER 1
#include "scan_simd128.h"
#else
#define QSTCVT_VECTOR_SCANNER 0
#endif

#if QSTCVT_VECTOR_SCANNER && defined(__wasm_simd128__)
using vector_scanner = simd128_scanner;
#elif QSTCVT_VECTOR_SCANNER
// Runs of spaces are counted as the portable scanner counts them: the line
// finder below takes up to 31 of them from its masks, and longer runs are
// rare.
struct vector_scanner : scalar_scanner {
    // cr() reads 80 bytes from where it starts.
    static constexpr std::size_t reach = 80;

    static __m128i load(const unsigned char* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }

    // Returns a mask with bit i set where byte i of v is c.
    static unsigned matches(__m128i v, unsigned char c)
    {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)))));
    }

    // Returns a mask with bit i set where byte i of the 64 bytes a, b, c, d
    // (in that order) is ch.
    static std::uint64_t matches64(__m128i a, __m128i b, __m128i c, __m128i d, unsigned char ch)
    {
        return std::uint64_t{matches(a, ch)} | std::uint64_t{matches(b, ch)} << 16 |
               std::uint64_t{matches(c, ch)} << 32 | std::uint64_t{matches(d, ch)} << 48;
    }

    // The first sixteen bytes give the CR of a short line at once, and the
    // next 64 that of a line of up to 80 bytes, with no branch on where it
    // lies. A CR further on is left to memchr, which the C library makes
    // fast for long runs.
    static const unsigned char* cr(const unsigned char* p, const unsigned char* end)
    {
        const unsigned crs = matches(load(p), input_line_end);
        if (crs != 0)
            return p + __builtin_ctz(crs);
        const std::uint64_t more = matches64(load(p + 16), load(p + 32), load(p + 48), load(p + 64), input_line_end);
        if (more != 0)
            return p + 16 + __builtin_ctzll(more);
        return static_cast<const unsigned char*>(std::memchr(p + 80, input_line_end, static_cast<std::size_t>(end - p) - 79));
    }

    // A line of up to 80 bytes, with up to 31 LFs and spaces before its
    // text, takes its shape from loads at p alone, all made at once: its CR
    // is the first CR from p, since LFs and spaces are none, so that finding
    // the next line waits for no load that depends on this one. A line of
    // up to sixteen bytes takes one load. Other lines go by find_line.
    static line_shape line(const unsigned char* p, const unsigned char* end)
    {
        const __m128i v = load(p);
        const unsigned crs = matches(v, input_line_end);
        if (crs != 0) {
            const unsigned lead = static_cast<unsigned>(__builtin_ctz(~matches(v, input_skipped)));
            const unsigned text = lead + static_cast<unsigned>(__builtin_ctz(~(matches(v, input_indent) >> lead)));
            return line_shape{text - lead, p + text, p + __builtin_ctz(crs)};
        }
        const __m128i v1 = load(p + 16);
        const std::uint64_t lfs = matches(v, input_skipped) | std::uint64_t{matches(v1, input_skipped)} << 16;
        const std::uint64_t spaces = matches(v, input_indent) | std::uint64_t{matches(v1, input_indent)} << 16;
        const unsigned lead = static_cast<unsigned>(__builtin_ctzll(~lfs));
        const unsigned text = lead + static_cast<unsigned>(__builtin_ctzll(~(spaces >> lead)));
        if (text >= 32)
            return find_line<vector_scanner>(p, end);
        return line_shape{text - lead, p + text, cr(p, end)};
    }

    // An LF is text when it follows neither a CR nor another LF. memchr,
    // which the C library makes fast for long runs, passes the bytes before
    // the first LF: all of them where lines end at CR alone. From there 64
    // bytes take one test for an LF that follows no CR, and only where there
    // is one, the bytes are looked at one by one for whether it follows an LF.
    static bool text_lf(const unsigned char* p, const unsigned char* end, unsigned char before)
    {
        const void* first_lf = std::memchr(p, input_skipped, static_cast<std::size_t>(end - p));
        if (first_lf == nullptr)
            return false;
        const unsigned char* at = static_cast<const unsigned char*>(first_lf);
        if (scalar_scanner::text_lf(at, at + 1, at > p ? at[-1] : before))
            return true;
        const __m128i crs = _mm_set1_epi8(static_cast<char>(input_line_end));
        const __m128i lfs = _mm_set1_epi8(static_cast<char>(input_skipped));
        at++;
        for (; end - at >= 64; at += 64) {
            __m128i found = _mm_setzero_si128();
            for (int i = 0; i < 64; i += 16) {
                const __m128i after_cr = _mm_cmpeq_epi8(load(at + i - 1), crs);
                found = _mm_or_si128(found, _mm_andnot_si128(after_cr, _mm_cmpeq_epi8(load(at + i), lfs)));
            }
            if (_mm_movemask_epi8(found) != 0 && scalar_scanner::text_lf(at, at + 64, at[-1]))
                return true;
        }
        return scalar_scanner::text_lf(at, end, at[-1]);
    }

    // Runs of CR LF and of CR alone, the two usual kinds, take one compare
    // per sixteen bytes; other bytes, and the end of a run, are counted from
    // masks, so that runs of other kinds (CR CR LF, CR LF LF) go sixteen
    // bytes at a time too.
    static std::size_t empty_lines(const unsigned char* p, const unsigned char* end, const unsigned char*& after)
    {
        std::size_t count = 0;
        const __m128i cr_lf = _mm_set1_epi16(static_cast<short>(input_line_end | input_skipped << 8));
        const __m128i cr_only = _mm_set1_epi8(static_cast<char>(input_line_end));
        const unsigned char* at = p;
        for (; end - at >= 16; at += 16) {
            const __m128i v = load(at);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr_lf)) == 0xffff) {
                count += 8;
                after = at + 15;
            } else if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr_only)) == 0xffff) {
                count += 16;
                after = at + 16;
            } else {
                const unsigned crs = matches(v, input_line_end);
                const unsigned run = (1u << __builtin_ctz(~(crs | matches(v, input_skipped)))) - 1u;
                if ((crs & run) != 0) {
                    count += static_cast<std::size_t>(__builtin_popcount(crs & run));
                    after = at + 32 - __builtin_clz(crs & run);
                }
                if (run != 0xffffu)
                    return count;
            }
        }
        return count + scalar_scanner::empty_lines(at, end, after);
    }
};
#else
using vector_scanner = scalar_scanner;
#endif

#endif
