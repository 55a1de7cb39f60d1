// The two line scanners against each other: on buffers of CR, LF, spaces
// and text in random runs, at every offset and length, they must find the
// same lines, the same runs of spaces and the same CRs.
#include "scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A buffer of `size` bytes made of short runs of CR, LF, CR LF, spaces and
// text bytes, so that every kind of line, and runs that reach past sixteen
// bytes, turn up often.
std::vector<unsigned char> random_lines(std::size_t size, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> buf;
    while (buf.size() < size) {
        std::size_t run = 1 + gen() % (gen() % 4 == 0 ? 40 : 5);
        unsigned kind = gen() % 6;
        for (std::size_t i = 0; i < run && buf.size() < size; i++) {
            switch (kind) {
            case 0: buf.push_back('\r'); break;
            case 1: buf.push_back('\n'); break;
            case 2: buf.push_back(i % 2 == 0 ? '\r' : '\n'); break;
            case 3: buf.push_back(' '); break;
            default: buf.push_back(static_cast<unsigned char>(gen() % 4 == 0 ? gen() % 256 : 'a' + gen() % 26));
            }
        }
    }
    return buf;
}

std::string describe(const std::vector<unsigned char>& buf, std::size_t pos, std::size_t len)
{
    std::string s = "at " + std::to_string(pos) + " of " + std::to_string(len) + ": ";
    for (std::size_t i = pos; i < len && i < pos + 48; i++) {
        unsigned char c = buf[i];
        s += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, static_cast<char>(c));
    }
    return s;
}

TEST(Scanners, AgreeAtEveryOffsetAndLength)
{
    if (!vector_scanner_built())
        GTEST_SKIP() << "this build has no vector scanner";
    for (std::uint32_t seed = 1; seed <= 40; seed++) {
        const std::vector<unsigned char> buf = random_lines(160, seed);
        for (std::size_t pos = 0; pos < buf.size(); pos++) {
            for (std::size_t len = pos; len <= buf.size(); len++) {
                line_scan a{};
                line_scan b{};
                bool found_a = scan_line(scanner_kind::scalar, buf.data(), pos, len, a);
                bool found_b = scan_line(scanner_kind::vector, buf.data(), pos, len, b);
                ASSERT_EQ(found_a, found_b) << describe(buf, pos, len);
                if (found_a) {
                    ASSERT_EQ(a.text, b.text) << describe(buf, pos, len);
                    ASSERT_EQ(a.end, b.end) << describe(buf, pos, len);
                    ASSERT_EQ(a.level, b.level) << describe(buf, pos, len);
                    ASSERT_EQ(a.empty_lines, b.empty_lines) << describe(buf, pos, len);
                }
                ASSERT_EQ(scan_spaces(scanner_kind::scalar, buf.data(), pos, len),
                          scan_spaces(scanner_kind::vector, buf.data(), pos, len))
                    << describe(buf, pos, len);
                ASSERT_EQ(find_cr(scanner_kind::scalar, buf.data(), pos, len),
                          find_cr(scanner_kind::vector, buf.data(), pos, len))
                    << describe(buf, pos, len);
            }
        }
    }
}

// What the scalar scanner finds, checked by hand on the shapes that matter.
struct scan_case {
    const char* input;
    bool found;
    line_scan expected;
};

const scan_case scan_cases[] = {
    {"abc\r", true, {0, 3, 0, 0}},
    {"\n\n  ab\rx", true, {4, 6, 2, 0}},
    {"   \r", true, {3, 3, 3, 0}},
    {"\r\n\r\n\r \r", true, {0, 4, 0, 3}},
    {"\n\r\n\n\n\rA\r", true, {0, 5, 0, 2}},
    {"\r\n\r\n\n", true, {0, 2, 0, 2}},
    {"abc", false, {}},
    {"\n\n\n", false, {}},
    {"    ", false, {}},
    {"", false, {}},
};

