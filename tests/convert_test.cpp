// Tests of the converter on memory streams: the bytes of the converted file,
// the transcript and the result, also when a write or a read fails part way,
// and what it tells of LFs kept as text. Every test runs with each layout
// below: block and window sizes, a plain window sink or one that writes
// behind, and each line scanner.
#include "convert.h"
#include "support/memory_streams.h"
#include "outline_cases.h"
#include "support/outline_model.h"
#include "warning_cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace qstcvt_test;

constexpr std::size_t no_limit = SIZE_MAX;

// The program's own sizes, DOS sizes, and tiny ones in which every short
// input crosses block, window and record limits, each with both scanners
// forced, and with the plain window sink and the one that writes behind.
const layout layouts[] = {
    {"Hosted", 256 * 1024, 512 * 1024, sink_kind::plain, scanner_kind::vector},
    {"HostedScalar", 256 * 1024, 512 * 1024, sink_kind::plain, scanner_kind::scalar},
    {"HostedBehind", 256 * 1024, 512 * 1024, sink_kind::behind, scanner_kind::vector},
    {"Dos", 8192, 8192, sink_kind::plain, scanner_kind::vector},
    {"DosScalar", 8192, 8192, sink_kind::plain, scanner_kind::scalar},
    {"Tiny", 1, 64, sink_kind::plain, scanner_kind::vector},
    {"TinyScalar", 1, 64, sink_kind::plain, scanner_kind::scalar},
    {"TinyBehind", 3, 64, sink_kind::behind, scanner_kind::vector},
    {"SmallBehindScalar", 17, 100, sink_kind::behind, scanner_kind::scalar},
    {"SmallBlocks", 5, 64, sink_kind::plain, scanner_kind::vector},
    {"SmallWindowsBehindScalar", 130, 64, sink_kind::behind, scanner_kind::scalar},
    {"MediumBehind", 300, 16 * 1024, sink_kind::behind, scanner_kind::vector},
};

using conversion = memory_conversion;

// Runs one conversion of input in layout l, with the converted file going
// to a sink that takes at most write_limit bytes, the reading failing once
// read_fail_at bytes have been pushed, and blocks cut at cuts first.
conversion convert(const layout& l, const std::string& input, std::size_t write_limit = no_limit,
                   std::size_t read_fail_at = no_limit, const std::vector<std::size_t>& cuts = {})
{
    conversion r = convert_in_memory(l, input, write_limit, read_fail_at, cuts);
    EXPECT_EQ(r.fault, "");
    return r;
}

// Cuts that push input of `size` bytes in blocks of one byte each.
std::vector<std::size_t> one_byte_cuts(std::size_t size)
{
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at <= size; at++)
        cuts.push_back(at);
    return cuts;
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
// found among them, where many whole lines go through the fast loop in one
// block.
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
    EXPECT_EQ(note_of(c.lf), outline_model::lf_note_of(tc.input));
}

// The case pushed as two blocks, cut at each of its offsets, and as blocks
// of one byte each: the same file, transcript and note of LFs as the case
// gives pushed whole.
TEST_P(ConvertTable, EveryBlockCutGivesTheSameConversion)
{
    const table_case& tc = std::get<0>(GetParam());
    for (std::size_t at = 0; at <= tc.input.size() + 1; at++) {
        const bool one_byte = at > tc.input.size();
        SCOPED_TRACE(one_byte ? std::string("blocks of one byte") : "cut at " + std::to_string(at));
        const std::vector<std::size_t> cuts =
            one_byte ? one_byte_cuts(tc.input.size()) : std::vector<std::size_t>{at, tc.input.size()};
        conversion c = convert(std::get<1>(GetParam()), tc.input, no_limit, no_limit, cuts);
        EXPECT_EQ(c.result, convert_result::done);
        EXPECT_EQ(escaped(c.file), escaped(tc.file));
        EXPECT_EQ(escaped(c.transcript), escaped(tc.transcript));
        EXPECT_EQ(note_of(c.lf), outline_model::lf_note_of(tc.input));
    }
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
// the reading fails once read_fail_at input bytes have been pushed.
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
    // On a failed read (the host stops pushing blocks and ends the input as
    // failed) the file keeps what came before, with no final line end.
    {"a read fails", "A\r\nB\r\n", no_limit, ".Head 0 A", ".Head 0\nA", 3, convert_result::read_failed},
    {"a read fails inside a run of spaces", "A\r\n     B\r\n", no_limit, ".Head 0 A\r\n", ".Head 0\nA\n", 6,
     convert_result::read_failed},
    {"a read fails right after a CR", "A\r\nB\rC", no_limit, ".Head 0 A\r\nB", ".Head 0\nA\nB", 5,
     convert_result::read_failed},
};

