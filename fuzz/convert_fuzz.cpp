// libFuzzer target for the converter. Each input is an outline, converted by
// the real convert_file on memory streams in tiny buffers, so that short
// inputs already cross block, window and record limits at every offset:
//
//   1. with each scanner and a file that takes every byte: the result must
//      be done, and the file and the transcript must be those of the
//      line-by-line model;
//   2. with a file that takes only the first N bytes, N taken from the
//      input: the result must be write_failed (done when N reaches the full
//      size), the file must hold exactly the first N bytes of the full
//      output, and the transcript must be what those bytes stand for.
//
// The buffer sizes (tiny ones, and for one value in sixteen the larger ones
// in which lines are walked a chunk at a time), the scanner of the second
// run and whether the file is written in the background come from the
// input's first byte, and whether the input is read ahead from its sixth.
// Any difference aborts, so that libFuzzer reports the input.
#include "convert.h"
#include "memory_streams.h"
#include "outline_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace qstcvt_test;

// Converts input in layout l into a file that takes at most limit bytes.
memory_conversion run_conversion(const std::string& input, const layout& l, std::size_t limit)
{
    memory_conversion r = convert_in_memory(l, input, limit, SIZE_MAX);
    if (r.write_left_unfinished) {
        std::fprintf(stderr, "convert_fuzz: a background write was never finished\n");
        std::abort();
    }
    if (r.read_left_unfinished) {
        std::fprintf(stderr, "convert_fuzz: a read ahead was never finished\n");
        std::abort();
    }
    if (r.empty_write) {
        std::fprintf(stderr, "convert_fuzz: a sink was given a write of no bytes\n");
        std::abort();
    }
    return r;
}

// Reports a difference on stderr and aborts.
void mismatch(const char* what, std::size_t input_size, std::size_t limit)
{
    std::fprintf(stderr, "convert_fuzz: %s (input of %zu bytes, file limit %zu)\n", what, input_size, limit);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::uint8_t shape = size > 0 ? data[0] : 0;
    const bool reads_ahead = size > 5 && (data[5] & 1u) != 0;
    // One value in sixteen gives blocks of 300 bytes and windows with room
    // for many lines, where the vector scanner walks lines a chunk at a time.
    const bool walks = (shape & 15u) == 15u;
    layout l{"fuzz",
             walks ? 300u : 1 + (shape & 15u),
             walks ? 16u * 1024 : 64 + (shape >> 4 & 3u) * 7,
             walks ? 512u : 8 + (shape >> 4 & 3u) * 3,
             (shape & 0x40u) != 0,
             reads_ahead,
             (shape & 0x80u) != 0 ? scanner_kind::vector : scanner_kind::scalar};

    const outline_model::conversion expected = outline_model::convert(input);
    for (scanner_kind kind : {scanner_kind::scalar, scanner_kind::vector}) {
        layout each = l;
        each.scanner = kind;
        const memory_conversion full = run_conversion(input, each, SIZE_MAX);
        if (full.result != convert_result::done)
            mismatch("a complete conversion did not end as done", input.size(), SIZE_MAX);
        if (full.file != expected.file)
            mismatch("the converted file differs from the model", input.size(), SIZE_MAX);
        if (full.transcript != expected.transcript)
            mismatch("the transcript differs from the model", input.size(), SIZE_MAX);
        if (full.one_line_with_lf != outline_model::one_line_with_lf(input))
            mismatch("an input with no CR and an LF as text was told wrongly", input.size(), SIZE_MAX);
    }

    // The cut-off point comes from the next four bytes, so that the fuzzer
    // steers it like the rest of the input.
    std::uint32_t seed = 0;
    for (std::size_t i = 1; i < 5 && i < size; i++)
        seed |= static_cast<std::uint32_t>(data[i]) << (8 * (i - 1));
    const std::size_t limit = seed % (expected.file.size() + 1);

    const memory_conversion part = run_conversion(input, l, limit);
    if (part.result != (limit < expected.file.size() ? convert_result::write_failed : convert_result::done))
        mismatch("a cut-off file gave the wrong result", input.size(), limit);
    if (expected.file.compare(0, limit, part.file) != 0)
        mismatch("a cut-off file is not the prefix of the full file", input.size(), limit);
    if (part.transcript != expected.transcript.substr(0, outline_model::transcript_size_at(expected, limit)))
        mismatch("a cut-off transcript shows other than what the written bytes stand for", input.size(), limit);
    return 0;
}
