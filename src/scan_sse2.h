// The SSE2 line scanner: the work of the portable scanner (scan.h), under
// the same contract, sixteen bytes at a time. It is built when QSTCVT_SIMD
// is on and the target has SSE2; otherwise vector_scanner names the
// portable scanner.
#ifndef QSTCVT_SCAN_SSE2_H
#define QSTCVT_SCAN_SSE2_H

#include "scan.h"

#include <cstddef>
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

// Whether the vector scanner was built in.
constexpr bool vector_scanner_built()
{
    return QSTCVT_VECTOR_SCANNER != 0;
}

#if QSTCVT_VECTOR_SCANNER
struct vector_scanner {
    static __m128i load(const unsigned char* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }

    // Returns a mask with bit i set where byte i of v is c.
    static unsigned matches(__m128i v, unsigned char c)
    {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)))));
    }

    static std::size_t spaces(const unsigned char* p)
    {
        const unsigned char* at = p;
        for (;;) {
            const unsigned other = ~matches(load(at), input_indent) & 0xffffu;
            if (other != 0)
                return static_cast<std::size_t>(at - p) + static_cast<std::size_t>(__builtin_ctz(other));
            at += 16;
        }
    }

    // Looks at the sixteen bytes at p: returns the first CR among them, or
    // nullptr, and unless lf is set already, sets it when an LF lies before
    // that CR, or among all sixteen when there is none.
    static const unsigned char* cr_in_16(const unsigned char* p, bool& lf)
    {
        const __m128i v = load(p);
        const unsigned crs = matches(v, input_line_end);
        if (!lf) {
            const unsigned before = crs != 0 ? (crs & (0u - crs)) - 1 : 0xffffu;
            lf = (matches(v, input_skipped) & before) != 0;
        }
        return crs != 0 ? p + __builtin_ctz(crs) : nullptr;
    }

    // The first 64 bytes are looked at sixteen at a time. Past them, a CR is
    // left to memchr, which the C library makes fast for long runs, once an
    // LF has been seen; until then, each 64 bytes take one test for either.
    static const unsigned char* cr(const unsigned char* p, const unsigned char* end, bool& lf)
    {
        for (int step = 0; step < 4; step++, p += 16) {
            if (const unsigned char* found = cr_in_16(p, lf))
                return found;
        }
        const __m128i crs = _mm_set1_epi8(static_cast<char>(input_line_end));
        const __m128i lfs = _mm_set1_epi8(static_cast<char>(input_skipped));
        while (!lf) {
            __m128i any = _mm_setzero_si128();
            for (int i = 0; i < 64; i += 16) {
                const __m128i v = load(p + i);
                any = _mm_or_si128(any, _mm_or_si128(_mm_cmpeq_epi8(v, crs), _mm_cmpeq_epi8(v, lfs)));
            }
            if (_mm_movemask_epi8(any) != 0) {
                for (int i = 0; i < 64; i += 16) {
                    if (const unsigned char* found = cr_in_16(p + i, lf))
                        return found;
                }
            }
            p += 64;
        }
        return static_cast<const unsigned char*>(std::memchr(p, input_line_end, static_cast<std::size_t>(end - p) + 1));
    }

    // Runs of CR LF and of CR alone, the two usual kinds, take one compare
    // per sixteen bytes.
    static std::size_t empty_lines(const unsigned char* p, const unsigned char* end, const unsigned char*& after)
    {
        std::size_t count = 0;
        const __m128i cr_lf = _mm_set1_epi16(static_cast<short>(input_line_end | input_skipped << 8));
        const __m128i cr_only = _mm_set1_epi8(static_cast<char>(input_line_end));
        const unsigned char* at = p;
        while (end - at >= 16) {
            const __m128i v = load(at);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr_lf)) == 0xffff) {
                count += 8;
                after = at + 15;
            } else if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr_only)) == 0xffff) {
                count += 16;
                after = at + 16;
            } else {
                const unsigned crs = matches(v, input_line_end);
                const unsigned ends = crs | matches(v, input_skipped);
                const unsigned run = (1u << __builtin_ctz(~ends)) - 1u;
                if ((crs & run) != 0) {
                    count += static_cast<std::size_t>(__builtin_popcount(crs & run));
                    after = at + 32 - __builtin_clz(crs & run);
                }
                if (run != 0xffffu)
                    return count;
            }
            at += 16;
        }
        return at < end ? count + scalar_scanner::empty_lines(at, end, after) : count;
    }
};
#else
using vector_scanner = scalar_scanner;
#endif

#endif
