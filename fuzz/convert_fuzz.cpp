// libFuzzer target for the converter. Each input is an outline, converted
// twice by the real convert_file through in-memory streams:
//
//   1. with a file that takes every byte: the result must be 0, and the file
//      and the transcript must be those of the line-by-line model;
//   2. with a file that takes only the first N bytes, N taken from the input:
//      the result must be -1 (0 when N reaches the full size), the file must
//      hold exactly the first N bytes of the full output, and the transcript
//      must be what those bytes stand for, a prefix of the full transcript.
//
// Any difference aborts, so that libFuzzer reports the input.
//
// An input whose last byte is 0xf0 or above stands for itself repeated until
// it is 10000 to 160000 bytes long, so that short inputs also reach the
// converter's 64 KiB buffers, its window boundaries and its piece limit.
#include "convert.h"
#include "limited_sink.h"
#include "outline_model.h"

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The in-memory file that receives the program's stdout for the whole fuzz
// run; it is emptied before each conversion.
int transcript_fd = -1;

// The in-memory file that holds the input of the current conversion. The
// input is read through an ordinary file stream on it: a cookie stream would
// hand the converter its input one byte per read call, which is correct but
// far too slow for fuzzing.
int input_fd = -1;

struct result {
    int status;
    std::string file;
    std::string transcript;
};

// Converts input from the converter's start state into a file that takes at
// most limit bytes, and collects what reached stdout.
result run_conversion(const std::string& input, std::size_t limit)
{
    std::fflush(stdout);
    if (ftruncate(transcript_fd, 0) != 0 || lseek(transcript_fd, 0, SEEK_SET) != 0)
        std::abort();
    std::clearerr(stdout);

    if (ftruncate(input_fd, 0) != 0 ||
        pwrite(input_fd, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()) ||
        lseek(input_fd, 0, SEEK_SET) != 0)
        std::abort();
    sink out{std::string(), limit};
    in_stream = fdopen(dup(input_fd), "rb");
    out_stream = fopencookie(&out, "wb", cookie_io_functions_t{nullptr, sink_write, nullptr, nullptr});
    if (in_stream == nullptr || out_stream == nullptr)
        std::abort();

    convert_reset();
    result r;
    r.status = convert_file();
    std::fclose(in_stream);
    std::fclose(out_stream);
    in_stream = nullptr;
    out_stream = nullptr;

    std::fflush(stdout);
    off_t size = lseek(transcript_fd, 0, SEEK_CUR);
    if (size < 0)
        std::abort();
    r.transcript.resize(static_cast<std::size_t>(size));
    if (size > 0 && pread(transcript_fd, &r.transcript[0], r.transcript.size(), 0) != size)
        std::abort();
    r.file = std::move(out.data);
    return r;
}

// Reports a difference on stderr and aborts.
void mismatch(const char* what, std::size_t input_size, std::size_t limit)
{
    std::fprintf(stderr, "convert_fuzz: %s (input of %zu bytes, file limit %zu)\n", what, input_size, limit);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    input_fd = memfd_create("input", 0);
    transcript_fd = memfd_create("transcript", 0);
    if (input_fd < 0 || transcript_fd < 0 || dup2(transcript_fd, 1) != 1)
        std::abort();
    close(transcript_fd);
    transcript_fd = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[size - 1] >= 0xf0) {
        std::size_t target = static_cast<std::size_t>(data[size - 1] - 0xef) * 10000;
        while (input.size() < target)
            input.append(reinterpret_cast<const char*>(data), size);
    }

    const outline_model::conversion expected = outline_model::convert(input);

    const result full = run_conversion(input, SIZE_MAX);
    if (full.status != 0)
        mismatch("a complete conversion did not return 0", input.size(), SIZE_MAX);
    if (full.file != expected.file)
        mismatch("the converted file differs from the model", input.size(), SIZE_MAX);
    if (full.transcript != expected.transcript)
        mismatch("the transcript differs from the model", input.size(), SIZE_MAX);

    // The cut-off point comes from the first four bytes, so that the fuzzer
    // steers it like the rest of the input.
    std::uint32_t seed = 0;
    for (std::size_t i = 0; i < 4 && i < size; i++)
        seed |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    const std::size_t limit = seed % (full.file.size() + 1);

    const result part = run_conversion(input, limit);
    if (part.status != (limit < full.file.size() ? -1 : 0))
        mismatch("a cut-off file gave the wrong result", input.size(), limit);
    if (full.file.compare(0, limit, part.file) != 0)
        mismatch("a cut-off file is not the prefix of the full file", input.size(), limit);
    if (full.transcript.compare(0, part.transcript.size(), part.transcript) != 0)
        mismatch("a cut-off transcript is not a prefix of the full one", input.size(), limit);
    if (part.transcript.size() != outline_model::transcript_size_at(expected, limit))
        mismatch("a cut-off transcript shows other than what the written bytes stand for", input.size(), limit);
    return 0;
}
