// What the program prints around a conversion, as the end-to-end tests
// expect it on standard output.
#ifndef QSTCVT_TESTS_MESSAGES_H
#define QSTCVT_TESTS_MESSAGES_H

#include "version.h"

#include <string>

namespace qstcvt_test {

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

// The one message that goes to standard error instead.
const std::string shared_stdout = "Standard output is the input or the output file.  Conversion cancelled.\n";

} // namespace qstcvt_test

#endif
