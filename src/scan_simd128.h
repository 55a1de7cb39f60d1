// The SIMD128 line scanner: the work of the portable scanner (scan.h), under
// the same contract, sixteen bytes at a time, for WebAssembly built with
// -msimd128. It follows the SSE2 scanner (scan_sse2.h), except that
// wasi-libc's memchr goes byte by byte: the far CR and the first LF are
// searched for 64 bytes at a time here, the CR bounded by the sentinel.
#ifndef QSTCVT_SCAN_SIMD128_H
#define QSTCVT_SCAN_SIMD128_H

#include "scan.h"

#include <cstddef>
#include <cstdint>
#include <wasm_simd128.h>

// Runs of spaces are counted as the portable scanner counts them: the line
// finder below takes up to 31 of them from its masks, and longer runs are
// rare.
struct simd128_scanner : scalar_scanner {
    static v128_t load(const unsigned char* p)
    {
        return wasm_v128_load(p);
    }

    // The lanes of v that are c, all ones, and the others zero.
    static v128_t equal(v128_t v, unsigned char c)
    {
        return wasm_i8x16_eq(v, wasm_i8x16_splat(static_cast<std::int8_t>(c)));
    }

    // Returns a mask with bit i set where byte i of v is c.
    static unsigned matches(v128_t v, unsigned char c)
    {
        return static_cast<unsigned>(wasm_i8x16_bitmask(equal(v, c)));
    }

    // Returns a mask with bit i set where byte i of the 64 bytes at p is c,
    // or 0 after one test where none is.
    static std::uint64_t matches64(const unsigned char* p, unsigned char c)
    {
        const v128_t a = equal(load(p), c);
        const v128_t b = equal(load(p + 16), c);
        const v128_t d = equal(load(p + 32), c);
        const v128_t e = equal(load(p + 48), c);
        if (!wasm_v128_any_true(wasm_v128_or(wasm_v128_or(a, b), wasm_v128_or(d, e))))
            return 0;
        return std::uint64_t{static_cast<std::uint16_t>(wasm_i8x16_bitmask(a))} |
               std::uint64_t{static_cast<std::uint16_t>(wasm_i8x16_bitmask(b))} << 16 |
               std::uint64_t{static_cast<std::uint16_t>(wasm_i8x16_bitmask(d))} << 32 |
               std::uint64_t{static_cast<std::uint16_t>(wasm_i8x16_bitmask(e))} << 48;
    }

    // The first sixteen bytes give the CR of a short line at once, and then
    // each 64 bytes take one test. The sentinel stops the search, and every
    // 64 bytes from a place before it are readable.
    static const unsigned char* cr(const unsigned char* p, const unsigned char* end)
    {
        (void)end;
        const unsigned crs = matches(load(p), input_line_end);
        if (crs != 0)
            return p + __builtin_ctz(crs);
        for (const unsigned char* at = p + 16;; at += 64) {
            const std::uint64_t more = matches64(at, input_line_end);
            if (more != 0)
                return at + __builtin_ctzll(more);
        }
    }

    // A line of up to sixteen bytes, with its LFs and spaces, takes its
    // shape from one load; a line with up to 31 LFs and spaces before its
    // text from two. Other lines go by find_line.
    static line_shape line(const unsigned char* p, const unsigned char* end)
    {
        const v128_t v = load(p);
        const unsigned crs = matches(v, input_line_end);
        if (crs != 0) {
            const unsigned lead = static_cast<unsigned>(__builtin_ctz(~matches(v, input_skipped)));
            const unsigned text = lead + static_cast<unsigned>(__builtin_ctz(~(matches(v, input_indent) >> lead)));
            return line_shape{text - lead, p + text, p + __builtin_ctz(crs)};
        }
        const v128_t v1 = load(p + 16);
        const std::uint64_t lfs = matches(v, input_skipped) | std::uint64_t{matches(v1, input_skipped)} << 16;
        const std::uint64_t spaces = matches(v, input_indent) | std::uint64_t{matches(v1, input_indent)} << 16;
        const unsigned lead = static_cast<unsigned>(__builtin_ctzll(~lfs));
        const unsigned text = lead + static_cast<unsigned>(__builtin_ctzll(~(spaces >> lead)));
        if (text >= 32)
            return find_line<simd128_scanner>(p, end);
        return line_shape{text - lead, p + text, cr(p + text, end)};
    }

    // An LF is text when it follows neither a CR nor another LF. The bytes
    // before the first LF, all of them where lines end at CR alone, go 64
    // at a time. From there 64 bytes take one test for an LF that follows no
    // CR, and only where there is one, the bytes are looked at one by one
    // for whether it follows an LF.
    static bool text_lf(const unsigned char* p, const unsigned char* end, unsigned char before)
    {
        const unsigned char* at = p;
        for (;; at += 64) {
            if (end - at < 64) {
                while (at < end && *at != input_skipped)
                    at++;
                if (at == end)
                    return false;
                break;
            }
            const std::uint64_t lfs = matches64(at, input_skipped);
            if (lfs != 0) {
                at += __builtin_ctzll(lfs);
                break;
            }
        }
        if (scalar_scanner::text_lf(at, at + 1, at > p ? at[-1] : before))
            return true;
        const v128_t crs = wasm_i8x16_splat(static_cast<std::int8_t>(input_line_end));
        const v128_t lfs = wasm_i8x16_splat(static_cast<std::int8_t>(input_skipped));
        at++;
        for (; end - at >= 64; at += 64) {
            v128_t found = wasm_i8x16_splat(0);
            for (int i = 0; i < 64; i += 16) {
                const v128_t after_cr = wasm_i8x16_eq(load(at + i - 1), crs);
                found = wasm_v128_or(found, wasm_v128_andnot(wasm_i8x16_eq(load(at + i), lfs), after_cr));
            }
            if (wasm_v128_any_true(found) && scalar_scanner::text_lf(at, at + 64, at[-1]))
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
        const v128_t cr_lf = wasm_i16x8_splat(static_cast<std::int16_t>(input_line_end | input_skipped << 8));
        const v128_t cr_only = wasm_i8x16_splat(static_cast<std::int8_t>(input_line_end));
        const unsigned char* at = p;
        for (; end - at >= 16; at += 16) {
            const v128_t v = load(at);
            if (wasm_i8x16_all_true(wasm_i8x16_eq(v, cr_lf))) {
                count += 8;
                after = at + 15;
            } else if (wasm_i8x16_all_true(wasm_i8x16_eq(v, cr_only))) {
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

#endif
