// Writes the inputs that .ci/web.sh converts in the web page and with the
// native program, to compare the two byte for byte.
//
//   web_cases DIR
//
// writes into DIR one file for each case of the shared outline table, named
// after its note ("LF alone does not" gives LFAloneDoesNot.txt), one for
// each case of the shared table of warnings, named the same way after
// "Warning", then the inputs below, and cases.txt: one line per input,
// "FILE<TAB>NOTE", in the order written. The outline table's first case is
// the empty file.
//
// - CrOnly.txt: an outline whose lines end in CR alone;
// - LfOnly.txt: an outline whose lines end in LF alone, which converts as
//   one line, with the warning;
// - AllBytes.txt: every byte value as text, and every byte value right after
//   one leading space;
// - DeepHeadings.txt: headings of 1 to 1048577 leading spaces, at each
//   change of digit count and around 32768, 65536 and the page's block
//   size, with text and without, and an input that ends in a run of spaces;
// - Large.txt: 64 MiB of lines of every kind, some of them longer than the
//   page's blocks, with runs of spaces and of LFs as long, all made by a
//   fixed pseudo-random sequence, so that the same bytes come on every run.
#include "case_files.h"
#include "outline_cases.h"
#include "warning_cases.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace qstcvt_test;

namespace {

// Where the files go, and the lines of cases.txt written so far.
fs::path out_dir;
std::string case_lines;

// Writes input as name.txt and lists it with its note.
void add_input(const std::string& name, const std::string& input, const std::string& note)
{
    write_file(out_dir / (name + ".txt"), input);
    case_lines += name + ".txt\t" + note + "\n";
}

// A fixed pseudo-random sequence (a 64-bit linear congruential generator),
// so that the large input is the same on every run.
struct sequence {
    std::uint64_t state;
};

// The next number of s, from 0 to bound - 1.
std::size_t next_below(sequence& s, std::size_t bound)
{
    s.state = s.state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>((s.state >> 33) % bound);
}

// Appends to out n bytes of line text: words of letters, with spaces, TABs
// and now and then a byte of 0x80 or above between them; never a CR or LF.
void append_text(sequence& s, std::string& out, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++) {
        std::size_t r = next_below(s, 64);
        if (r < 52)
            out += static_cast<char>(r < 26 ? 'a' + r : 'A' + r - 26);
        else if (r < 60)
            out += ' ';
        else if (r < 62)
            out += '\t';
        else
            out += static_cast<char>(0x80 + next_below(s, 128));
    }
}

// The large input: lines of every kind until size bytes, cut at exactly
// size bytes.
std::string large_input(std::size_t size)
{
    sequence s{20260101};
    std::string out;
    out.reserve(size + 512 * 1024);
    while (out.size() < size) {
        std::size_t kind = next_below(s, 1000);
        // Leading spaces: none for a plain line, a level for a heading,
        // now and then a run longer than a block of the page.
        if (kind < 400)
            out.append(1 + next_below(s, 12), ' ');
        else if (kind < 401)
            out.append(1000 + next_below(s, 1200000), ' ');
        // Text: mostly short, now and then longer than a block.
        std::size_t text = kind < 998 ? next_below(s, 90) : 100000 + next_below(s, 1500000);
        append_text(s, out, text);
        // The line end: CR LF mostly, CR alone or LF as text now and then,
        // and now and then a run of LFs after the CR, some of them long.
        std::size_t end = next_below(s, 1000);
        if (end < 800)
            out += "\r\n";
        else if (end < 920)
            out += '\r';
        else if (end < 970)
            out += "\n";
        else if (end < 999)
            out += "\r" + std::string(1 + next_below(s, 5), '\n');
        else
            out += "\r" + std::string(1 + next_below(s, 1200000), '\n');
    }
    out.resize(size);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: web_cases DIR\n";
        return 2;
    }
    out_dir = argv[1];
    fs::create_directories(out_dir);

    for (const table_case& tc : table)
        add_input(name_of_note(tc.note), tc.input, tc.note);
    for (const warning_case& wc : warning_cases)
        add_input("Warning" + name_of_note(wc.note), wc.input, wc.note);

    add_input("CrOnly", "Plan\r Goals\r  Ship\rnote one\rnote two\r Risks\r\r", "lines ended by CR alone");
    add_input("LfOnly", "Plan\n Goals\n  Ship\nnote one\n", "lines ended by LF alone: one line, and the warning");

    std::string all_bytes;
    std::string after_indent;
    for (int b = 0; b < 256; b++) {
        all_bytes += static_cast<char>(b);
        after_indent += std::string(" ") + static_cast<char>(b) + "\r\n";
    }
    add_input("AllBytes", all_bytes + "\r\n" + after_indent, "all 256 byte values as text and after one space");

    std::string deep;
    for (std::size_t level : {1, 2, 9, 10, 11, 99, 100, 101, 999, 1000, 9999, 10000, 32767, 32768, 65535, 65536, 99999,
                              100000, 999999, 1000000, 1048576, 1048577}) {
        deep += std::string(level, ' ') + "h" + std::to_string(level) + "\r\n";
        deep += std::string(level, ' ') + "\r\n";
    }
    deep += "plain\r\n" + std::string(1048577, ' ');
    add_input("DeepHeadings", deep, "deep headings, and an input that ends in its leading spaces");

    add_input("Large", large_input(64u * 1024 * 1024), "64 MiB of lines of every kind");

    write_file(out_dir / "cases.txt", case_lines);
    return 0;
}
