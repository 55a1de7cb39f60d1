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

// The entry that an index holds for a line or run a scanner found.
line_entry entry_of(const line_scan& s)
{
    if (s.empty_lines > 1)
        return line_entry{run_of_empty_lines, static_cast<std::uint32_t>(s.end), static_cast<std::uint32_t>(s.empty_lines)};
    if (s.empty_lines == 1)
        return line_entry{static_cast<std::uint32_t>(s.end), static_cast<std::uint32_t>(s.end), 0};
    return line_entry{static_cast<std::uint32_t>(s.text), static_cast<std::uint32_t>(s.end),
                      static_cast<std::uint32_t>(s.level)};
}

// The scanners built into this program.
std::vector<scanner_kind> built_scanners()
{
    std::vector<scanner_kind> kinds{scanner_kind::scalar};
    if (vector_scanner_built())
        kinds.push_back(scanner_kind::vector);
    return kinds;
}

// Indexes buf[0, len) of a block of block_size bytes with room for
// capacity entries.
std::vector<line_entry> index_of(scanner_kind kind, const std::vector<unsigned char>& buf, std::size_t len,
                                 std::size_t block_size, std::size_t capacity, line_index& index)
{
    std::vector<line_entry> entries(capacity);
    index = line_index{entries.data(), capacity, kind, 0, 0, 0};
    index_lines(index, buf.data(), len, block_size);
    entries.resize(index.count);
    return entries;
}

// An index holds, from the line after the first CR on, the lines that a
// scanner finds one after another, as many as it has room for, and counts
// as short those that end at least 128 bytes before the end of the block.
TEST(LineIndex, HoldsTheLinesAScannerFindsInTurn)
{
    for (scanner_kind kind : built_scanners()) {
        for (std::uint32_t seed = 1; seed <= 200; seed++) {
            const std::vector<unsigned char> buf = random_lines(160 + seed % 50, seed);
            const std::size_t len = buf.size() - seed % 7;
            const std::size_t block_size = buf.size() + seed % 3 * 40;
            SCOPED_TRACE(describe(buf, 0, len) + " block " + std::to_string(block_size));
            std::vector<line_entry> expected;
            std::size_t expected_short = 0;
            std::size_t first = 0;
            while (first < len && buf[first] != '\r')
                first++;
            first = first < len ? first + 1 : len;
            line_scan s;
            for (std::size_t pos = first; scan_line(kind, buf.data(), pos, len, s); pos = s.end + 1) {
                expected.push_back(entry_of(s));
                if (block_size >= 128 && s.end <= block_size - 128)
                    expected_short = expected.size();
            }
            for (std::size_t capacity : {expected.size() + 1, std::size_t{3}, std::size_t{1}}) {
                line_index index;
                const std::vector<line_entry> got = index_of(kind, buf, len, block_size, capacity, index);
                const std::size_t want = capacity < expected.size() ? capacity : expected.size();
                ASSERT_EQ(index.first, first);
                ASSERT_EQ(got.size(), want) << "room for " << capacity;
                for (std::size_t i = 0; i < want; i++) {
                    ASSERT_EQ(got[i].text, expected[i].text) << "entry " << i;
                    ASSERT_EQ(got[i].end, expected[i].end) << "entry " << i;
                    ASSERT_EQ(got[i].level, expected[i].level) << "entry " << i;
                }
                ASSERT_EQ(index.short_count, expected_short < want ? expected_short : want) << "room for " << capacity;
            }
        }
    }
}

// Short lines are indexed throughout a block; lines that average more than
// sixteen bytes are given up after the first 64, and the whole index with
// them.
TEST(LineIndex, IsGivenUpForLongLines)
{
    struct shape {
        const char* line;
        std::size_t lines;
        bool indexed;
    };
    const shape shapes[] = {
        {"  ab\r\n", 2000, true},
        {"\r\n", 10, true},
        {"exactly sixteen\r", 200, true},
        {"seventeen bytes!\r", 200, false},
        {"   a line of a typical length, some forty bytes\r\n", 200, false},
    };
    for (scanner_kind kind : built_scanners()) {
        for (const shape& sh : shapes) {
            std::string text = "\r";
            for (std::size_t i = 0; i < sh.lines; i++)
                text += sh.line;
            const std::vector<unsigned char> buf(text.begin(), text.end());
            line_index index;
            index_of(kind, buf, buf.size(), buf.size(), sh.lines + 1, index);
            const std::size_t lines = std::string(sh.line) == "\r\n" ? 1 : sh.lines;
            EXPECT_EQ(index.count, sh.indexed ? lines : 0) << sh.line;
        }
    }
}

} // namespace
