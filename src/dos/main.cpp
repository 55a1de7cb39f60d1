// QSTCVT for MS-DOS: converts one Idearake outline into the structured-input
// format that QUILLSTACK reads with FILE INPUT STRUCTURED.
//
// Usage: QSTCVT input output
//
// It says what the other builds say, in the same order, with CR LF line
// ends as DOS text output has them, and exits with ERRORLEVEL 0 when the
// converted file is complete and 1 otherwise.
#include "buffers.h"
#include "convert.h"
#include "dos.h"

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

// Writes out what console_buf holds. Standard output only carries messages
// and the transcript, so a failed or short write there is let go.
void console_flush()
{
    if (console_len > 0)
        dos_write(dos_stdout, console_buf, static_cast<std::uint16_t>(console_len));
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

// Prints the usage text, which is shown when no argument is given.
void print_usage()
{
    console_text("\nIdearake --> QUILLSTACK conversion program, Version " QSTCVT_VERSION "\n\n");
    console_text("\n\nThis is a conversion program for converting Idearake outline\n");
    console_text("files to QUILLSTACK files.  The process is as follows:\n\n");
    console_text("Convert each Idearake file to the intermediate format created\n");
    console_text("by this program.  Then use the FILE INPUT STRUCTURED command\n");
    console_text("in QUILLSTACK to read that file into QUILLSTACK.\n\n");
    console_text("To use this conversion program, you must specify\n");
    console_text("the filename to be converted and (optionally) the\n");
    console_text("the name for the converted file.  For example:\n\n");
    console_text("QSTCVT input.fil output.fil\n\n");
}

// Returns true when name is an existing directory, which is no input file.
bool is_directory(const char* name)
{
    long attributes = dos_get_attributes(name);
    return attributes >= 0 && (attributes & dos_attr_directory) != 0;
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
// resolve is never the input.
bool is_same_file(const char* input_name, const char* output_name)
{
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

// The DOS handles of the input and the output, which the byte source and
// the sink are given.
int input_handle;
int output_handle;

// Reads up to size bytes of the input into buf for the converter: the
// count, 0 at the end of the input, or -1 when DOS reported a failure.
std::ptrdiff_t read_input(void* handle, unsigned char* buf, std::size_t size)
{
    std::size_t n = size < dos_io_limit ? size : dos_io_limit;
    return dos_read(*static_cast<int*>(handle), buf, static_cast<std::uint16_t>(n));
}

// Writes size bytes of the converted file from buf. Returns how many DOS
// took. DOS reports a full disk by writing fewer bytes than it was asked
// to, so a short write ends the writing and counts as a failed one; no
// write of 0 bytes is ever made, since that truncates the file.
std::size_t write_output(void* handle, const unsigned char* buf, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        std::size_t n = size - done < dos_io_limit ? size - done : dos_io_limit;
        long written = dos_write(*static_cast<int*>(handle), buf + done, static_cast<std::uint16_t>(n));
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
        if (static_cast<std::size_t>(written) < n)
            break;
    }
    return done;
}

// Queues size bytes of the transcript for standard output and reports them
// all written: the transcript never decides the outcome.
std::size_t write_transcript(void*, const unsigned char* buf, std::size_t size)
{
    for (std::size_t i = 0; i < size; i++)
        console_put(buf[i]);
    return size;
}

// The buffers the conversion works in, and its state.
unsigned char in_block[dos_in_size];
unsigned char window[dos_window_size + window_slack];
unsigned char echo_window[dos_window_size + window_slack];
window_record records[dos_record_count];
converter conversion;

// Converts the opened input into the created output. Returns true when the
// whole input was converted and every byte reached the file.
bool convert()
{
    byte_source in = {read_input, &input_handle};
    byte_sink out = {write_output, &output_handle};
    byte_sink echo = {write_transcript, nullptr};
    convert_buffers buffers = {in_block, nullptr, dos_in_size,     window,  echo_window,
                               nullptr,  nullptr, dos_window_size, records, dos_record_count};
    convert_init(conversion, in, out, echo, buffers);
    return convert_file(conversion) == convert_result::done;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        print_usage();
        return finish(1);
    }
    const char* input_name = argv[1];
    input_handle = is_directory(input_name) ? -1 : dos_open_read(input_name);
    if (input_handle < 0) {
        console_text("Error opening <");
        console_text(input_name);
        console_text(">");
        return finish(1);
    }
    if (argc < 3) {
        console_text("\nNeed to specify output filename.\n");
        console_text("after input filename.\n\n");
        return finish(1);
    }
    const char* output_name = argv[2];

    console_text("\nIdearake --> QUILLSTACK conversion program, Version " QSTCVT_VERSION "\n");
    console_text("This release checks every write and never overwrites its input.\n\n");
    console_text("Inputting from <");
    console_text(input_name);
    console_text(">\nOutputting to <");
    console_text(output_name);
    console_text(">\n\n");

    if (is_same_file(input_name, output_name)) {
        console_text("Input and output are the same file.  Conversion cancelled.\n\n");
        return finish(1);
    }
    output_handle = dos_create(output_name);
    if (output_handle < 0) {
        console_text("Error opening output file");
        return finish(1);
    }

    bool converted = convert();
    if (!dos_close(output_handle))
        converted = false;
    dos_close(input_handle);

    if (!converted) {
        console_text("Error converting the file.  Conversion cancelled.\n\n");
        return finish(1);
    }
    console_text("\n\nConversion successful: <");
    console_text(input_name);
    console_text("> --> <");
    console_text(output_name);
    console_text(">\n");
    return finish(0);
}
