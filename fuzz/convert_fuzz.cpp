// libFuzzer target for the converter. Each input is an outline, pushed into
// the real converter through convert_block in blocks of a few bytes, cut
// where the input's first bytes say, and written into windows of a few
// dozen bytes, so that short inputs already cross block, window and record
// limits at every offset:
//
//   1. with each scanner and a file that takes every byte: the result must
//      be done, and the file, the transcript and what the converter tells of
//      LFs kept as text must be those of the line-by-line model;
//   2. with a file that takes only the first N bytes, N taken from the
//      input: the result must be write_failed (done when N reaches the full
//      size), the file must hold exactly the first N bytes of the full
//      output, and the transcript must be what those bytes stand for.
//
// The window sizes, which give the record counts (tiny ones, and for one
// value in sixteen larger ones with longer blocks, in which many whole
// lines fit), the scanner of the second run and whether the file is
// written behind from two windows come from the input's first byte, and
// the sizes of the blocks from its sixth to ninth. Any difference aborts,
// so that libFuzzer reports the input.
#include "convert.h"
#include "support/memory_streams.h"
#include "support/outline_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qstcvt_test;

// Converts input in layout l, in blocks that end at cuts, into a file that
// takes at most limit bytes.
memory_conversion run_conversion(const std::string& input, const layout& l, const std::vector<std::size_t>& cuts,
                                 std::size_t limit)
{
    memory_conversion r = convert_in_memory(l, input, limit, SIZE_MAX, cuts);
    if (!r.fault.empty()) {
        std::fprintf(stderr, "convert_fuzz: %s\n", r.fault.c_str());
        std::abort();
    }
    return r;
}

// The ends of the blocks that input of `size` bytes is pushed in: each
// block takes 1 to about twice `most` bytes, the sizes drawn in turn from
// the nibbles of seed.
std::vector<std::size_t> block_cuts(std::size_t size, std::uint32_t seed, std::size_t most)
{
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0, k = 0; at < size; k++) {
        const std::size_t nibble = seed >> (4 * (k % 8)) & 15u;
        at += 1 + (nibble * most) / 8;
        cuts.push_back(at < size ? at : size);
    }
    return cuts;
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
    // One value in sixteen gives windows with room for many lines and blocks
    // of up to 563 bytes, where whole lines are converted in the fast loop.
    const bool many_lines = (shape & 15u) == 15u;
    // The cuts cover the whole input; the layout's block size is never used.
    layout l{"fuzz",
             1,
             many_lines ? 16u * 1024 : 64 + (shape >> 4 & 3u) * 7,
             (shape & 0x40u) != 0 ? sink_kind::behind : sink_kind::plain,
             (shape & 0x80u) != 0 ? scanner_kind::vector : scanner_kind::scalar};
    std::uint32_t cut_seed = 0;
    for (std::size_t i = 5; i < 9 && i < size; i++)
        cut_seed |= static_cast<std::uint32_t>(data[i]) << (8 * (i - 5));
    const std::vector<std::size_t> cuts = block_cuts(size, cut_seed, many_lines ? 300 : 1 + (shape & 15u));

    const outline_model::conversion expected = outline_model::convert(input);
    const outline_model::lf_note lf = outline_model::lf_note_of(input);
    for (scanner_kind kind : {scanner_kind::scalar, scanner_kind::vector}) {
        layout each = l;
        each.scanner = kind;
        const memory_conversion full = run_conversion(input, each, cuts, SIZE_MAX);
        if (full.result != convert_result::done)
            mismatch("a complete conversion did not end as done", input.size(), SIZE_MAX);
        if (full.file != expected.file)
            mismatch("the converted file differs from the model", input.size(), SIZE_MAX);
        if (full.transcript != expected.transcript)
            mismatch("the transcript differs from the model", input.size(), SIZE_MAX);
        if (note_of(full.lf) != lf)
            mismatch("the LFs kept as text were told otherwise than the model tells them", input.size(), SIZE_MAX);
    }

    // The cut-off point comes from the next four bytes, so that the fuzzer
    // steers it like the rest of the input.
    std::uint32_t seed = 0;
    for (std::size_t i = 1; i < 5 && i < size; i++)
        seed |= static_cast<std::uint32_t>(data[i]) << (8 * (i - 1));
    const std::size_t limit = seed % (expected.file.size() + 1);

    const memory_conversion part = run_conversion(input, l, cuts, limit);
    if (part.result != (limit < expected.file.size() ? convert_result::write_failed : convert_result::done))
        mismatch("a cut-off file gave the wrong result", input.size(), limit);
    if (expected.file.compare(0, limit, part.file) != 0)
        mismatch("a cut-off file is not the prefix of the full file", input.size(), limit);
    if (part.transcript != expected.transcript.substr(0, outline_model::transcript_size_at(expected, limit)))
        mismatch("a cut-off transcript shows other than what the written bytes stand for", input.size(), limit);
    return 0;
}
