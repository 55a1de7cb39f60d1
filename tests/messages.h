// What the program prints around a conversion, as the end-to-end tests
// expect it on standard output.
#ifndef QSTCVT_TESTS_MESSAGES_H
#define QSTCVT_TESTS_MESSAGES_H

#include "support/outline_model.h"
#include "version.h"

#include <string>

namespace qstcvt_test {

// The usage text.
const std::string usage_text =
    "\nIdearake --> QUILLSTACK conversion program, Version " QSTCVT_VERSION "\n\n"
    "\n\nThis is a conversion program for converting Idearake outline\n"
    "files to QUILLSTACK files.  The process is as follows:\n\n"
    "Convert each Idearake file to the intermediate format created\n"
    "by this program.  Then use the FILE INPUT STRUCTURED command\n"
    "in QUILLSTACK to read that file into QUILLSTACK.\n\n"
    "To use this conversion program, you must specify\n"
    "the filename to be converted and (optionally) the\n"
    "the name for the converted file.  For example:\n\n"
    "QSTCVT input.fil output.fil\n\n";

// What a run prints before it opens the output file.
inline std::string run_header(const std::string& in, const std::string& out)
{
    return "\nIdearake --> QUILLSTACK conversion program, Version " QSTCVT_VERSION "\n"
           "This release checks every write and never overwrites its input.\n\n"
           "Inputting from <" + in + ">\nOutputting to <" + out + ">\n\n";
}

// What a run prints after the transcript of a successful conversion.
inline std::string success(const std::string& in, const std::string& out)
{
    return "\n\nConversion successful: <" + in + "> --> <" + out + ">\n";
}

const std::string failed = "Error converting the file.  Conversion cancelled.\n\n";
const std::string same_file = "Input and output are the same file.  Conversion cancelled.\n\n";

// The refusal to run when standard output is one of the files, which goes
// to standard error, and the one when standard error is, which goes to
// standard output.
const std::string shared_stdout = "Standard output is the input or the output file.  Conversion cancelled.\n";
const std::string shared_stderr = "Standard error is the input or the output file.  Conversion cancelled.\n";

// What the sole argument --version prints.
const std::string version_text = "QSTCVT " QSTCVT_VERSION "\n"
                                 "Idearake --> QUILLSTACK conversion program, Version " QSTCVT_VERSION "\n";

// The warning for an input with no CR line ends that held an LF as text,
// and the one for an input with CR line ends that held an LF as text, for
// input named `in`.
inline std::string one_line_warning(const std::string& in)
{
    return "Warning: <" + in + "> has no CR line ends, so it was converted as one line.\n";
}

inline std::string text_lf_warning(const std::string& in)
{
    return "Warning: <" + in + "> has LFs that end no line, so they were kept as text in their lines.\n";
}

// What a successful run of input named `in` leaves on standard error: the
// warning its LFs call for, if any.
inline std::string run_warning(const std::string& in, const std::string& input)
{
    switch (outline_model::lf_note_of(input)) {
    case outline_model::lf_note::none: break;
    case outline_model::lf_note::one_line: return one_line_warning(in);
    case outline_model::lf_note::in_lines: return text_lf_warning(in);
    }
    return "";
}

} // namespace qstcvt_test

#endif
