// Tests of the converter on memory streams: the bytes of the converted file,
// the transcript and the result, also when a write or a read fails part way.
// Every test runs with each buffer layout below and with each line scanner.
#include "convert.h"
#include "memory_streams.h"
#include "outline_cases.h"
#include "outline_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

namespace {

using namespace qstcvt_test;

constexpr std::size_t no_limit = SIZE_MAX;

// The program's own layout, for a file and for a pipe (which it does not
// read ahead), a DOS-sized one, and tiny ones in which every short input
// crosses block, window and record limits, each with both scanners, and
// with the background reads and writes in every combination.
// The vector scanner walks lines a chunk at a time only where a window has
// room for many lines: in the program's own layout, and in one of small
// blocks, so that chunk walks meet block ends often.
const layout layouts[] = {
    {"Hosted", 256 * 1024, 256 * 1024, 128 * 1024, true, true, scanner_kind::vector},
    {"HostedScalar", 256 * 1024, 256 * 1024, 128 * 1024, true, true, scanner_kind::scalar},
    {"HostedPipe", 256 * 1024, 256 * 1024, 128 * 1024, true, false, scanner_kind::vector},
    {"Dos", 4096, 4096, 512, false, false, scanner_kind::vector},
    {"DosScalar", 4096, 4096, 512, false, false, scanner_kind::scalar},
    {"Tiny", 1, 64, 8, false, false, scanner_kind::vector},
    {"TinyScalar", 1, 64, 8, false, false, scanner_kind::scalar},
    {"TinyBackground", 3, 64, 8, true, true, scanner_kind::vector},
    {"SmallBackgroundScalar", 17, 100, 16, true, false, scanner_kind::scalar},
    {"SmallReadAhead", 5, 64, 8, false, true, scanner_kind::vector},
    {"SmallReadAheadScalar", 130, 64, 8, false, true, scanner_kind::scalar},
    {"ChunkWalkReadAhead", 300, 16 * 1024, 512, true, true, scanner_kind::vector},
};

using conversion = memory_conversion;

// Runs one conversion of input in layout l, with the converted file going
// to a sink that takes at most write_limit bytes and reads failing once
// read_fail_at bytes have been delivered.
conversion convert(const layout& l, const std::string& input, std::size_t write_limit = no_limit,
                   std::size_t read_fail_at = no_limit)
{
    conversion r = convert_in_memory(l, input, write_limit, read_fail_at);
    EXPECT_FALSE(r.write_left_unfinished) << "a background write was never finished";
    EXPECT_FALSE(r.read_left_unfinished) << "a read ahead was never finished";
    EXPECT_FALSE(r.empty_write) << "a sink was given a write of no bytes";
    return r;
}

// Lines long enough that every scanner takes them whole from the block,
// placed before a case so that the case's lines come through the same path.
std::string long_lines()
{
    std::string lines;
    for (int i = 0; i < 12; i++)
        lines += std::string(i % 3 == 0 ? 2 : 0, ' ') + std::string(70 + i, static_cast<char>('a' + i)) + "\r\n";
    return lines;
}

// Lines of a few bytes each, placed around a case so that its lines are
// found among them, where the vector scanner takes such lines a chunk at a
// time.
std::string short_lines(char letter)
{
    std::string lines;
    for (int i = 0; i < 40; i++)
        lines += std::string(static_cast<std::size_t>(i % 3), ' ') + std::string(static_cast<std::size_t>(1 + i % 4), letter) +
                 "\r\n";
    return lines;
}

class ConvertTable : public testing::TestWithParam<std::tuple<table_case, layout>> {};

TEST_P(ConvertTable, FileBytesAndTranscript)
{
    const table_case& tc = std::get<0>(GetParam());
    conversion c = convert(std::get<1>(GetParam()), tc.input);
    EXPECT_EQ(c.result, convert_result::done);
    EXPECT_EQ(escaped(c.file), escaped(tc.file));
    EXPECT_EQ(escaped(c.transcript), escaped(tc.transcript));
    EXPECT_EQ(c.one_line_with_lf, outline_model::one_line_with_lf(tc.input));
}

// The same case after a run of long lines, so that its lines are found in
// the middle of a block rather than at the start of the input. What it must
// give there comes from the line-by-line model, which must give the table's
// own bytes for the case alone.
TEST_P(ConvertTable, AfterLongLines)
{
    const table_case& tc = std::get<0>(GetParam());
    const outline_model::conversion alone = outline_model::convert(tc.input);
    ASSERT_EQ(escaped(alone.file), escaped(tc.file));
    ASSERT_EQ(escaped(alone.transcript), escaped(tc.transcript));

    const std::string input = long_lines() + tc.input;
    const outline_model::conversion expected = outline_model::convert(input);
    conversion c = convert(std::get<1>(GetParam()), input);
    EXPECT_EQ(c.result, convert_result::done);
    EXPECT_TRUE(same_bytes(c.file, expected.file));
    EXPECT_TRUE(same_bytes(c.transcript, expected.transcript));
}

// The same case among short lines, before and after it; what it must give
// there comes from the line-by-line model.
TEST_P(ConvertTable, AmongShortLines)
{
    const table_case& tc = std::get<0>(GetParam());
    const std::string input = short_lines('s') + tc.input + short_lines('t');
    const outline_model::conversion expected = outline_model::convert(input);
    conversion c = convert(std::get<1>(GetParam()), input);
    EXPECT_EQ(c.result, convert_result::done);
    EXPECT_TRUE(same_bytes(c.file, expected.file));
    EXPECT_TRUE(same_bytes(c.transcript, expected.transcript));
}

// Every cut-off point of the converted file: the result is write_failed, the
// file holds exactly the bytes that were taken, and the transcript shows
// exactly what they stand for.
TEST_P(ConvertTable, EveryWriteLimitLeavesAnExactPrefix)
{
    const table_case& tc = std::get<0>(GetParam());
    const outline_model::conversion expected = outline_model::convert(tc.input);
    for (std::size_t limit = 0; limit < tc.file.size(); limit++) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        conversion c = convert(std::get<1>(GetParam()), tc.input, limit);
        EXPECT_EQ(c.result, convert_result::write_failed);
        EXPECT_EQ(escaped(c.file), escaped(tc.file.substr(0, limit)));
        EXPECT_EQ(escaped(c.transcript),
                  escaped(tc.transcript.substr(0, outline_model::transcript_size_at(expected, limit))));
    }
}

