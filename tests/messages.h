// What the program prints around a conversion, as the end-to-end tests
// expect it on standard output.
#ifndef QSTCVT_TESTS_MESSAGES_H
#define QSTCVT_TESTS_MESSAGES_H

#include "outline_model.h"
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

// Whether input holds a CR line end and an LF that stands in some line's
// text: not where a line begins (at the start, after a CR, or after other
// LFs there), where LFs are skipped.
inline bool lf_in_lines(const std::string& input)
{
    bool line_start = true;
    bool lf_in_text = false;
    for (char c : input) {
        if (c == '\n')
            lf_in_text = lf_in_text || !line_start;
        else
            line_start = c == '\r';
    }
    return lf_in_text && input.find('\r') != std::string::npos;
}

// What a successful run of input named `in` leaves on standard error: the
// warning for an input with no CR line ends that held an LF as text, the
// one for an input with CR line ends and an LF in some line's text, and
// nothing otherwise.
inline std::string run_warning(const std::string& in, const std::string& input)
{
    if (outline_model::one_line_with_lf(input))
        return "Warning: <" + in + "> has no CR line ends, so it was converted as one line.\n";
    if (lf_in_lines(input))
        return "Warning: <" + in + "> has LFs that end no line, so they were kept as text in their lines.\n";
    return "";
}

} // namespace qstcvt_test

#endif
