// The cases of the warning about LFs that end no line, which the converter
// tests and the end-to-end tests both run: an input and what a conversion
// must tell of its LFs. The converted file and the transcript are those of
// the line-by-line model, as for any other input.
#ifndef QSTCVT_TESTS_WARNING_CASES_H
#define QSTCVT_TESTS_WARNING_CASES_H

#include "outline_cases.h"
#include "support/outline_model.h"

#include <ostream>
#include <string>

namespace qstcvt_test {

struct warning_case {
    const char* note;
    std::string input;
    outline_model::lf_note lf;
};

inline const warning_case warning_cases[] = {
    {"LF line ends and no CR", "A\n B\n", outline_model::lf_note::one_line},
    {"one LF inside the only line", " X\nY", outline_model::lf_note::one_line},
    {"CR LF line ends with one line ended by LF alone", "A\r\nB\nC\r\n", outline_model::lf_note::in_lines},
    {"an LF as text, then a CR", "A\nB\rC", outline_model::lf_note::in_lines},
    {"an LF right after the spaces of a heading", "A\r\n \nB\r\n", outline_model::lf_note::in_lines},
    {"an LF as text in the last line", "A\r\nB\n", outline_model::lf_note::in_lines},
    {"CR LF line ends", "A\r\n B\r\n", outline_model::lf_note::none},
    {"CR line ends", "A\r B\r", outline_model::lf_note::none},
    {"LFs only at line starts", "\n\nA\r\n\n\n B\r\n\n", outline_model::lf_note::none},
    {"LFs only at the start and no CR", "\n\nA", outline_model::lf_note::none},
    {"LFs alone", "\n\n", outline_model::lf_note::none},
    {"an empty file", "", outline_model::lf_note::none},
};

// Names a warning case in a failure message by its note and its escaped
// input.
inline void PrintTo(const warning_case& wc, std::ostream* os)
{
    *os << wc.note << ": " << escaped(wc.input);
}

} // namespace qstcvt_test

#endif