template <typename Case>
std::string case_and_layout_name(const testing::TestParamInfo<std::tuple<Case, layout>>& info)
{
    return name_of_note(std::get<0>(info.param).note) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Outlines, ConvertTable, testing::Combine(testing::ValuesIn(table), testing::ValuesIn(layouts)),
                         case_and_layout_name<table_case>);

// A conversion cut short: the file takes at most write_limit bytes, and
// reads fail once read_fail_at input bytes have come in.
struct failure_case {
    const char* note;
    std::string input;
    std::size_t write_limit;
    std::string file;
    std::string transcript;
    std::size_t read_fail_at = no_limit;
    convert_result result = convert_result::write_failed;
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
    {"a run of empty lines cut inside a line end", "A\r\nB\r\n\r\n\r\n\r\n", 19, ".Head 0 A\r\nB\t\r\n\t\r\n\t",
     ".Head 0\nA\nB\n\n"},
    // On a failed read the file keeps what came before, with no final line
    // end.
    {"a read fails", "A\r\nB\r\n", no_limit, ".Head 0 A", ".Head 0\nA", 3, convert_result::read_failed},
    {"a read fails inside a run of spaces", "A\r\n     B\r\n", no_limit, ".Head 0 A\r\n", ".Head 0\nA\n", 6,
     convert_result::read_failed},
    {"a read fails right after a CR", "A\r\nB\rC", no_limit, ".Head 0 A\r\nB", ".Head 0\nA\nB", 5,
     convert_result::read_failed},
};

void PrintTo(const failure_case& fc, std::ostream* os)
{
    *os << fc.note << ": " << escaped(fc.input) << " with " << fc.write_limit << " bytes taken, reads failing after "
        << fc.read_fail_at;
}

class ConvertFailure : public testing::TestWithParam<std::tuple<failure_case, layout>> {};

