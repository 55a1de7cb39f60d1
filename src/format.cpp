// The parts of the outline format that take more than a few lines: long
// heading directives and runs of line ends.
#include "format.h"

#include <cstring>

namespace {

// How many line ends one copy of a run stores.
constexpr std::size_t ends_per_copy = 16;

// A line end repeated ends_per_copy times, for runs of empty lines.
struct line_end_run {
    unsigned char bytes[ends_per_copy * longest_line_end];
};

// Returns the run of ends_per_copy line ends of the given kind.
constexpr line_end_run make_run(line_end kind)
{
    line_end_run run{};
    const line_end_bytes& end = line_end_of(kind);
    for (std::size_t i = 0; i < ends_per_copy; i++) {
        for (std::size_t b = 0; b < end.size; b++)
            run.bytes[i * end.size + b] = end.bytes[b];
    }
    return run;
}

// The runs of every kind of line end, by its value.
constexpr line_end_run line_end_runs[line_end_kinds] = {
    make_run(line_end::none),
    make_run(line_end::cr_lf),
    make_run(line_end::tab_cr_lf),
};

} // namespace

std::size_t store_long_directive(unsigned char* file, unsigned char* echo, std::size_t level)
{
    std::memcpy(file, ".HEAD ", 6);
    std::memcpy(echo, ".HEAD ", 6);
    unsigned char digits[decimal_digits(SIZE_MAX)];
    std::size_t digit_count = 0;
    do {
        digits[digit_count++] = static_cast<unsigned char>('0' + level % 10);
        level /= 10;
    } while (level != 0);
    std::size_t n = 6;
    while (digit_count > 0) {
        const unsigned char digit = digits[--digit_count];
        file[n] = digit;
        echo[n] = digit;
        n++;
    }
    file[n] = ' ';
    echo[n] = ' ';
    return n + 1;
}

void store_line_ends(unsigned char* at, line_end kind, std::size_t count)
{
    const std::size_t size = line_end_size(kind);
    const unsigned char* run = line_end_runs[static_cast<std::size_t>(kind)].bytes;
    std::size_t done = 0;
    while (count - done >= ends_per_copy) {
        std::memcpy(at, run, ends_per_copy * size);
        at += ends_per_copy * size;
        done += ends_per_copy;
    }
    std::memcpy(at, run, (count - done) * size);
}