void PrintTo(const failure_case& fc, std::ostream* os)
{
    *os << fc.note << ": " << escaped(fc.input) << " with " << fc.write_limit << " bytes taken, the reading failing after "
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
    const std::size_t block = GetParam().block_size;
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

// Whether an LF passed as text, and whether the input held a CR, is told
// wherever the LF and the CR fall against the ends of blocks: a CR after
// any number of blocks turns the one-line note into the note of LFs in
// lines, and LFs where a line begins are no text.
TEST_P(ConvertLayout, AnLFAsTextIsToldInEveryBlock)
{
    const std::size_t block = GetParam().block_size;
    for (std::size_t at : {std::size_t{1}, block - 1, block, block + 1, 3 * block + 2, std::size_t{70000}}) {
        SCOPED_TRACE(at);
        const std::string text = std::string(at, 'a') + "\n" + std::string(2 * block + 5, 'b');
        for (const std::string& input :
             {text, std::string(at, '\n') + text, text + "\r", text + "\rmore", std::string(at, '\n') + "x",
              std::string(at, ' ') + "\n" + std::string(block, 'c'), std::string(at, 'c') + "\r" + text, "c\r" + text + "\r\nend\r\n",
              std::string(at, 'c') + "\r\na\nb\r\nend\r\n",
              std::string(at, 'c') + "\r\n" + std::string(at, '\n') + "x\r", std::string(at, 'c') + "\r  \n"}) {
            conversion c = convert(GetParam(), input);
            EXPECT_EQ(c.result, convert_result::done);
            EXPECT_EQ(note_of(c.lf), outline_model::lf_note_of(input)) << escaped(input.substr(0, 40));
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

// Every window but the last goes to the sink full, so that each write of
// the converted file but the last is as large as the first; a line end or a
// directive that crosses a window's end is split there. A line takes one
// record, wherever a block's end cuts it, for 200 bytes of text, so that no
// layout's windows run out of records before they fill.
TEST_P(ConvertLayout, EveryWindowButTheLastIsFull)
{
    const std::string text(200, 't');
    std::string input;
    for (std::size_t i = 0; i < 3000; i++)
        input += std::string(i % 7 == 0 ? 0 : i % 13 * 9, ' ') + text + (i % 5 == 0 ? "\r" : "\r\n");
    const outline_model::conversion expected = outline_model::convert(input);
    conversion c = convert(GetParam(), input);
    EXPECT_EQ(c.result, convert_result::done);
    EXPECT_TRUE(same_bytes(c.file, expected.file));
    EXPECT_TRUE(same_bytes(c.transcript, expected.transcript));
    ASSERT_GT(c.windows.size(), 1u);
    for (std::size_t i = 0; i + 1 < c.windows.size(); i++)
        EXPECT_EQ(c.windows[i], GetParam().window_size) << "window " << i;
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

// A line longer than every layout's block and window follows many short
// lines, crossing windows the sink may still hold. Cut on either side of
// where its text begins and ends, and in its middle, the file is an exact
// prefix and the transcript shows exactly what it holds.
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
    const std::size_t w = GetParam().window_size;
    std::string input;
    for (int i = 0; i < 120000 || input.size() < 4 * w; i++) {
        static const char* const lines[] = {"  ab\r\n", "cd\r\n", "\r\n", "\r\n", "            deep\r", "\n\nx\r\n"};
        input += lines[(i * 7 + i / 5) % 6];
    }
    const outline_model::conversion expected = outline_model::convert(input);
    conversion full = convert(GetParam(), input);
    ASSERT_EQ(full.result, convert_result::done);
    ASSERT_TRUE(same_bytes(full.file, expected.file));
    ASSERT_TRUE(same_bytes(full.transcript, expected.transcript));
    ASSERT_GT(expected.file.size(), 3 * w + 13);
    for (std::size_t edge : {w, 2 * w, 3 * w}) {
        for (std::size_t limit = edge - 13; limit <= edge + 13; limit++)
            expect_exact_cut(GetParam(), input, expected, limit);
    }
}

// Blocks of a few bytes each, of changing sizes, convert like whole
// blocks.
TEST_P(ConvertLayout, ShortBlocksConvertLikeWholeOnes)
{
    std::string input;
    for (int i = 0; i < 3000; i++)
        input += std::string(static_cast<std::size_t>(i % 5), ' ') + std::string(static_cast<std::size_t>(i % 23), 'q') +
                 (i % 4 == 0 ? "\r" : "\r\n");
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0, step = 0; at < input.size(); step++) {
        at += 1 + step % 7;
        cuts.push_back(at);
    }
    const outline_model::conversion expected = outline_model::convert(input);
    conversion c = convert(GetParam(), input, no_limit, no_limit, cuts);
    EXPECT_EQ(c.result, convert_result::done);
    EXPECT_TRUE(same_bytes(c.file, expected.file));
    EXPECT_TRUE(same_bytes(c.transcript, expected.transcript));
}

// What the converter tells of LFs kept as text, for each warning case: the
// note where it is due, pushed whole, cut at every offset and in blocks of
// one byte, and a file and a transcript as for any other input.
class ConvertWarning : public testing::TestWithParam<std::tuple<warning_case, layout>> {};

TEST_P(ConvertWarning, TheNoteIsToldAndTheConversionIsUnchanged)
{
    const warning_case& wc = std::get<0>(GetParam());
    ASSERT_EQ(outline_model::lf_note_of(wc.input), wc.lf) << "the model tells the case otherwise";
    const outline_model::conversion expected = outline_model::convert(wc.input);
    // Pushed whole (in the layout's blocks) first, then cut at each offset,
    // then in blocks of one byte.
    for (std::size_t at = 0; at <= wc.input.size() + 2; at++) {
        const bool whole = at == 0;
        const bool one_byte = at == wc.input.size() + 2;
        SCOPED_TRACE(whole ? std::string("whole") : one_byte ? std::string("blocks of one byte")
                                                             : "cut at " + std::to_string(at - 1));
        const std::vector<std::size_t> cuts = whole      ? std::vector<std::size_t>{}
                                              : one_byte ? one_byte_cuts(wc.input.size())
                                                         : std::vector<std::size_t>{at - 1, wc.input.size()};
        conversion c = convert(std::get<1>(GetParam()), wc.input, no_limit, no_limit, cuts);
        EXPECT_EQ(c.result, convert_result::done);
        EXPECT_EQ(note_of(c.lf), wc.lf);
        EXPECT_EQ(escaped(c.file), escaped(expected.file));
        EXPECT_EQ(escaped(c.transcript), escaped(expected.transcript));
    }
}

std::string warning_and_layout_name(const testing::TestParamInfo<std::tuple<warning_case, layout>>& info)
{
    return name_of_note(std::get<0>(info.param).note) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Warnings, ConvertWarning,
                         testing::Combine(testing::ValuesIn(warning_cases), testing::ValuesIn(layouts)),
                         warning_and_layout_name);

} // namespace