TEST_P(ConvertFailure, PartialFileAndTranscript)
{
    const failure_case& fc = std::get<0>(GetParam());
    conversion c = convert(std::get<1>(GetParam()), fc.input, fc.write_limit, fc.read_fail_at);
    EXPECT_EQ(c.result, fc.result);
    EXPECT_EQ(escaped(c.file), escaped(fc.file));
    EXPECT_EQ(escaped(c.transcript), escaped(fc.transcript));
}

INSTANTIATE_TEST_SUITE_P(Failures, ConvertFailure,
                         testing::Combine(testing::ValuesIn(failures), testing::ValuesIn(layouts)),
                         case_and_layout_name<failure_case>);

class ConvertLayout : public testing::TestWithParam<layout> {};

std::string layout_name(const testing::TestParamInfo<layout>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConvertLayout, testing::ValuesIn(layouts), layout_name);

TEST_P(ConvertLayout, AFailedReadAfterLongTextKeepsWhatWasConverted)
{
    std::string text(200000, 'x');
    conversion c = convert(GetParam(), text + "\r\nmore", no_limit, text.size());
    EXPECT_EQ(c.result, convert_result::read_failed);
    EXPECT_TRUE(same_bytes(c.file, ".Head 0 " + text));
    EXPECT_TRUE(same_bytes(c.transcript, ".Head 0\n" + text));
}

TEST_P(ConvertLayout, ReadAndWriteFailuresAreToldApart)
{
    EXPECT_EQ(convert(GetParam(), " A\r\nB", no_limit, 2).result, convert_result::read_failed);
    EXPECT_EQ(convert(GetParam(), " A\r\nB", 3).result, convert_result::write_failed);
    EXPECT_EQ(convert(GetParam(), " A\r\nB").result, convert_result::done);
}

TEST_P(ConvertLayout, LevelsCountBeyondSixteenBits)
{
    for (std::size_t n : {9u, 10u, 99u, 100u, 32767u, 32768u, 40000u, 65536u, 70000u, 200000u}) {
        SCOPED_TRACE(n);
        std::string directive = ".HEAD " + std::to_string(n) + " ";
        conversion c = convert(GetParam(), "A\r\n" + std::string(n, ' ') + "X\r\n");
        EXPECT_EQ(c.result, convert_result::done);
        EXPECT_EQ(c.file, ".Head 0 A\r\n" + directive + "X\r\n");
        EXPECT_EQ(c.transcript, ".Head 0\nA\n" + directive + "X");
    }
}

// Each sequence here is placed so that the end of the input block falls at
// each of its first bytes in turn, after a first line of plain text that
// fills the block up to it.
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
    {"a run of empty lines", "\r\nB\r\n\r\n\r\r\n", "\r\nB\t\r\n\t\r\n\t\r\n\r\n", "\nB\n\n\n"},
};

TEST_P(ConvertLayout, SequencesAcrossABlockBoundary)
{
    const std::size_t block = GetParam().in_size;
    for (const boundary_case& bc : boundaries) {
        for (std::size_t pad = block > 8 ? block - 8 : 1; pad <= block + 2; pad++) {
            SCOPED_TRACE(std::string(bc.note) + ", first line of " + std::to_string(pad));
            std::string first(pad, 'p');
            conversion c = convert(GetParam(), first + bc.tail);
            EXPECT_EQ(c.result, convert_result::done);
            EXPECT_TRUE(same_bytes(c.file, ".Head 0 " + first + bc.file_tail));
            EXPECT_TRUE(same_bytes(c.transcript, ".Head 0\n" + first + bc.transcript_tail));
        }
    }
}

