// Tests of the converter on in-memory streams: the bytes of the converted
// file, the transcript on stdout and the result, also when a write or a read
// fails part way.
#include "convert.h"
#include "limited_sink.h"
#include "outline_cases.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

namespace {

using namespace qstcvt_test;

// An input stream over a string that fails every read once fail_at bytes
// have been delivered.
struct source {
    const std::string* data;
    std::size_t pos;
    std::size_t fail_at;
};

ssize_t source_read(void* cookie, char* buf, std::size_t size)
{
    source* s = static_cast<source*>(cookie);
    if (s->pos >= s->fail_at && s->pos < s->data->size())
        return -1;
    std::size_t n = std::min({size, s->data->size() - s->pos, s->fail_at - s->pos});
    std::memcpy(buf, s->data->data() + s->pos, n);
    s->pos += n;
    return static_cast<ssize_t>(n);
}

// A test name made of the words of a case's note.
template <typename Case>
std::string note_name(const testing::TestParamInfo<Case>& info)
{
    std::string name;
    bool upper = true;
    for (const char* p = info.param.note; *p; p++) {
        char c = *p;
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            upper = true;
            continue;
        }
        name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return name;
}

struct conversion {
    int result;
    std::string file;
    std::string transcript;
};

constexpr std::size_t no_limit = SIZE_MAX;

// Runs one conversion of input from the converter's start state, with the
// converted file going to a sink that takes at most write_limit bytes and
// reads failing after read_fail_at bytes. The transcript is what reached
// stdout during the conversion.
conversion convert(const std::string& input, std::size_t write_limit = no_limit,
                   std::size_t read_fail_at = no_limit)
{
    source src{&input, 0, read_fail_at};
    sink out{std::string(), write_limit};
    in_stream = fopencookie(&src, "rb", cookie_io_functions_t{source_read, nullptr, nullptr, nullptr});
    out_stream = fopencookie(&out, "wb", cookie_io_functions_t{nullptr, sink_write, nullptr, nullptr});

    std::fflush(stdout);
    std::FILE* capture = std::tmpfile();
    int saved_stdout = dup(1);
    dup2(fileno(capture), 1);
    std::clearerr(stdout);

    convert_reset();
    conversion c;
    c.result = convert_file();

    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    std::fclose(in_stream);
    std::fclose(out_stream);

    std::rewind(capture);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, capture)) > 0)
        c.transcript.append(buf, n);
    std::fclose(capture);
    c.file = out.data;
    return c;
}

class ConvertTable : public testing::TestWithParam<table_case> {};

TEST_P(ConvertTable, FileBytesAndTranscript)
{
    const table_case& tc = GetParam();
    conversion c = convert(tc.input);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(escaped(c.file), escaped(tc.file));
    EXPECT_EQ(escaped(c.transcript), escaped(tc.transcript));
}

// Every cut-off point of the converted file: the result is -1, the file
// holds exactly the bytes that were taken, and the transcript never shows
// more than the full one.
TEST_P(ConvertTable, EveryWriteLimitLeavesAnExactPrefix)
{
    const table_case& tc = GetParam();
    for (std::size_t limit = 0; limit < tc.file.size(); limit++) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        conversion c = convert(tc.input, limit);
        EXPECT_EQ(c.result, -1);
        EXPECT_EQ(escaped(c.file), escaped(tc.file.substr(0, limit)));
        EXPECT_EQ(escaped(c.transcript), escaped(tc.transcript.substr(0, c.transcript.size())));
    }
}

INSTANTIATE_TEST_SUITE_P(Outlines, ConvertTable, testing::ValuesIn(table), note_name<table_case>);

struct failure_case {
    const char* note;
    std::string input;
    std::size_t write_limit;
    std::string file;
    std::string transcript;
};

// The transcript on a failed write shows what the written bytes stand for:
// a directive or a line end only when it was written whole, text bytes one
// by one.
const failure_case failures[] = {
    {"nothing written", "A\r\n", 0, "", ""},
    {"the header cut short", "A\r\n", 5, ".Head", ""},
    {"every write after the header fails", "A\r\n", 8, ".Head 0 ", ".Head 0\n"},
    {"the directive fails", "A\r\n B\r\n", 11, ".Head 0 A\r\n", ".Head 0\nA\n"},
    {"the directive cut short", "A\r\n B\r\n", 14, ".Head 0 A\r\n.HE", ".Head 0\nA\n"},
    {"text cut short", "ABCD\r\n", 10, ".Head 0 AB", ".Head 0\nAB"},
    {"a line end cut after its TAB", "A\rB\rC", 13, ".Head 0 A\r\nB\t", ".Head 0\nA\nB"},
    {"a line end cut after its CR", "A\rB\rC", 10, ".Head 0 A\r", ".Head 0\nA"},
    {"the final line end fails", "A", 9, ".Head 0 A", ".Head 0\nA"},
    {"the final line end cut short", "A", 10, ".Head 0 A\r", ".Head 0\nA"},
};

void PrintTo(const failure_case& fc, std::ostream* os)
{
    *os << fc.note << ": " << escaped(fc.input) << " with " << fc.write_limit << " bytes taken";
}

class ConvertFailure : public testing::TestWithParam<failure_case> {};

TEST_P(ConvertFailure, PartialFileAndTranscript)
{
    const failure_case& fc = GetParam();
    conversion c = convert(fc.input, fc.write_limit);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(escaped(c.file), escaped(fc.file));
    EXPECT_EQ(escaped(c.transcript), escaped(fc.transcript));
}

INSTANTIATE_TEST_SUITE_P(Writes, ConvertFailure, testing::ValuesIn(failures), note_name<failure_case>);

