// Everything the program says around a conversion, for every build: the
// usage text, the banner, the messages and the verdicts. Each "\n" is a line
// break; a build whose console wants CR LF turns it into one.
#ifndef QSTCVT_DRIVER_TEXTS_H
#define QSTCVT_DRIVER_TEXTS_H

#ifndef QSTCVT_VERSION
#include "version.h"
#endif

// The banner line: the program's title and release, with its line break.
#define QSTCVT_BANNER_LINE "Idearake --> QUILLSTACK conversion program, Version " QSTCVT_VERSION "\n"

// The sole arguments that ask for the usage text, which is then shown with
// exit status 0, and the one that asks for version_text. Given with a second
// argument, each is a file name like any other.
constexpr const char* help_arguments[] = {"--help", "-h", "/?"};
constexpr const char version_argument[] = "--version";

// What the sole argument version_argument prints: the program and its
// release on the first line, then the banner line.
constexpr const char version_text[] = "QSTCVT " QSTCVT_VERSION "\n" QSTCVT_BANNER_LINE;

// The usage text: shown when there is no argument, and on POSIX systems
// when there are more than two, and for a sole help argument.
constexpr const char usage_text[] = "\n" QSTCVT_BANNER_LINE "\n"
                                    "\n\nThis is a conversion program for converting Idearake outline\n"
                                    "files to QUILLSTACK files.  The process is as follows:\n\n"
                                    "Convert each Idearake file to the intermediate format created\n"
                                    "by this program.  Then use the FILE INPUT STRUCTURED command\n"
                                    "in QUILLSTACK to read that file into QUILLSTACK.\n\n"
                                    "To use this conversion program, you must specify\n"
                                    "the filename to be converted and (optionally) the\n"
                                    "the name for the converted file.  For example:\n\n"
                                    "QSTCVT input.fil output.fil\n\n";

// A text printed around a name: `before`, the name, then `after`.
struct named_text {
    const char* before;
    const char* after;
};

// The input could not be opened, or is a directory.
constexpr named_text input_open_failed = {"Error opening <", ">"};

// There is an input name but no output name.
constexpr const char need_output_name[] = "\nNeed to specify output filename.\nafter input filename.\n\n";

// The banner of a run with the release notice after it, and the two names.
constexpr const char run_banner[] =
    "\n" QSTCVT_BANNER_LINE "This release checks every write and never overwrites its input.\n\n";
constexpr named_text inputting_from = {"Inputting from <", ">\n"};
constexpr named_text outputting_to = {"Outputting to <", ">\n\n"};

// Standard output or standard error, named "output" or "error", is the
// input or the output file; it goes to the other of the two streams.
constexpr named_text shared_stream_refused = {"Standard ", " is the input or the output file.  Conversion cancelled.\n"};

// The output name names the input.
constexpr const char same_file[] = "Input and output are the same file.  Conversion cancelled.\n\n";

// The output could not be created or emptied.
constexpr const char output_open_failed[] = "Error opening output file";

// The converted file is not complete.
constexpr const char conversion_failed[] = "Error converting the file.  Conversion cancelled.\n\n";

// The verdict of a successful run: `before`, the input name, `between`, the
// output name, `after`.
constexpr const char success_before[] = "\n\nConversion successful: <";
constexpr const char success_between[] = "> --> <";
constexpr const char success_after[] = ">\n";

// Goes to standard error after a successful run whose input held no CR but
// held an LF as text, with the input name.
constexpr named_text no_cr_warning = {"Warning: <", "> has no CR line ends, so it was converted as one line.\n"};

// Goes to standard error after a successful run whose input held CR line
// ends and an LF as text in some line, with the input name.
constexpr named_text text_lf_warning = {"Warning: <", "> has LFs that end no line, so they were kept as text in their lines.\n"};

#endif