// Whether an input with no CR held an LF as text is told wherever the LF
// falls against the ends of blocks, and a CR after any number of blocks
// cancels it; LFs where the line begins are no text.
TEST_P(ConvertLayout, AnLFAsTextInAnInputWithNoCRIsToldInEveryBlock)
{
    const std::size_t block = GetParam().in_size;
    for (std::size_t at : {std::size_t{1}, block - 1, block, block + 1, 3 * block + 2, std::size_t{70000}}) {
        SCOPED_TRACE(at);
        const std::string text = std::string(at, 'a') + "\n" + std::string(2 * block + 5, 'b');
        for (const std::string& input :
             {text, std::string(at, '\n') + text, text + "\r", text + "\rmore", std::string(at, '\n') + "x",
              std::string(at, ' ') + "\n" + std::string(block, 'c')}) {
            conversion c = convert(GetParam(), input);
            EXPECT_EQ(c.result, convert_result::done);
            EXPECT_EQ(c.one_line_with_lf, outline_model::one_line_with_lf(input)) << escaped(input.substr(0, 40));
        }
    }
}

TEST_P(ConvertLayout, ALineLongerThanEveryBuffer)
{
    std::string text;
    for (std::size_t i = 0; i < 300000; i++)
        text += static_cast<char>(i % 251 == 13 ? 'x' : i % 251);
    conversion c = convert(GetParam(), "  " + text + "\r\nend");
    EXPECT_EQ(c.result, convert_result::done);
    EXPECT_TRUE(same_bytes(c.file, ".Head 0 .HEAD 2 " + text + "\r\nend\r\n"));
    EXPECT_TRUE(same_bytes(c.transcript, ".Head 0\n.HEAD 2 " + text + "\nend"));
}

TEST_P(ConvertLayout, ManyShortLines)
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
    conversion c = convert(GetParam(), input);
    EXPECT_EQ(c.result, convert_result::done);
    EXPECT_TRUE(same_bytes(c.file, file));
    EXPECT_TRUE(same_bytes(c.transcript, transcript));
}

// Runs of empty lines, with each kind of line end, after a plain first
// line, at the start of the input and after a heading.
TEST_P(ConvertLayout, ManyEmptyLines)
{
    const std::size_t n = 100000;
    auto repeat = [](const char* s, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; i++)
            out += s;
        return out;
    };
    struct run_case {
        std::string input;
        std::string file;
        std::string transcript;
    };
    const run_case runs[] = {
        {"A\r\n" + repeat("\r\n", n) + "B", ".Head 0 A\r\n" + repeat("\t\r\n", n) + "B\r\n",
         ".Head 0\nA" + std::string(n + 1, '\n') + "B"},
        {"A\r" + repeat("\r", n) + "B", ".Head 0 A\r\n" + repeat("\t\r\n", n) + "B\r\n",
         ".Head 0\nA" + std::string(n + 1, '\n') + "B"},
        {"A\r\n" + repeat("\r\n\n\n", n) + "B", ".Head 0 A\r\n" + repeat("\t\r\n", n) + "B\r\n",
         ".Head 0\nA" + std::string(n + 1, '\n') + "B"},
        {repeat("\r", n) + "B", ".Head 0 \r\n" + repeat("\t\r\n", n - 1) + "B\r\n",
         ".Head 0" + std::string(n + 1, '\n') + "B"},
        {" H\r\n" + repeat("\r\n", n) + " B", ".Head 0 .HEAD 1 H\r\n" + repeat("\t\r\n", n - 1) + "\r\n.HEAD 1 B\r\n",
         ".Head 0\n.HEAD 1 H" + std::string(n + 1, '\n') + ".HEAD 1 B"},
    };
    for (const run_case& rc : runs) {
        SCOPED_TRACE(escaped(rc.input.substr(0, 12)));
        conversion c = convert(GetParam(), rc.input);
        EXPECT_EQ(c.result, convert_result::done);
        EXPECT_TRUE(same_bytes(c.file, rc.file));
        EXPECT_TRUE(same_bytes(c.transcript, rc.transcript));
    }
}

TEST_P(ConvertLayout, AWriteFailureInTheMiddleOfALongRun)
{
    std::string text(600000, 't');
    for (std::size_t limit : {65535u, 65536u, 100000u, 262143u, 262144u, 262145u, 524296u}) {
        SCOPED_TRACE(limit);
        conversion c = convert(GetParam(), text + "\r\n", limit);
        EXPECT_EQ(c.result, convert_result::write_failed);
        EXPECT_TRUE(same_bytes(c.file, (".Head 0 " + text).substr(0, limit)));
        EXPECT_TRUE(same_bytes(c.transcript, ".Head 0\n" + text.substr(0, limit - 8)));
    }
}

