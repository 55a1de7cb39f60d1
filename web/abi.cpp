// The web page's interface to the converter: the functions that the page's
// script calls, and the two it supplies, which take the converted file's
// windows and the transcript. The page converts one file at a time: it
// calls qst_begin, copies each piece of the file it reads into the block
// buffer and pushes it with qst_push, and ends with qst_end. The driver's
// texts come from driver_texts.h, as the program's own do, so that the page
// says what the program says.
#include "convert.h"
#include "driver_texts.h"

#include <cstddef>

// Supplied by the page: takes the size bytes at bytes, a full window of the
// converted file, and returns how many of them it kept (size, or 0 when it
// could not keep them).
extern "C" __attribute__((import_module("qstcvt"), import_name("file_window"))) std::size_t
page_file_window(const unsigned char* bytes, std::size_t size);

// Supplied by the page: takes the size bytes at bytes, the next piece of the
// transcript.
extern "C" __attribute__((import_module("qstcvt"), import_name("transcript"))) void
page_transcript(const unsigned char* bytes, std::size_t size);

namespace {

// The most bytes one push converts; the page cuts larger pieces of the file
// into pieces of this size.
constexpr std::size_t block_capacity = 1024 * 1024;

// The size of a window of the converted file, which the page keeps as one
// part of the file it offers for download.
constexpr std::size_t window_size = 1024 * 1024;

// The buffers and the state of the one conversion that runs at a time.
// The module is the page's alone, so they live in static storage.
alignas(64) unsigned char block[block_capacity + block_slack];
alignas(64) unsigned char window[window_size + window_slack];
alignas(64) unsigned char transcript[window_size + window_slack];
window_record records[window_records(window_size)];
converter conversion;
// How many bytes of the window last handed to the page it kept.
std::size_t kept;

// The start of the window sink: hands the window to the page, which keeps a
// copy.
void start_window(void*, unsigned char* bytes, std::size_t size)
{
    kept = page_file_window(bytes, size);
}

// The finish of the window sink: how many bytes of that window the page
// kept.
std::size_t finish_window(void*)
{
    return kept;
}

// The transcript sink: hands the transcript to the page.
void write_transcript(void*, const unsigned char* bytes, std::size_t size)
{
    page_transcript(bytes, size);
}

// The three texts of the verdict of a successful run, in the order they are
// printed around the two names.
struct success_texts {
    const char* before;
    const char* between;
    const char* after;
};
constexpr success_texts success = {success_before, success_between, success_after};

} // namespace

extern "C" {

// The most bytes one push may hold.
__attribute__((export_name("qst_block_capacity"))) std::size_t qst_block_capacity()
{
    return block_capacity;
}

// Starts a new conversion; the header goes into the first window at once.
__attribute__((export_name("qst_begin"))) void qst_begin()
{
    const window_buffers buffers{window, transcript, records};
    convert_init(conversion, window_sink{start_window, finish_window, nullptr}, byte_sink{write_transcript, nullptr},
                 window_size, &buffers, 1);
}

// The buffer that the page copies the next piece of the file into, for a
// piece of size bytes; nullptr when size is more than the capacity.
__attribute__((export_name("qst_block_buffer"))) unsigned char* qst_block_buffer(std::size_t size)
{
    return size <= block_capacity ? block : nullptr;
}

// Converts the size bytes that the page copied into the block buffer.
// Returns 1, or 0 once the page has not kept a window: the page then reads
// no more and calls qst_end.
__attribute__((export_name("qst_push"))) int qst_push(std::size_t size)
{
    return convert_block(conversion, block, size) ? 1 : 0;
}

// Ends the conversion: read_failed is 1 when the file could not be read to
// its end, 0 when it was. Returns 0 when the converted file is complete, 1
// when the read failed, 2 when the page did not keep every window.
__attribute__((export_name("qst_end"))) int qst_end(int read_failed)
{
    switch (convert_end(conversion, read_failed != 0)) {
    case convert_result::done: return 0;
    case convert_result::read_failed: return 1;
    case convert_result::write_failed: return 2;
    }
    return 2;
}

// What the conversion noticed of LFs kept as text, once qst_end has returned
// 0: 0 none, 1 the input held no CR and converted as one line, 2 it held CR
// line ends and an LF in some line's text.
__attribute__((export_name("qst_text_lf"))) int qst_text_lf()
{
    switch (convert_text_lf(conversion)) {
    case text_lf::none: return 0;
    case text_lf::one_line: return 1;
    case text_lf::in_lines: return 2;
    }
    return 0;
}

// The driver's texts, each a NUL-terminated string; a text around a name is
// a named_text, two pointers to the texts before and after the name.

// The banner of a run, with the release notice and the empty line after it.
__attribute__((export_name("qst_run_banner"))) const char* qst_run_banner()
{
    return run_banner;
}

// Around the input name, after the release notice.
__attribute__((export_name("qst_inputting_from"))) const named_text* qst_inputting_from()
{
    return &inputting_from;
}

// Around the output name, after the input name.
__attribute__((export_name("qst_outputting_to"))) const named_text* qst_outputting_to()
{
    return &outputting_to;
}

// Around the input name, alone, when the input cannot be opened.
__attribute__((export_name("qst_input_open_failed"))) const named_text* qst_input_open_failed()
{
    return &input_open_failed;
}

// After the transcript when the converted file is not complete.
__attribute__((export_name("qst_conversion_failed"))) const char* qst_conversion_failed()
{
    return conversion_failed;
}

// The verdict of a successful run: three pointers, to the texts before the
// input name, between the names and after the output name.
__attribute__((export_name("qst_success"))) const success_texts* qst_success()
{
    return &success;
}

// Around the input name, the warning for an input that held no CR but an LF
// as text.
__attribute__((export_name("qst_no_cr_warning"))) const named_text* qst_no_cr_warning()
{
    return &no_cr_warning;
}

// Around the input name, the warning for an input that held CR line ends
// and an LF as text in some line.
__attribute__((export_name("qst_text_lf_warning"))) const named_text* qst_text_lf_warning()
{
    return &text_lf_warning;
}

} // extern "C"
