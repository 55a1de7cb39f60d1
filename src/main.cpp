// QSTCVT: converts one Idearake outline into the structured-input format
// that QUILLSTACK reads with FILE INPUT STRUCTURED.
//
// Usage: QSTCVT input output
//
// Everything the program says goes to standard output, except the refusal
// to run when standard output is one of the two files and the warning for
// an input with no CR line ends, which go to standard error; the exit
// status is 0 when the converted file is complete and 1 otherwise.
#include "convert.h"
#include "driver_texts.h"
#include "host_io.h"
#include "version.h"

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef __MINGW32__
// The command interpreter passes wildcards as typed; the runtime must not
// expand them either, or `QSTCVT *.txt` would name an existing file as the
// output.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

// Whether arguments after the second stop the run. On POSIX systems the
// shell expands wildcards, so `QSTCVT *.txt` in a folder of outlines would
// otherwise convert the first into the second; elsewhere the names arrive
// as typed and extra arguments are ignored.
#ifdef _WIN32
constexpr bool extra_arguments_refused = false;
#else
constexpr bool extra_arguments_refused = true;
#endif

// Prints t around name on stream.
void print_named(std::FILE* stream, const named_text& t, const char* name)
{
    std::fputs(t.before, stream);
    std::fputs(name, stream);
    std::fputs(t.after, stream);
}

// Prints the usage text.
void print_usage()
{
    for (const char* piece : usage_pieces)
        std::fputs(piece, stdout);
}

// Keeps a file-size limit and a vanished pipe reader from killing the
// program: a write to the converted file past the limit then fails like
// any other failed write, and the transcript's writes may fail without
// consequence.
void ignore_write_signals()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// Makes sure that descriptors 0, 1 and 2 are open, on /dev/null where they
// were closed, so that neither file can be opened on one of them and then
// receive the transcript or the refusal to run. Returns false when a closed
// one could not be reopened; the program must then open no file.
bool keep_standard_descriptors_open()
{
#ifndef _WIN32
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd != fd) {
            if (null_fd >= 0)
                close(null_fd);
            return false;
        }
    }
#endif
    return true;
}