// Converts input in layout l into a file that takes only `limit` bytes of
// the `expected` conversion: the write fails, the file holds exactly the
// first bytes, and the transcript shows exactly what they stand for.
void expect_exact_cut(const layout& l, const std::string& input, const outline_model::conversion& expected,
                      std::size_t limit)
{
    SCOPED_TRACE(limit);
    conversion c = convert(l, input, limit);
    EXPECT_EQ(c.result, convert_result::write_failed);
    EXPECT_TRUE(same_bytes(c.file, expected.file.substr(0, limit)));
    EXPECT_TRUE(same_bytes(c.transcript, expected.transcript.substr(0, outline_model::transcript_size_at(expected, limit))));
}

// A line longer than a quarter of every layout's block goes to the file from
// the block once the lines before it are written, which may be under way in
// the background. Cut on either side of where its text begins and ends, and
// in its middle, the file is an exact prefix and the transcript shows
// exactly what it holds.
TEST_P(ConvertLayout, WriteLimitsAroundALongLineAfterShortOnes)
{
    std::string before;
    for (int i = 0; i < 150000; i++)
        before += i % 3 == 0 ? " ab\r\n" : "cd\r\n";
    const std::string text(300001, 'L');
    const std::string input = before + text + "\r\n  after\r\n";
    const outline_model::conversion expected = outline_model::convert(input);
    conversion full = convert(GetParam(), input);
    ASSERT_EQ(full.result, convert_result::done);
    ASSERT_TRUE(same_bytes(full.file, expected.file));
    ASSERT_TRUE(same_bytes(full.transcript, expected.transcript));
    const std::size_t text_at = expected.file.find('L');
    ASSERT_NE(text_at, std::string::npos);
    const std::size_t text_end = text_at + text.size();
    for (std::size_t limit : {text_at - 3, text_at - 1, text_at, text_at + 1, text_at + 150000, text_end - 1, text_end,
                              text_end + 1, expected.file.size() - 1})
        expect_exact_cut(GetParam(), input, expected, limit);
}

// Outlines of every kind of line, cut at limits on either side of the
// layout's window ends: the file is an exact prefix and the transcript
// shows exactly what it holds.
TEST_P(ConvertLayout, WriteLimitsAroundWindowEnds)
{
    std::string input;
    for (int i = 0; i < 120000; i++) {
        static const char* const lines[] = {"  ab\r\n", "cd\r\n", "\r\n", "\r\n", "            deep\r", "\n\nx\r\n"};
        input += lines[(i * 7 + i / 5) % 6];
    }
    const outline_model::conversion expected = outline_model::convert(input);
    conversion full = convert(GetParam(), input);
    ASSERT_EQ(full.result, convert_result::done);
    ASSERT_TRUE(same_bytes(full.file, expected.file));
    ASSERT_TRUE(same_bytes(full.transcript, expected.transcript));
    const std::size_t w = GetParam().window_size;
    ASSERT_GT(expected.file.size(), 3 * w + 13);
    for (std::size_t edge : {w, 2 * w, 3 * w}) {
        for (std::size_t limit = edge - 13; limit <= edge + 13; limit++)
            expect_exact_cut(GetParam(), input, expected, limit);
    }
}

// Reads that deliver a few bytes at a time convert like whole blocks.
TEST_P(ConvertLayout, ShortReadsConvertLikeWholeBlocks)
{
    std::string input;
    for (int i = 0; i < 3000; i++)
        input += std::string(static_cast<std::size_t>(i % 5), ' ') + std::string(static_cast<std::size_t>(i % 23), 'q') +
                 (i % 4 == 0 ? "\r" : "\r\n");
    const outline_model::conversion expected = outline_model::convert(input);
    conversion c = convert_in_memory(GetParam(), input, no_limit, no_limit, 7);
    EXPECT_EQ(c.result, convert_result::done);
    EXPECT_TRUE(same_bytes(c.file, expected.file));
    EXPECT_TRUE(same_bytes(c.transcript, expected.transcript));
}

} // namespace
