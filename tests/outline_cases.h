// The outline cases that both the converter tests and the end-to-end tests
// run: an input, the converted file it must give and the transcript it must
// print, with a note that says what the case shows.
#ifndef QSTCVT_TESTS_OUTLINE_CASES_H
#define QSTCVT_TESTS_OUTLINE_CASES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>

namespace qstcvt_test {

// Renders bytes with CR, LF, TAB, backslash and every byte outside printable
// ASCII escaped, so that a mismatch shows where the bytes differ.
inline std::string escaped(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char hex[8];
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else {
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
    return out;
}

// Returns text with every LF written as CR LF, as a text stream on DOS and
// Windows prints it.
inline std::string with_crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Compares long byte strings. Where they differ, it tells the sizes, the
// first offset that differs and the bytes around it. EXPECT_EQ would diff
// them line by line, which takes memory in the square of the line count.
inline testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    std::size_t at = static_cast<std::size_t>(diff.first - actual.begin());
    std::size_t from = at > 20 ? at - 20 : 0;
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at byte " << at << ": \""
                                       << escaped(actual.substr(from, 60)) << "\" instead of \""
                                       << escaped(expected.substr(from, 60)) << "\"";
}

// One case: what it shows, the input bytes, the converted file they give
// and the transcript printed on the way.
struct table_case {
    const char* note;
    std::string input;
    std::string file;
    std::string transcript;
};

// Bytes with embedded NULs, from a literal.
inline std::string operator""_b(const char* s, std::size_t n)
{
    return std::string(s, n);
}

// Each case converts from the converter's start state, so each is a whole run
// of the program too.
inline const table_case table[] = {
    {"empty input", "", ".Head 0 \r\n", ".Head 0\n"},
    {"input ends while LFs are skipped", "\n", ".Head 0 \r\n", ".Head 0"},
    {"an empty first line, then the bare-CR ending", "\r", ".Head 0 \r\n\r\n", ".Head 0\n\n"},
    {"a plain first line completes the header line", "A\r\n", ".Head 0 A\r\n", ".Head 0\nA"},
    {"the end of the input ends the line", "A", ".Head 0 A\r\n", ".Head 0\nA"},
    {"a bare CR at the very end adds an empty line", "A\r", ".Head 0 A\r\n\r\n", ".Head 0\nA\n"},
    {"the ended input counts as a plain line", "A\r\nB\r", ".Head 0 A\r\nB\t\r\n\r\n", ".Head 0\nA\nB\n"},
    {"an indented first line puts its directive on the header line", " X\r\n", ".Head 0 .HEAD 1 X\r\n",
     ".Head 0\n.HEAD 1 X"},
    {"an empty first line leaves the header line bare", "\r\n X\r\n", ".Head 0 \r\n.HEAD 1 X\r\n",
     ".Head 0\n\n.HEAD 1 X"},
    {"no TAB after the first line", "A\r\nB\r\nC\r\n", ".Head 0 A\r\nB\t\r\nC\r\n", ".Head 0\nA\nB\nC"},
    {"a TAB joins plain lines only", " A\r\nB\r\nC\r\n", ".Head 0 .HEAD 1 A\r\nB\t\r\nC\r\n",
     ".Head 0\n.HEAD 1 A\nB\nC"},
    {"no TAB before a heading line", "A\r\nB\r\n C\r\n", ".Head 0 A\r\nB\r\n.HEAD 1 C\r\n",
     ".Head 0\nA\nB\n.HEAD 1 C"},
    {"an empty line is a plain line with no text", "A\r\n\r\nB\r\n", ".Head 0 A\r\n\t\r\nB\r\n", ".Head 0\nA\n\nB"},
    {"LFs where a line begins are skipped", "\n\n\nA", ".Head 0 A\r\n", ".Head 0\nA"},
    {"no empty lines come from extra LFs", "A\r\n\n\n\nB\r\n", ".Head 0 A\r\nB\r\n", ".Head 0\nA\nB"},
    {"a heading may have no text", "   \r\n", ".Head 0 .HEAD 3 \r\n", ".Head 0\n.HEAD 3 "},
    {"CR alone separates lines", "A\rB\rC", ".Head 0 A\r\nB\t\r\nC\r\n", ".Head 0\nA\nB\nC"},
    {"LF alone does not", "A\n\nB", ".Head 0 A\n\nB\r\n", ".Head 0\nA\n\nB"},
    {"TAB is text, not indentation", "\tA\r\n", ".Head 0 \tA\r\n", ".Head 0\n\tA"},
    {"inner and trailing spaces are text", "A \r\n  B  C\r\n", ".Head 0 A \r\n.HEAD 2 B  C\r\n",
     ".Head 0\nA \n.HEAD 2 B  C"},
    {"0x1A is an ordinary text byte", "A\r\n\x1a", ".Head 0 A\r\n\x1a\r\n", ".Head 0\nA\n\x1a"},
    {"NUL and bytes of 0x80 and above pass unchanged", "A\0\x80\xff\r\n \xfe\0"_b,
     ".Head 0 A\0\x80\xff\r\n.HEAD 1 \xfe\0\r\n"_b, ".Head 0\nA\0\x80\xff\n.HEAD 1 \xfe\0"_b},
    {"a heading closes a run of plain lines and starts a new one", "A\r\nB\r\n D\r\nE\r\nF\r\n",
     ".Head 0 A\r\nB\r\n.HEAD 1 D\r\nE\t\r\nF\r\n", ".Head 0\nA\nB\n.HEAD 1 D\nE\nF"},
    {"an outline of several levels",
     "T\r\n B\r\n  C\r\nplain\r\nmore\r\n D\r\n",
     ".Head 0 T\r\n.HEAD 1 B\r\n.HEAD 2 C\r\nplain\t\r\nmore\r\n.HEAD 1 D\r\n",
     ".Head 0\nT\n.HEAD 1 B\n.HEAD 2 C\nplain\nmore\n.HEAD 1 D"},
};

// A test name made of the words of a note, run together with each word
// begun in upper case ("no TAB after the first line" gives
// NoTABAfterTheFirstLine): a name that ctest -R can select.
inline std::string name_of_note(const char* note)
{
    std::string name;
    bool word_start = true;
    for (const char* p = note; *p != '\0'; p++) {
        char c = *p;
        bool lower = c >= 'a' && c <= 'z';
        if (!lower && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) {
            word_start = true;
            continue;
        }
        name += word_start && lower ? static_cast<char>(c - 'a' + 'A') : c;
        word_start = false;
    }
    return name;
}

// Names a case's test by the words of its note.
inline std::string case_name(const testing::TestParamInfo<table_case>& info)
{
    return name_of_note(info.param.note);
}

// Names a case in a failure message by its note and its escaped input.
inline void PrintTo(const table_case& tc, std::ostream* os)
{
    *os << tc.note << ": " << escaped(tc.input);
}

} // namespace qstcvt_test

#endif