TEST(ConvertRead, AFailedReadFailsTheConversion)
{
    conversion c = convert("A\r\nB\r\n", no_limit, 3);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(escaped(c.file), escaped(".Head 0 A"));
    EXPECT_EQ(escaped(c.transcript), escaped(".Head 0\nA"));
}

TEST(ConvertRead, AFailedReadInsideARunOfSpacesWritesNoDirective)
{
    conversion c = convert("A\r\n     B\r\n", no_limit, 6);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(escaped(c.file), escaped(".Head 0 A\r\n"));
}

TEST(ConvertRead, AFailedReadAfterLongTextKeepsWhatWasConverted)
{
    std::string text(200000, 'x');
    conversion c = convert(text + "\r\nmore", no_limit, text.size());
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.file, ".Head 0 " + text);
    EXPECT_EQ(c.transcript, ".Head 0\n" + text);
}

TEST(ConvertLevels, CountsBeyondSixteenBits)
{
    for (std::size_t n : {32767u, 32768u, 40000u, 65536u, 200000u}) {
        SCOPED_TRACE(n);
        std::string directive = ".HEAD " + std::to_string(n) + " ";
        conversion c = convert(std::string(n, ' ') + "X\r\n");
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.file, ".Head 0 " + directive + "X\r\n");
        EXPECT_EQ(c.transcript, ".Head 0\n" + directive + "X");
    }
}

// The converter reads in blocks of 64 KiB. Each sequence here is placed so
// that the block boundary falls at each of its first bytes in turn, after a
// first line of plain text that fills the block up to it.
struct boundary_case {
    const char* note;
    std::string tail;
    std::string file_tail;
    std::string transcript_tail;
};

const boundary_case boundaries[] = {
    {"a CR LF line end", "\r\nB\r\n", "\r\nB\r\n", "\nB"},
    {"a run of spaces", "\r\n     B\r\n", "\r\n.HEAD 5 B\r\n", "\n.HEAD 5 B"},
    {"a run of LFs", "\r\n\n\n\n\nB", "\r\nB\r\n", "\nB"},
    {"LFs up to the end of the input", "\r\n\n\n\n", "\r\n", ""},
    {"a TAB line end", "\rB\rC\r", "\r\nB\t\r\nC\t\r\n\r\n", "\nB\nC\n"},
};

TEST(ConvertBuffers, SequencesAcrossABlockBoundary)
{
    constexpr std::size_t block = 64 * 1024;
    for (const boundary_case& bc : boundaries) {
        for (std::size_t pad = block - 8; pad <= block + 2; pad++) {
            SCOPED_TRACE(std::string(bc.note) + ", first line of " + std::to_string(pad));
            std::string first(pad, 'p');
            conversion c = convert(first + bc.tail);
            EXPECT_EQ(c.result, 0);
            EXPECT_EQ(escaped(c.file), escaped(".Head 0 " + first + bc.file_tail));
            EXPECT_EQ(escaped(c.transcript), escaped(".Head 0\n" + first + bc.transcript_tail));
        }
    }
}

TEST(ConvertBuffers, ALineLongerThanEveryBuffer)
{
    std::string text;
    for (std::size_t i = 0; i < 300000; i++)
        text += static_cast<char>(i % 251 == 13 ? 'x' : i % 251);
    conversion c = convert("  " + text + "\r\nend");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.file, ".Head 0 .HEAD 2 " + text + "\r\nend\r\n");
    EXPECT_EQ(c.transcript, ".Head 0\n.HEAD 2 " + text + "\nend");
}

TEST(ConvertBuffers, ManyShortLines)
{
    std::string input;
    std::string file = ".Head 0 .HEAD 1 a";
    std::string transcript = ".Head 0\n.HEAD 1 a";
    for (int i = 0; i < 20000; i++) {
        input += " a\r";
        if (i > 0) {
            file += "\r\n.HEAD 1 a";
            transcript += "\n.HEAD 1 a";
        }
    }
    file += "\r\n\r\n";
    transcript += "\n";
    conversion c = convert(input);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.file, file);
    EXPECT_EQ(c.transcript, transcript);
}

TEST(ConvertBuffers, AWriteFailureInTheMiddleOfALongRun)
{
    std::string text(200000, 't');
    for (std::size_t limit : {std::size_t{65535}, std::size_t{65536}, std::size_t{100000}}) {
        SCOPED_TRACE(limit);
        conversion c = convert(text + "\r\n", limit);
        EXPECT_EQ(c.result, -1);
        EXPECT_EQ(c.file, (".Head 0 " + text).substr(0, limit));
        EXPECT_EQ(c.transcript, ".Head 0\n" + text.substr(0, limit - 8));
    }
}

// Short lines fill many windows; a limit on either side of a window's end
// still leaves an exact prefix and a transcript that stops with it.
TEST(ConvertBuffers, WriteLimitsAroundAWindowBoundary)
{
    std::string input;
    for (int i = 0; i < 30000; i++)
        input += (i % 3 == 0) ? "  ab\r\n" : "cd\r\n";
    conversion full = convert(input);
    ASSERT_EQ(full.result, 0);
    for (std::size_t limit = 65530; limit <= 65542; limit++) {
        SCOPED_TRACE(limit);
        conversion c = convert(input, limit);
        EXPECT_EQ(c.result, -1);
        EXPECT_EQ(escaped(c.file), escaped(full.file.substr(0, limit)));
        ASSERT_LE(c.transcript.size(), full.transcript.size());
        EXPECT_EQ(c.transcript, full.transcript.substr(0, c.transcript.size()));
    }
}

} // namespace
