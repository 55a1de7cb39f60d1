// QSTCVT: converts one Idearake outline into the structured-input format
// that QUILLSTACK reads with FILE INPUT STRUCTURED.
//
// Usage: QSTCVT input output
//
// Everything the program says goes to standard output; the exit status is 0
// when the converted file is complete and 1 otherwise.
#include "convert.h"
#include "host_io.h"

#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Prints the usage text, which is shown when no argument is given.
void print_usage()
{
    std::fputs("\nIdearake --> QUILLSTACK conversion program, Version 1.01\n\n", stdout);
    std::fputs("\n\nThis is a conversion program for converting Idearake outline\n", stdout);
    std::fputs("files to QUILLSTACK files.  The process is as follows:\n\n", stdout);
    std::fputs("Convert each Idearake file to the intermediate format created\n", stdout);
    std::fputs("by this program.  Then use the FILE INPUT STRUCTURED command\n", stdout);
    std::fputs("in QUILLSTACK to read that file into QUILLSTACK.\n\n", stdout);
    std::fputs("To use this conversion program, you must specify\n", stdout);
    std::fputs("the filename to be converted and (optionally) the\n", stdout);
    std::fputs("the name for the converted file.  For example:\n\n", stdout);
    std::fputs("QSTCVT input.fil output.fil\n\n", stdout);
}

// Makes sure that descriptors 0, 1 and 2 are open, on /dev/null where they
// were closed, so that neither file can be opened on one of them and then
// receive the transcript.
void keep_standard_descriptors_open()
{
#ifndef _WIN32
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd)
            return;
    }
#endif
}

// Returns true when the opened input is a directory, which is no input file.
bool input_is_directory(std::FILE* in)
{
#ifdef _WIN32
    (void)in;
    return false; // opening a directory as a file already fails here
#else
    struct stat st;
    return fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// Returns true when output_name names the file that in was opened from, by
// whatever path or link, so that opening it for writing would destroy the
// input. An output that does not exist yet is never the input.
bool is_same_file(std::FILE* in, const char* input_name, const char* output_name)
{
#ifdef _WIN32
    (void)in;
    std::error_code ec;
    return std::filesystem::equivalent(input_name, output_name, ec) && !ec;
#else
    (void)input_name;
    struct stat in_st;
    struct stat out_st;
    if (fstat(fileno(in), &in_st) != 0 || stat(output_name, &out_st) != 0)
        return false;
    return in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
#endif
}

// Flushes and closes stream. Returns false when the flush or the close
// failed, or when the stream had already seen a write error.
bool close_stream(std::FILE* stream)
{
    bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
    if (std::fclose(stream) != 0)
        ok = false;
    return ok;
}

// The converter's buffers: large blocks and windows, so that the file is
// read and written in few, whole, page-aligned calls.
constexpr std::size_t block_size = 256 * 1024;
constexpr std::size_t window_size = 256 * 1024;
constexpr std::size_t record_count = 2 * window_size / 4;
alignas(64) unsigned char input_block[block_size];
alignas(64) unsigned char windows[2][window_size + window_slack];
window_record records[record_count];

// Converts everything from in into out, with the transcript on stdout.
// Returns 0 when the converted file is complete and -1 otherwise.
int convert(std::FILE* in, std::FILE* out)
{
    int in_fd = fileno(in);
    int out_fd = fileno(out);
    convert_buffers buffers{input_block, block_size, windows[0], windows[1], window_size, records, record_count};
    converter c;
    convert_init(c, fd_source(&in_fd), fd_sink(&out_fd), transcript_sink(stdout), buffers);
    background_writer* writer = start_background_writer(&out_fd);
    if (writer != nullptr)
        convert_use_background(c, background_for(writer));
    std::fflush(stdout);
    convert_result result = convert_file(c);
    stop_background_writer(writer);
    return result == convert_result::done ? 0 : -1;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    _fmode = _O_BINARY;
#endif
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    keep_standard_descriptors_open();

    if (argc < 2) {
        print_usage();
        return 1;
    }
    const char* input_name = argv[1];
    std::FILE* in_file = std::fopen(input_name, "rb");
    if (in_file == nullptr || input_is_directory(in_file)) {
        std::printf("Error opening <%s>", input_name);
        return 1;
    }
    if (argc < 3) {
        std::fputs("\nNeed to specify output filename.\n", stdout);
        std::fputs("after input filename.\n\n", stdout);
        return 1;
    }
    const char* output_name = argv[2];

    std::fputs("\nIdearake --> QUILLSTACK conversion program, Version 1.01\n", stdout);
    std::fputs("This release checks every write and never overwrites its input.\n\n", stdout);
    std::printf("Inputting from <%s>\n", input_name);
    std::printf("Outputting to <%s>\n\n", output_name);

    if (is_same_file(in_file, input_name, output_name)) {
        std::fputs("Input and output are the same file.  Conversion cancelled.\n\n", stdout);
        return 1;
    }
    std::FILE* out_file = std::fopen(output_name, "wb");
    if (out_file == nullptr) {
        std::fputs("Error opening output file", stdout);
        return 1;
    }

    int result = convert(in_file, out_file);
    if (!close_stream(out_file))
        result = -1;
    std::fclose(in_file);

    if (result != 0) {
        std::fputs("Error converting the file.  Conversion cancelled.\n\n", stdout);
        return 1;
    }
    std::printf("\n\nConversion successful: <%s> --> <%s>\n", input_name, output_name);
    return 0;
}
