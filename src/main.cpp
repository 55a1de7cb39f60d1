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
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Prints t around name on stream.
void print_named(std::FILE* stream, const named_text& t, const char* name)
{
    std::fputs(t.before, stream);
    std::fputs(name, stream);
    std::fputs(t.after, stream);
}

// Returns true when arg is one of the help_arguments.
bool asks_for_help(const char* arg)
{
    for (const char* word : help_arguments) {
        if (std::strcmp(arg, word) == 0)
            return true;
    }
    return false;
}

// Returns true when a and b are the same file, by the rule of
// file_status::comparable.
bool same_file_status(const file_status& a, const file_status& b)
{
    return a.comparable && b.comparable && a.identity == b.identity;
}

// Which of standard output and standard error are open on one of the run's
// files, so that anything written to them would land in that file, with
// what the two streams are open on, looked up once.
struct shared_streams {
    file_status out_status;
    file_status err_status;
    bool out;
    bool err;
};

// Notes which of standard output and standard error are open on file.
void note_shared(shared_streams& s, const file_status& file)
{
    s.out = s.out || same_file_status(s.out_status, file);
    s.err = s.err || same_file_status(s.err_status, file);
}

// Refuses to run when standard output or standard error is one of the
// files: the reason goes to the other of the two, unless that is one of the
// files too, and nothing goes to the one that is. Returns true when the run
// is refused.
bool refused_for_shared_streams(const shared_streams& s)
{
    if (s.out && !s.err)
        std::fputs(shared_stdout_refused, stderr);
    else if (s.err && !s.out)
        std::fputs(shared_stderr_refused, stdout);
    return s.out || s.err;
}

// Opens the input for reading. Returns its descriptor, or -1 when it cannot
// be opened or is a directory.
int open_input(const char* name)
{
    const int fd = open(name, O_RDONLY);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    if (!prepare_process())
        return 1;
    if (argc == 2 && asks_for_help(argv[1])) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], version_argument) == 0) {
        std::fputs(version_text, stdout);
        return 0;
    }

    // Standard output and standard error are checked against every file of
    // the run before anything is printed. The input is opened for that,
    // except where the usage text is due; the output only once neither
    // stream is the input, so that a refused run creates no file, and it is
    // not emptied yet. Files not opened are compared by their names.
    const bool usage = argc < 2 || (extra_arguments_refused && argc > 3);
    const char* input_name = argc > 1 ? argv[1] : nullptr;
    const char* output_name = argc > 2 ? argv[2] : nullptr;
    shared_streams shared{status_of(1, nullptr), status_of(2, nullptr), false, false};
    for (int i = 3; usage && i < argc; i++)
        note_shared(shared, status_of(-1, argv[i]));
    const int in_fd = usage ? -1 : open_input(input_name);
    const file_status input_at_open = status_of(in_fd, input_name);
    note_shared(shared, input_at_open);
    const bool may_open_output = in_fd >= 0 && output_name != nullptr && !shared.out && !shared.err;
    const int out_fd = may_open_output ? open(output_name, O_WRONLY | O_CREAT, 0666) : -1;
    const file_status output_status = status_of(out_fd, output_name);
    note_shared(shared, output_status);
    if (refused_for_shared_streams(shared))
        return 1;

    if (usage) {
        std::fputs(usage_text, stdout);
        return 1;
    }
    if (in_fd < 0) {
        print_named(stdout, input_open_failed, input_name);
        return 1;
    }
    if (output_name == nullptr) {
        std::fputs(need_output_name, stdout);
        return 1;
    }
    std::fputs(run_banner, stdout);
    print_named(stdout, inputting_from, input_name);
    print_named(stdout, outputting_to, output_name);

    // Emptying an output that is the input would destroy it, and a FIFO or
    // pipe that is both would never end, since the program itself holds its
    // writing end.
    if (same_file_status(input_at_open, output_status)) {
        std::fputs(same_file, stdout);
        return 1;
    }
    // A regular output is emptied unless it is empty already: on ext4,
    // truncating even an empty file makes its close wait until the new
    // contents are on disk. Devices, FIFOs and pipes have nothing to empty.
    if (out_fd < 0 || (output_status.regular && output_status.size != 0 && ftruncate(out_fd, 0) != 0)) {
        std::fputs(output_open_failed, stdout);
        return 1;
    }

    text_lf lf = text_lf::none;
    bool converted = convert_files(in_fd, input_at_open, out_fd, lf);
    if (close(out_fd) != 0)
        converted = false;
    close(in_fd);

    if (!converted) {
        std::fputs(conversion_failed, stdout);
        return 1;
    }
    std::fputs(success_before, stdout);
    std::fputs(input_name, stdout);
    std::fputs(success_between, stdout);
    std::fputs(output_name, stdout);
    std::fputs(success_after, stdout);
    if (lf != text_lf::none) {
        std::fflush(stdout);
        print_named(stderr, lf == text_lf::one_line ? no_cr_warning : text_lf_warning, input_name);
    }
    return 0;
}
