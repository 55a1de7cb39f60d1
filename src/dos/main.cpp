// QSTCVT for MS-DOS: converts one Idearake outline into the structured-input
// format that QUILLSTACK reads with FILE INPUT STRUCTURED.
//
// Usage: QSTCVT input output
//        QSTCVT --help (or -h, or /?)
//        QSTCVT --version
//
// It says what the other builds say, in the same order and on the same
// streams, with CR LF line ends as DOS text output has them, and exits with
// ERRORLEVEL 0 when the converted file is complete and 1 otherwise.
#include "buffers.h"
#include "convert.h"
#include "dos.h"
#include "driver_texts.h"

#include <cstddef>
#include <cstdint>

#ifndef QSTCVT_VERSION
#error "QSTCVT_VERSION must name the program's version"
#endif

namespace {

// The most one DOS read or write moves.
constexpr std::size_t dos_io_limit = 0xfe00;

// Standard output not yet written: console_len bytes in console_buf.
unsigned char console_buf[dos_console_size];
std::size_t console_len;

// Writes out what console_buf holds, to standard output unless handle says
// otherwise. Standard output and standard error only carry messages and the
// transcript, so a failed or short write there is let go.
void console_flush(int handle = dos_stdout)
{
    if (console_len > 0)
        dos_write(handle, console_buf, static_cast<std::uint16_t>(console_len));
    console_len = 0;
}

// Queues one byte for standard output, an LF as CR LF.
void console_put(unsigned char c)
{
    if (console_len + 2 > sizeof console_buf)
        console_flush();
    if (c == '\n')
        console_buf[console_len++] = '\r';
    console_buf[console_len++] = c;
}

// Queues the NUL-ended text s for standard output.
void console_text(const char* s)
{
    while (*s != '\0')
        console_put(static_cast<unsigned char>(*s++));
}

// Writes out standard output and returns status, for main to return.
int finish(int status)
{
    console_flush();
    return status;
}

// Queues t around name in console_buf.
void console_named(const named_text& t, const char* name)
{
    console_text(t.before);
    console_text(name);
    console_text(t.after);
}

// Returns true when the NUL-ended texts a and b hold the same bytes.
bool same_text(const char* a, const char* b)
{
    for (; *a == *b; a++, b++) {
        if (*a == '\0')
            return true;
    }
    return false;
}

// Returns true when arg is one of the help_arguments.
bool asks_for_help(const char* arg)
{
    for (const char* word : help_arguments) {
        if (same_text(arg, word))
            return true;
    }
    return false;
}

// Returns true when name is an existing directory, which is no input file.
bool is_directory(const char* name)
{
    long attributes = dos_get_attributes(name);
    return attributes >= 0 && (attributes & dos_attr_directory) != 0;
}

// Returns true when name holds a wildcard (* or ?). Such a name stands for
// no one file: DOS itself refuses to open or create it, where DOSBox takes
// it for a host file of that very name.
bool has_wildcard(const char* name)
{
    for (; *name != '\0'; name++) {
        if (*name == '*' || *name == '?')
            return true;
    }
    return false;
}

// Returns true when name is an existing file marked read-only, which DOS
// refuses to create over; DOSBox's disk images would empty it all the same.
bool is_read_only(const char* name)
{
    long attributes = dos_get_attributes(name);
    return attributes >= 0 && (attributes & dos_attr_read_only) != 0;
}

// Returns c with the letters a to z made upper case.
char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The fully qualified names of the input and the output, for the same-file
// guard.
char input_truename[dos_truename_size];
char output_truename[dos_truename_size];

// Returns true when output_name names the file that input_name names, so
// that creating it would destroy the input: DOS resolves both to the same
// fully qualified name, compared without regard to case. A name DOS cannot
// resolve is never the input, and neither is any name when the input is a
// character device (NUL, CON), which no name can destroy.
bool is_same_file(const char* input_name, bool input_is_device, const char* output_name)
{
    if (input_is_device)
        return false;
    if (!dos_truename(input_name, input_truename) || !dos_truename(output_name, output_truename))
        return false;
    for (std::size_t i = 0; i < dos_truename_size; i++) {
        if (ascii_upper(input_truename[i]) != ascii_upper(output_truename[i]))
            return false;
        if (input_truename[i] == '\0')
            return true;
    }
    return true;
}

// The input as the byte source reads it: its DOS handle, whether it is a
// character device, and whether that device is NUL. NUL reads as an empty
// input, as it does on DOS; DOSBox's NUL device gives NUL bytes without end.
struct input_file {
    int handle;
    bool is_device;
    bool is_nul;
};

// The output as the sink writes it: its DOS handle, whether it is a
// character device, how many bytes have reached it, and how many of the
// window last written did.
struct output_file {
    int handle;
    bool is_device;
    std::uint32_t written;
    std::size_t reached;
};

// The two files of the run.
input_file input;
output_file output;

// Sets is_device and is_nul from what DOS says the handle is.
void learn_device(int handle, bool& is_device, bool& is_nul)
{
    long info = dos_device_info(handle);
    is_device = info >= 0 && (info & dos_info_device) != 0;
    is_nul = is_device && (info & dos_info_nul) != 0;
}

// Reads up to size bytes of the input into buf for the converter: the
// count, 0 at the end of the input, or -1 when DOS reported a failure.
long read_input(const input_file& in, unsigned char* buf, std::size_t size)
{
    if (in.is_nul)
        return 0;
    std::size_t n = size < dos_io_limit ? size : dos_io_limit;
    return dos_read(in.handle, buf, static_cast<std::uint16_t>(n));
}

// Returns how many of the `reported` bytes that DOS has just said it wrote
// to the output file are in the file, and counts them as written. DOSBox
// takes a write into a buffer of its own and says it wrote it all, then
// loses the buffer when the host disk turns out to be full. Asking DOS for
// the position makes DOSBox write that buffer; when the write fails, it
// leaves the position at the real end of the file. A position DOS refuses,
// or one that is not between the bytes written before and those plus
// `reported`, counts as nothing written.
std::uint32_t confirm_written(output_file& out, std::uint32_t reported)
{
    std::uint32_t position = 0;
    if (!dos_seek(out.handle, 0, dos_seek_current, position) || position < out.written ||
        position - out.written > reported)
        return 0;
    std::uint32_t reached = position - out.written;
    out.written = position;
    return reached;
}

// Writes size bytes of the converted file from buf. Returns how many reached
// the file. DOS reports a full disk by writing fewer bytes than it was asked
// to, and on a disk file only the bytes that confirm_written finds there
// count, so a short write ends the writing and counts as a failed one; no
// write of 0 bytes is ever made, since that truncates the file.
std::size_t write_output(output_file& out, const unsigned char* buf, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        std::size_t n = size - done < dos_io_limit ? size - done : dos_io_limit;
        long written = dos_write(out.handle, buf + done, static_cast<std::uint16_t>(n));
        if (written <= 0)
            break;
        std::uint32_t reached = static_cast<std::uint32_t>(written);
        if (out.is_device)
            out.written += reached;
        else
            reached = confirm_written(out, reached);
        done += reached;
        if (reached < n)
            break;
    }
    return done;
}

