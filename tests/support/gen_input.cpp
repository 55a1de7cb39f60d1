// Writes the benchmark's input files, the same bytes on every run.
//
//   gen_input SHAPE BYTES FILE
//
// writes an outline of the given shape, at most BYTES long, to FILE, or to
// standard output when FILE is "-". Outline shapes are made of whole lines;
// each line's text opens and ends with a letter, so only its indentation
// counts as leading spaces, and words are 2 to 9 letters long.
//
//   typical    0 to 5 spaces, 10 to 80 bytes of text (short lines more
//              often than long ones), CR LF
//   short      0 to 3 spaces, 0 to 6 bytes of text, CR LF
//   empty      CR LF alone
//   deep       10 to 30 spaces, text as in typical, CR LF
//   long       0 to 5 spaces, 2 to 9 KiB of text, CR LF
//   cr-only    lines as in typical, ended by CR alone
//   lf-only    lines as in typical, ended by LF alone, which makes the whole
//              file one line
//   one-line   exactly BYTES bytes of text with no CR and no LF
//
// Exit status 0 when the whole output was written, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t block_size = 64 * 1024;

// The longest line any shape makes: 30 spaces, 9 KiB of text and CR LF.
constexpr std::size_t max_line = 30 + 9 * 1024 + 2;

// How the lines of one outline shape are made.
struct line_shape {
    const char* name;
    std::size_t min_depth;
    std::size_t max_depth;
    std::size_t min_text;
    std::size_t max_text;
    // When true the text length is the lower of two draws, which makes
    // short lines more common than long ones.
    bool skewed;
    const char* line_end;
};

// The outline shapes. one-line is not among them: it has no lines to make.
const line_shape shapes[] = {
    {"typical", 0, 5, 10, 80, true, "\r\n"},
    {"short", 0, 3, 0, 6, false, "\r\n"},
    {"empty", 0, 0, 0, 0, false, "\r\n"},
    {"deep", 10, 30, 10, 80, true, "\r\n"},
    {"long", 0, 5, 2 * 1024, 9 * 1024, false, "\r\n"},
    {"cr-only", 0, 5, 10, 80, true, "\r"},
    {"lf-only", 0, 5, 10, 80, true, "\n"},
};

// State of the pseudo-random sequence; the fixed start makes every run
// write the same bytes.
std::uint64_t rng_state = 0x9e3779b97f4a7c15u;

// Bytes waiting to be written to the output.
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

// Appends n bytes to out through the waiting block. Returns false when a
// write failed.
bool append(std::FILE* out, const char* bytes, std::size_t n)
{
    while (n > 0) {
        if (block_len == block_size && !flush_block(out))
            return false;
        std::size_t take = block_size - block_len < n ? block_size - block_len : n;
        std::memcpy(block + block_len, bytes, take);
        block_len += take;
        bytes += take;
        n -= take;
    }
    return true;
}

// Fills line with one line of the given shape (indentation, text, line end)
// and returns its length. line must hold max_line bytes.
std::size_t make_line(const line_shape& shape, char* line)
{
    static const char letters[] = "etaoinshrdlucmfwypvbgkjqxz";
    std::size_t n = 0;
    std::size_t depth = random_between(shape.min_depth, shape.max_depth);
    for (std::size_t i = 0; i < depth; i++)
        line[n++] = ' ';
    std::size_t text_len = random_between(shape.min_text, shape.max_text);
    if (shape.skewed) {
        std::size_t other = random_between(shape.min_text, shape.max_text);
        if (other < text_len)
            text_len = other;
    }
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
    for (const char* end = shape.line_end; *end != '\0'; end++)
        line[n++] = *end;
    return n;
}

// Writes whole lines of the given shape to out for as long as they fit in
// size bytes. Returns false when a write failed.
bool write_outline(std::FILE* out, const line_shape& shape, std::uint64_t size)
{
    static char line[max_line];
    std::uint64_t total = 0;
    for (;;) {
        std::size_t n = make_line(shape, line);
        if (total + n > size)
            break;
        if (!append(out, line, n))
            return false;
        total += n;
    }
    return flush_block(out);
}

// Writes size bytes of text with no CR and no LF to out. Returns false when
// a write failed.
bool write_one_line(std::FILE* out, std::uint64_t size)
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

// Prints the usage text, with the shape names, to standard error.
void print_usage()
{
    std::fputs("usage: gen_input SHAPE BYTES FILE|-\nshapes:", stderr);
    for (const line_shape& shape : shapes)
        std::fprintf(stderr, " %s", shape.name);
    std::fputs(" one-line\n", stderr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        print_usage();
        return 1;
    }
    const line_shape* shape = nullptr;
    for (const line_shape& s : shapes) {
        if (std::strcmp(argv[1], s.name) == 0)
            shape = &s;
    }
    if (shape == nullptr && std::strcmp(argv[1], "one-line") != 0) {
        print_usage();
        return 1;
    }
    char* end = nullptr;
    std::uint64_t size = std::strtoull(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || argv[2][0] == '-') {
        std::fputs("gen_input: BYTES must be a decimal number\n", stderr);
        return 1;
    }
    bool to_stdout = std::strcmp(argv[3], "-") == 0;
    std::FILE* out = to_stdout ? stdout : std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "gen_input: cannot create %s\n", argv[3]);
        return 1;
    }
    bool ok = shape != nullptr ? write_outline(out, *shape, size) : write_one_line(out, size);
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok) {
        std::fprintf(stderr, "gen_input: cannot write %s\n", to_stdout ? "standard output" : argv[3]);
        return 1;
    }
    return 0;
}
