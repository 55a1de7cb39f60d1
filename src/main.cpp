// QSTCVT: converts one Idearake outline into the structured-input format
// that QUILLSTACK reads with FILE INPUT STRUCTURED.
//
// Usage: QSTCVT input output, or QSTCVT with --help, -h, /? or --version
// alone
//
// Everything the program says goes to standard output, except the refusal
// to run when standard output is one of the two files and the warning for
// an input whose LFs end no line, which go to standard error; nothing is
// said on a stream that is one of the files. The exit status is 0 when the
// converted file is complete (or the help or version was asked for) and 1
// otherwise.
#include "convert.h"
#include "driver_texts.h"
#include "host/host_io.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Prints t around name on stream.
void print_named(std::FILE* stream, const named_text& t, const char* name)
{
    std::fprintf(stream, "%s%s%s", t.before, name, t.after);
}

// Returns what arg asks for as the sole argument: usage_text for one of the
// help_arguments, version_text for version_argument, or else nullptr.
const char* text_asked_for(const char* arg)
{
    for (const char* word : help_arguments) {
        if (std::strcmp(arg, word) == 0)
            return usage_text;
    }
    return std::strcmp(arg, version_argument) == 0 ? version_text : nullptr;
}

// Prints text on standard output for a run that ends there, and returns
// its exit status, 1.
int stop_with(const char* text)
{
    std::fputs(text, stdout);
    return 1;
}

// Returns true when a and b are the same file, by the rule of
// file_status::comparable.
bool same_file_status(const file_status& a, const file_status& b)
{
    return a.comparable && b.comparable && a.identity == b.identity;
}

// Returns which of standard output and standard error, whose files are
// streams[0] and streams[1], may be open on file, the status of the file
// that name names, so that anything written to them could land there: 1 for
// standard output, 2 for standard error, 3 for both and 0 for neither. A
// stream that is a file may be a file whose name could not be looked up,
// unless what the system says of the stream tells them apart.
int streams_on(const file_status (&streams)[2], const file_status& file, const char* name)
{
    int on = 0;
    for (int i = 0; i < 2; i++) {
        const bool shares = file.unknown ? streams[i].comparable && stream_may_be(i + 1, name)
                                         : same_file_status(streams[i], file);
        on |= shares ? 1 << i : 0;
    }
    return on;
}

} // namespace

int main(int argc, char** argv)
{
    if (!prepare_process())
        return 1;
    const char* asked = argc == 2 ? text_asked_for(argv[1]) : nullptr;
    if (asked != nullptr) {
        std::fputs(asked, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }

    // Standard output and standard error, looked up once, are checked
    // against every file of the run before anything is printed; `shared`
    // gathers what streams_on says of each. The input is opened for that,
    // except where the usage text is due; the output only once neither
    // stream is the input, so that a refused run creates no file, and it is
    // not emptied yet. Files not opened are compared by their names, and a
    // name that cannot be looked up by the path of each stream that is a
    // file. A refusal says why on the stream that is none of the files, if
    // one is.
    const bool usage = argc < 2 || (extra_arguments_refused && argc > 3);
    const char* input_name = argc > 1 ? argv[1] : nullptr;
    const char* output_name = argc > 2 ? argv[2] : nullptr;
    const file_status streams[2] = {status_of(1, nullptr), status_of(2, nullptr)};
    int shared = 0;
    for (int i = 3; usage && i < argc; i++)
        shared |= streams_on(streams, status_of(-1, argv[i]), argv[i]);
    const int in_fd = usage ? -1 : open(input_name, O_RDONLY);
    const file_status input_at_open = status_of(in_fd, input_name);
    const bool input_open = in_fd >= 0 && !input_at_open.directory;
    shared |= streams_on(streams, input_at_open, input_name);
    const bool may_open_output = input_open && output_name != nullptr && shared == 0;
    const int out_fd = may_open_output ? open(output_name, O_WRONLY | O_CREAT, 0666) : -1;
    const file_status output_status = status_of(out_fd, output_name);
    shared |= streams_on(streams, output_status, output_name);
    if (shared == 1 || shared == 2)
        print_named(shared == 1 ? stderr : stdout, shared_stream_refused, shared == 1 ? "output" : "error");
    if (shared != 0)
        return 1;

    if (usage)
        return stop_with(usage_text);
    if (!input_open) {
        print_named(stdout, input_open_failed, input_name);
        return 1;
    }
    if (output_name == nullptr)
        return stop_with(need_output_name);
    std::fputs(run_banner, stdout);
    print_named(stdout, inputting_from, input_name);
    print_named(stdout, outputting_to, output_name);

    // Emptying an output that is the input would destroy it, and a FIFO or
    // pipe that is both would never end, since the program itself holds its
    // writing end.
    if (same_file_status(input_at_open, output_status))
        return stop_with(same_file);
    // A regular output is emptied unless it is empty already: on ext4,
    // truncating even an empty file makes its close wait until the new
    // contents are on disk. Devices, FIFOs and pipes have nothing to empty.
    if (out_fd < 0 || (output_status.regular && output_status.size != 0 && ftruncate(out_fd, 0) != 0))
        return stop_with(output_open_failed);

    // A file left unclosed here is closed as the program exits.
    text_lf lf = text_lf::none;
    if (!convert_files(in_fd, input_at_open, out_fd, lf) || close(out_fd) != 0)
        return stop_with(conversion_failed);
    std::printf("%s%s%s%s%s", success_before, input_name, success_between, output_name, success_after);
    if (lf != text_lf::none) {
        std::fflush(stdout);
        print_named(stderr, lf == text_lf::one_line ? no_cr_warning : text_lf_warning, input_name);
    }
    return 0;
}