// Returns true when the closed output holds exactly the bytes the sink
// counted as written, as DOS finds its size when the file is opened again.
// DOSBox drops a failure to write what it still holds at the close; a
// device has no size and passes.
bool output_size_confirmed(const char* name, const output_file& out)
{
    if (out.is_device)
        return true;
    int handle = dos_open_read(name);
    if (handle < 0)
        return false;
    std::uint32_t size = 0;
    bool confirmed = dos_seek(handle, 0, dos_seek_end, size) && size == out.written;
    dos_close(handle);
    return confirmed;
}

// The start of the window sink: writes the window through write_output at
// once and keeps the count that reached the file for finish_window.
void start_window(void* handle, unsigned char* window, std::size_t size)
{
    output_file& out = *static_cast<output_file*>(handle);
    out.reached = write_output(out, window, size);
}

// The finish of the window sink: the count that start_window kept.
std::size_t finish_window(void* handle)
{
    return static_cast<output_file*>(handle)->reached;
}

// Queues size bytes of the transcript for standard output: the transcript
// never decides the outcome.
void write_transcript(void*, const unsigned char* buf, std::size_t size)
{
    for (std::size_t i = 0; i < size; i++)
        console_put(buf[i]);
}

// The buffers the conversion works in, and its state.
unsigned char in_block[dos_in_size + block_slack];
unsigned char window[dos_window_size + window_slack];
unsigned char transcript[dos_window_size + window_slack];
window_record records[window_records(dos_window_size)];
converter conversion;

// Converts the opened input into the created output, one block read at a
// time. Returns true when the whole input was converted and every byte
// reached the file.
bool convert()
{
    const window_buffers buffers{window, transcript, records};
    convert_init(conversion, window_sink{start_window, finish_window, &output}, byte_sink{write_transcript, nullptr},
                 dos_window_size, &buffers, 1);
    long n;
    while ((n = read_input(input, in_block, dos_in_size)) > 0) {
        if (!convert_block(conversion, in_block, static_cast<std::size_t>(n)))
            break;
    }
    return convert_end(conversion, n < 0) == convert_result::done;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        console_text(usage_text);
        return finish(1);
    }
    // A sole argument can convert nothing, so these words take no file name.
    if (argc == 2 && asks_for_help(argv[1])) {
        console_text(usage_text);
        return finish(0);
    }
    if (argc == 2 && same_text(argv[1], version_argument)) {
        console_text(version_text);
        return finish(0);
    }
    const char* input_name = argv[1];
    bool openable = !has_wildcard(input_name) && !is_directory(input_name);
    input.handle = openable ? dos_open_read(input_name) : -1;
    if (input.handle < 0) {
        console_named(input_open_failed, input_name);
        return finish(1);
    }
    learn_device(input.handle, input.is_device, input.is_nul);
    if (argc < 3) {
        console_text(need_output_name);
        return finish(1);
    }
    const char* output_name = argv[2];

    console_text(run_banner);
    console_named(inputting_from, input_name);
    console_named(outputting_to, output_name);

    if (is_same_file(input_name, input.is_device, output_name)) {
        console_text(same_file);
        return finish(1);
    }
    bool creatable = !has_wildcard(output_name) && !is_read_only(output_name);
    output.handle = creatable ? dos_create(output_name) : -1;
    if (output.handle < 0) {
        console_text(output_open_failed);
        return finish(1);
    }
    bool output_is_nul = false;
    learn_device(output.handle, output.is_device, output_is_nul);

    bool converted = convert();
    if (!dos_close(output.handle))
        converted = false;
    dos_close(input.handle);
    if (converted && !output_size_confirmed(output_name, output))
        converted = false;

    if (!converted) {
        console_text(conversion_failed);
        return finish(1);
    }
    console_text(success_before);
    console_text(input_name);
    console_text(success_between);
    console_text(output_name);
    console_text(success_after);
    const text_lf lf = convert_text_lf(conversion);
    if (lf != text_lf::none) {
        console_flush();
        console_named(lf == text_lf::one_line ? no_cr_warning : text_lf_warning, input_name);
        console_flush(dos_stderr);
    }
    return finish(0);
}
