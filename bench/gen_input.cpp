// Writes the benchmark's input files, the same bytes on every run.
//
//   gen_input outline BYTES FILE   an outline of CR LF lines, at most BYTES
//                                  long: each line opens with 0 to 5 spaces
//                                  and has 10 to 80 bytes of text, short
//                                  lines more often than long ones
//   gen_input line BYTES FILE      one line of BYTES text bytes, no CR
//
// Exit status 0 when the whole file was written, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t block_size = 64 * 1024;

// State of the pseudo-random sequence; the fixed start makes every run
// write the same file.
std::uint64_t rng_state = 0x9e3779b97f4a7c15u;

// Bytes waiting to be written to the output file.
char block[block_size];
std::size_t block_len = 0;

// Returns the next value of the sequence (xorshift64*).
std::uint64_t next_random()
{
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return rng_state * 0x2545f4914f6cdd1du;
}

// Returns a value from lo to hi, both included.
std::size_t random_between(std::size_t lo, std::size_t hi)
{
    return lo + static_cast<std::size_t>(next_random() % (hi - lo + 1));
}

// Writes the waiting bytes to out. Returns false when the write failed.
bool flush_block(std::FILE* out)
{
    bool ok = std::fwrite(block, 1, block_len, out) == block_len;
    block_len = 0;
    return ok;
}

// Appends n bytes to the waiting block; the caller makes sure that they fit.
void append(const char* bytes, std::size_t n)
{
    std::memcpy(block + block_len, bytes, n);
    block_len += n;
}

// Fills line with one outline line (indentation, text, CR LF) and returns
// its length. line must hold at least 87 bytes. The text opens and ends with
// a letter, so only the indentation counts as leading spaces.
std::size_t make_line(char* line)
{
    static const char letters[] = "etaoinshrdlucmfwypvbgkjqxz";
    std::size_t n = 0;
    std::size_t depth = random_between(0, 5);
    for (std::size_t i = 0; i < depth; i++)
        line[n++] = ' ';
    std::size_t a = random_between(10, 80);
    std::size_t b = random_between(10, 80);
    std::size_t text_len = a < b ? a : b;
    std::size_t word_left = random_between(2, 9);
    for (std::size_t i = 0; i < text_len; i++) {
        bool at_edge = i == 0 || i + 1 == text_len;
        if (!at_edge && word_left == 0) {
            line[n++] = ' ';
            word_left = random_between(2, 9);
        } else {
            line[n++] = letters[next_random() % 26];
            if (word_left > 0)
                word_left--;
        }
    }
    line[n++] = '\r';
    line[n++] = '\n';
    return n;
}

// Writes whole outline lines to out for as long as they fit in size bytes.
// Returns false when a write failed.
bool write_outline(std::FILE* out, std::uint64_t size)
{
    std::uint64_t total = 0;
    char line[128];
    for (;;) {
        std::size_t n = make_line(line);
        if (total + n > size)
            break;
        if (block_size - block_len < n && !flush_block(out))
            return false;
        append(line, n);
        total += n;
    }
    return flush_block(out);
}

// Writes size bytes of text with no CR to out. Returns false when a write
// failed.
bool write_long_line(std::FILE* out, std::uint64_t size)
{
    for (std::size_t i = 0; i < block_size; i++)
        block[i] = (i % 7 == 6) ? ' ' : static_cast<char>('a' + i % 26);
    block[0] = 'L';
    while (size > 0) {
        std::size_t n = size < block_size ? static_cast<std::size_t>(size) : block_size;
        if (std::fwrite(block, 1, n, out) != n)
            return false;
        block[0] = 'l';
        size -= n;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: gen_input outline|line BYTES FILE\n", stderr);
        return 1;
    }
    char* end = nullptr;
    std::uint64_t size = std::strtoull(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0') {
        std::fputs("gen_input: BYTES must be a decimal number\n", stderr);
        return 1;
    }
    bool outline = std::strcmp(argv[1], "outline") == 0;
    if (!outline && std::strcmp(argv[1], "line") != 0) {
        std::fputs("gen_input: the kind is outline or line\n", stderr);
        return 1;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "gen_input: cannot create %s\n", argv[3]);
        return 1;
    }
    bool ok = outline ? write_outline(out, size) : write_long_line(out, size);
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok) {
        std::fprintf(stderr, "gen_input: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