TEST(Scanners, FindTheStructureOfALine)
{
    for (scanner_kind kind : {scanner_kind::scalar, scanner_kind::vector}) {
        for (const scan_case& sc : scan_cases) {
            std::string in = sc.input;
            // Padding after the line, so that the vector scanner sees whole
            // chunks too.
            std::string padded = in + std::string(40, 'z');
            for (const std::string& buf : {in, padded}) {
                SCOPED_TRACE(describe(std::vector<unsigned char>(buf.begin(), buf.end()), 0, buf.size()));
                line_scan s{};
                const unsigned char* p = reinterpret_cast<const unsigned char*>(buf.data());
                bool found = scan_line(kind, p, 0, buf.size(), s);
                EXPECT_EQ(found, sc.found);
                if (found && sc.found) {
                    EXPECT_EQ(s.text, sc.expected.text);
                    EXPECT_EQ(s.end, sc.expected.end);
                    EXPECT_EQ(s.level, sc.expected.level);
                    EXPECT_EQ(s.empty_lines, sc.expected.empty_lines);
                }
            }
        }
    }
}

// A CR far from where the search starts: the vector scanner searches the
// first bytes itself and hands longer runs on, and a line's text may reach
// past its fixed-size loads. Every distance up to well past both must give
// the CR, from every start offset within a chunk.
TEST(Scanners, FindACrAtAnyDistance)
{
    for (scanner_kind kind : {scanner_kind::scalar, scanner_kind::vector}) {
        for (std::size_t start = 0; start < 16; start++) {
            for (std::size_t distance = 0; distance < 300; distance++) {
                std::vector<unsigned char> buf(start + distance + 1 + 40, 'x');
                buf[start + distance] = '\r';
                SCOPED_TRACE(std::string(kind == scanner_kind::vector ? "vector" : "scalar") + " from " +
                             std::to_string(start) + ", CR " + std::to_string(distance) + " on");
                ASSERT_EQ(find_cr(kind, buf.data(), start, buf.size()), start + distance);
                line_scan s{};
                ASSERT_TRUE(scan_line(kind, buf.data(), start, buf.size(), s));
                ASSERT_EQ(s.end, start + distance);
                // At distance 0 the line is empty, which has no text offset.
                ASSERT_EQ(s.text, distance > 0 ? start : 0);
                // With no CR at all, the search runs to the end.
                buf[start + distance] = 'x';
                ASSERT_EQ(find_cr(kind, buf.data(), start, buf.size()), buf.size());
                ASSERT_FALSE(scan_line(kind, buf.data(), start, buf.size(), s));
            }
        }
    }
}

// A chunk walk of scanner S against the scalar scanner: from every offset
// of random buffers, each line it takes must be the line that the scalar
// scanner finds there, and it may stop with a CR left in the chunk only at a
// line that begins with two LFs or at an empty line.
template <typename S>
void expect_chunk_walks_like_line()
{
    if constexpr (S::walks_chunks) {
        for (std::uint32_t seed = 1; seed <= 200; seed++) {
            const std::vector<unsigned char> buf = random_lines(chunk_size + 80, seed);
            for (std::size_t pos = 0; pos + chunk_size <= buf.size(); pos++) {
                chunk_walk w{};
                S::begin_chunk(buf.data(), pos, w);
                std::size_t at = pos;
                for (;;) {
                    SCOPED_TRACE("seed " + std::to_string(seed) + ", chunk " + describe(buf, pos, pos + chunk_size) +
                                 ", line " + describe(buf, at, buf.size()));
                    line_scan expected{};
                    const bool found = scan_line(scanner_kind::scalar, buf.data(), at, buf.size(), expected);
                    const chunk_walk before = w;
                    line_scan s{};
                    if (!S::chunk_line(w, s)) {
                        ASSERT_EQ(w.next, before.next);
                        ASSERT_EQ(w.crs, before.crs);
                        if (found && expected.end < pos + chunk_size) {
                            const bool two_lfs = buf[at] == '\n' && buf[at + 1] == '\n';
                            ASSERT_TRUE(two_lfs || expected.empty_lines > 0) << "the walk stopped at a plain line";
                        }
                        break;
                    }
                    ASSERT_TRUE(found);
                    ASSERT_LT(expected.end, pos + chunk_size);
                    ASSERT_EQ(s.text, expected.text);
                    ASSERT_EQ(s.end, expected.end);
                    ASSERT_EQ(s.level, expected.level);
                    ASSERT_EQ(s.empty_lines, expected.empty_lines);
                    ASSERT_EQ(w.base + w.next, s.end + 1);
                    at = s.end + 1;
                }
            }
        }
    } else {
        GTEST_SKIP() << "this build does not walk chunks";
    }
}

TEST(Scanners, AChunkWalkTakesTheLinesThatLineFinds)
{
    expect_chunk_walks_like_line<vector_scanner>();
}

} // namespace