#ifdef _WIN32
// Returns true when handles a and b are open on the same file on disk, by
// volume serial number and file index. Other kinds of handle are never the
// same file.
bool same_disk_file(HANDLE a, HANDLE b)
{
    if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE || GetFileType(a) != FILE_TYPE_DISK ||
        GetFileType(b) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

// The handle of descriptor fd, or INVALID_HANDLE_VALUE when it has none.
HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}
#else
// Returns true when a and b describe the same file and that file is a
// regular file, a FIFO or a pipe. Devices never count: two names for a
// terminal or for /dev/null are no danger to each other.
bool same_file_status(const struct stat& a, const struct stat& b)
{
    if (!S_ISREG(a.st_mode) && !S_ISFIFO(a.st_mode))
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

// The descriptor that stream reads or writes through.
int descriptor_of(std::FILE* stream)
{
#ifdef _WIN32
    return _fileno(stream);
#else
    return fileno(stream);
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
    return fstat(descriptor_of(in), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// Returns true when descriptors a and b are open on the same regular file,
// FIFO or pipe. On Windows only files on disk are compared.
bool same_open_file(int a, int b)
{
#ifdef _WIN32
    return same_disk_file(handle_of(a), handle_of(b));
#else
    struct stat sa;
    struct stat sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && same_file_status(sa, sb);
#endif
}

// Returns true when name names the file that descriptor fd is open on, with
// the same rule as same_open_file. This serves only where the name could not
// be opened for writing, to tell which refusal applies; it neither writes
// nor empties anything.
bool names_open_file(const char* name, int fd)
{
#ifdef _WIN32
    // Access 0 asks for the file's attributes only, which a read-only file
    // grants too.
    HANDLE named = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    bool same = same_disk_file(named, handle_of(fd));
    CloseHandle(named);
    return same;
#else
    struct stat named;
    struct stat opened;
    return stat(name, &named) == 0 && fstat(fd, &opened) == 0 && same_file_status(opened, named);
#endif
}

// Returns true when standard output is the file that fd is open on, so
// that anything printed would be written into that file.
bool stdout_is(int fd)
{
    return same_open_file(1, fd);
}

// Refuses to run because standard output is one of the two files. The
// reason goes to standard error, since anything printed would land in the
// file. Returns the exit status.
int refuse_shared_stdout()
{
    std::fputs(shared_stdout_refused, stderr);
    return 1;
}

// Opens output_name for writing, creating it when it does not exist but
// leaving its bytes alone, so that it can be compared with the input before
// anything is lost. Returns the descriptor, or -1 when it cannot be opened.
int open_output_keeping_its_bytes(const char* output_name)
{
#ifdef _WIN32
    return _open(output_name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return open(output_name, O_WRONLY | O_CREAT, 0666);
#endif
}

// Empties the opened output, if it is a regular file; devices, FIFOs and
// pipes have nothing to empty. Returns false when emptying failed.
bool empty_output(int fd)
{
#ifdef _WIN32
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK)
        return true;
    return _chsize(fd, 0) == 0;
#else
    // A file that is empty already is left alone: on ext4, truncating even
    // an empty file makes its close wait until the new contents are on
    // disk.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) || st.st_size == 0 || ftruncate(fd, 0) == 0;
#endif
}

// Closes the converted file. Returns false when the close failed, which
// some file systems report for data that never reached the disk.
bool close_output(int fd)
{
#ifdef _WIN32
    return _close(fd) == 0;
#else
    return close(fd) == 0;
#endif
}

// The converter's buffers: 256 KiB blocks and 512 KiB windows.
constexpr std::size_t block_size = 256 * 1024;
constexpr std::size_t window_size = 512 * 1024;
constexpr std::size_t record_count = 2 * window_size / 8;
unsigned char input_block[block_size + block_slack];
unsigned char window[window_size + window_slack];
unsigned char echo[window_size + window_slack];
window_record records[record_count];

// Converts everything from the descriptor in_fd into out_fd, with the
// transcript on stdout. Returns 0 when the converted file is complete and
// -1 otherwise; sets lf to what the converter noticed of LFs kept as text.
int convert(int in_fd, int out_fd, text_lf& lf)
{
    converter c;
    convert_init(c, fd_window_sink(&out_fd), transcript_sink(stdout),
                 convert_buffers{window, window_size, echo, records, record_count});
    std::fflush(stdout);
    std::ptrdiff_t n;
    while ((n = read_some(in_fd, input_block, block_size)) > 0) {
        if (!convert_block(c, input_block, static_cast<std::size_t>(n)))
            break;
    }
    const convert_result result = convert_end(c, n < 0);
    lf = convert_text_lf(c);
    return result == convert_result::done ? 0 : -1;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    _fmode = _O_BINARY;
#endif
    ignore_write_signals();
    if (!keep_standard_descriptors_open())
        return 1;

    if (argc < 2 || (extra_arguments_refused && argc > 3)) {
        print_usage();
        return 1;
    }
    const char* input_name = argv[1];
    std::FILE* in_file = std::fopen(input_name, "rb");
    if (in_file == nullptr || input_is_directory(in_file)) {
        print_named(stdout, input_open_failed, input_name);
        return 1;
    }
    const int in_fd = descriptor_of(in_file);
    if (stdout_is(in_fd))
        return refuse_shared_stdout();
    if (argc < 3) {
        std::fputs(need_output_name, stdout);
        return 1;
    }
    const char* output_name = argv[2];

    // The output is opened before anything is printed, so that a standard
    // output that is the output file receives nothing; it is emptied only
    // once it is known to be neither standard output nor the input.
    const int out_fd = open_output_keeping_its_bytes(output_name);
    if (out_fd >= 0 ? stdout_is(out_fd) : names_open_file(output_name, 1))
        return refuse_shared_stdout();

    std::fputs(run_banner, stdout);
    std::fputs(release_notice, stdout);
    print_named(stdout, inputting_from, input_name);
    print_named(stdout, outputting_to, output_name);

    // A FIFO or pipe that is both would never end, since the program
    // itself holds its writing end.
    if (out_fd >= 0 ? same_open_file(in_fd, out_fd) : names_open_file(output_name, in_fd)) {
        std::fputs(same_file, stdout);
        return 1;
    }
    if (out_fd < 0 || !empty_output(out_fd)) {
        std::fputs(output_open_failed, stdout);
        return 1;
    }

    text_lf lf = text_lf::none;
    int result = convert(in_fd, out_fd, lf);
    if (!close_output(out_fd))
        result = -1;
    std::fclose(in_file);

    if (result != 0) {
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
