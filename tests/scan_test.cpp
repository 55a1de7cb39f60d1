// The line scanners against a plain account of a line and against each
// other: on blocks of CR, LF, spaces and text in random runs, ended by the
// sentinel CR and followed by slack of garbage, every procedure of the
// scanner contract must give the same answer at every offset and for every
// block length.
#include "convert.h"
#include "scan_sse2.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A buffer of `size` bytes made of short runs of CR, LF, CR LF, spaces and
// text bytes, so that every kind of line, and runs that reach past sixteen
// and 32 bytes, turn up often.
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

// The first len bytes of buf as a block: the sentinel CR after them, and
// slack of bytes that a scanner must never take for input.
std::vector<unsigned char> block_of(const std::vector<unsigned char>& buf, std::size_t len)
{
    std::vector<unsigned char> block(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
    block.push_back('\r');
    for (std::size_t i = 1; i < block_slack; i++)
        block.push_back(i % 3 == 0 ? ' ' : i % 3 == 1 ? '\n' : '\r');
    return block;
}

std::string describe(const std::vector<unsigned char>& block, std::size_t pos, std::size_t len)
{
    std::string s = "at " + std::to_string(pos) + " of " + std::to_string(len) + ": ";
    for (std::size_t i = pos; i < len && i < pos + 48; i++) {
        unsigned char c = block[i];
        s += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, static_cast<char>(c));
    }
    return s;
}

// The shape of the line at pos, found byte by byte.
struct plain_shape {
    std::size_t level;
    std::size_t text;
    std::size_t cr;
};

plain_shape plain_line(const std::vector<unsigned char>& block, std::size_t pos)
{
    std::size_t at = pos;
    while (block[at] == '\n')
        at++;
    std::size_t text = at;
    while (block[text] == ' ')
        text++;
    std::size_t cr = text;
    while (block[cr] != '\r')
        cr++;
    return plain_shape{text - at, text, cr};
}

// Whether an LF in block[pos, len) follows neither a CR nor an LF, with
// `before` the byte before pos.
bool plain_text_lf(const std::vector<unsigned char>& block, std::size_t pos, std::size_t len, unsigned char before)
{
    for (std::size_t i = pos; i < len; i++) {
        if (block[i] == '\n' && before != '\r' && before != '\n')
            return true;
        before = block[i];
    }
    return false;
}

// Checks every procedure of scanner S at every offset of blocks of every
// length cut from random buffers.
template <typename S>
void expect_scanner_keeps_the_contract()
{
    for (std::uint32_t seed = 1; seed <= 30; seed++) {
        const std::vector<unsigned char> buf = random_lines(200, seed);
        for (std::size_t len = 0; len <= buf.size(); len++) {
            const std::vector<unsigned char> block = block_of(buf, len);
            const unsigned char* b = block.data();
            const unsigned char* end = b + len;
            for (std::size_t pos = 0; pos <= len; pos++) {
                SCOPED_TRACE(describe(block, pos, len));
                const plain_shape want = plain_line(block, pos);
                const line_shape got = S::line(b + pos, end);
                ASSERT_EQ(got.level, want.level);
                ASSERT_EQ(got.text - b, static_cast<std::ptrdiff_t>(want.text));
                ASSERT_EQ(got.cr - b, static_cast<std::ptrdiff_t>(want.cr));
                ASSERT_EQ(S::cr(b + pos, end) - b, static_cast<std::ptrdiff_t>(plain_line(block, want.text).cr));
                std::size_t spaces = 0;
                while (block[pos + spaces] == ' ')
                    spaces++;
                ASSERT_EQ(S::spaces(b + pos), spaces);
                for (unsigned char before : {static_cast<unsigned char>('\r'), static_cast<unsigned char>('x')})
                    ASSERT_EQ(S::text_lf(b + pos, end, before), plain_text_lf(block, pos, len, before));
                if (pos < len && block[pos] == '\r') {
                    std::size_t crs = 0;
                    std::size_t after = pos;
                    for (std::size_t i = pos; i < len && (block[i] == '\r' || block[i] == '\n'); i++) {
                        if (block[i] == '\r') {
                            crs++;
                            after = i + 1;
                        }
                    }
                    const unsigned char* got_after = nullptr;
                    ASSERT_EQ(S::empty_lines(b + pos, end, got_after), crs);
                    ASSERT_EQ(got_after - b, static_cast<std::ptrdiff_t>(after));
                }
            }
        }
    }
}

TEST(Scanners, ThePortableScannerKeepsTheContract)
{
    expect_scanner_keeps_the_contract<scalar_scanner>();
}

TEST(Scanners, TheVectorScannerKeepsTheContract)
{
    if (!QSTCVT_VECTOR_SCANNER)
        GTEST_SKIP() << "this build has no vector scanner";
    expect_scanner_keeps_the_contract<vector_scanner>();
}

// Lines far longer than the loads a scanner makes at their start, with the
// CR at every distance: the search beyond those loads finds it too.
TEST(Scanners, FindACrAtAnyDistance)
{
    for (std::size_t distance = 0; distance < 300; distance++) {
        for (std::size_t spaces : {std::size_t{0}, std::size_t{5}, std::size_t{31}, std::size_t{40}}) {
            std::vector<unsigned char> buf(spaces, ' ');
            buf.push_back('t');
            buf.insert(buf.end(), distance, 'x');
            buf.push_back('\r');
            buf.insert(buf.end(), 20, 'y');
            const std::vector<unsigned char> block = block_of(buf, buf.size());
            const unsigned char* end = block.data() + buf.size();
            SCOPED_TRACE(std::to_string(spaces) + " spaces, CR after " + std::to_string(distance));
            for (const line_shape s : {scalar_scanner::line(block.data(), end), vector_scanner::line(block.data(), end)}) {
                EXPECT_EQ(s.level, spaces);
                EXPECT_EQ(s.cr - block.data(), static_cast<std::ptrdiff_t>(spaces + 1 + distance));
            }
        }
    }
}

} // namespace
