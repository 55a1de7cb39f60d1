// Writes the end-to-end cases of QSTCVT.COM for .ci/dos.sh, which runs them
// all in one DOSBox session and compares the results with the Linux build's.
//
//   dos_cases DIR
//
// writes into DIR:
// - seed/: the folder both builds run in, copied once for DOSBox (mounted as
//   C:) and once for the Linux build: the inputs, SUB (a folder), OLD.QST
//   (an output that exists before the run) and FULL.QST (a link to
//   /dev/full). Every name is in upper case, since DOSBox creates its files
//   under upper-case names on the host.
// - CASES.BAT: the batch file DOSBox runs. Case ID writes its standard
//   output to ID.OUT and its ERRORLEVEL to ID.RC.
// - cases.txt: one line per case, "ID|y|ARGS|NOTE|LINUX_ARGS" (y when the
//   Linux build runs it too, n when it has no Linux counterpart; LINUX_ARGS,
//   when not empty, are the arguments of the Linux run).
// - SCRDUMP.COM: a program that writes the text screen to standard output,
//   for the cases whose standard error is checked; their expected screen
//   lines are in expect/ID.ERR.
// - linux_links.txt: "link NAME" or "folder NAME" for each name that a DOS
//   case uses and that only DOS resolves: the Linux run gets a link to the
//   same file, or a folder that cannot be written as a file, by that name,
//   so that it prints the same names and does the same thing.
// - expect/: ID.OUT (CR LF), ID.RC and ID.QST, for the cases whose
//   transcript, exit status or file is known in advance: from the outline
//   table, or from the line-by-line model of the conversion that the fuzz
//   target checks the converter against.
// - drives.txt: the drives besides C:, one a line: "tmpfs L BYTES" (drive L
//   on a host tmpfs of BYTES bytes, which starts empty), "fat L" (drive L on
//   a FAT floppy image that starts with the files of seed_drives/L/), and
//   "readonly L NAME" (file NAME on that image is marked read-only).
// - expect/drives/L/: every file that drive L must hold after the runs.
#include "buffers.h"
#include "messages.h"
#include "case_files.h"
#include "outline_cases.h"
#include "support/outline_model.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qstcvt_test;

namespace {

// Where the files go.
fs::path out_dir;

// The drives besides C:, as written so far.
std::string drives;

// The case lines, the batch file and the Linux-only names, as written so far.
std::string case_lines;
std::string batch = "@ECHO OFF\r\nC:\r\nCD \\\r\n";
std::string linux_links;

// Returns text with every LF written as CR LF, as DOS prints it.
std::string crlf(const std::string& text)
{
    return qstcvt_test::with_crlf(text);
}

// Adds case id, which runs QSTCVT with args (as typed at the DOS prompt);
// the Linux build runs it too when on_linux, with linux_args instead when
// they are given. before and after are DOS
// commands around the run, each ended by CR LF. The exit status is read
// with an IF ERRORLEVEL chain: DOSBox applies a redirection before it
// evaluates IF, so only GOTOs may depend on it.
void add_case(const std::string& id, const std::string& args, const std::string& note, bool on_linux = true,
              const std::string& before = "", const std::string& after = "", const std::string& linux_args = "")
{
    case_lines += id + "|" + (on_linux ? "y" : "n") + "|" + args + "|" + note + "|" + linux_args + "\n";
    batch += before;
    batch += "QSTCVT" + (args.empty() ? "" : " " + args) + " > " + id + ".OUT\r\n";
    batch += "IF ERRORLEVEL 2 GOTO X_" + id + "\r\n";
    batch += "IF ERRORLEVEL 1 GOTO E_" + id + "\r\n";
    batch += "ECHO 0 > " + id + ".RC\r\nGOTO D_" + id + "\r\n";
    batch += ":E_" + id + "\r\nECHO 1 > " + id + ".RC\r\nGOTO D_" + id + "\r\n";
    batch += ":X_" + id + "\r\nECHO other > " + id + ".RC\r\n";
    batch += ":D_" + id + "\r\n";
    batch += after;
}

// Writes what converting input from in_name to out_name must give, as the
// fuzz target's line-by-line model of the conversion has it: the whole
// transcript, the exit status and the converted file.
void expect_conversion(const std::string& id, const std::string& in_name, const std::string& out_name,
                       const std::string& transcript, const std::string& file)
{
    write_file(out_dir / "expect" / (id + ".OUT"), crlf(run_header(in_name, out_name) + transcript + success(in_name, out_name)));
    write_file(out_dir / "expect" / (id + ".RC"), "0");
    write_file(out_dir / "expect" / out_name, file);
}

// Adds a conversion of input, written to seed/<id>.IN, into <id>.QST, and
// what the model says it gives.
void add_conversion(const std::string& id, const std::string& input, const std::string& note)
{
    write_file(out_dir / "seed" / (id + ".IN"), input);
    add_case(id, id + ".IN " + id + ".QST", note);
    outline_model::conversion model = outline_model::convert(input);
    expect_conversion(id, id + ".IN", id + ".QST", model.transcript, model.file);
}

// SCRDUMP.COM: writes the 25 rows of 80 characters of the text screen
// (segment B800h) to standard output, each row ended by CR LF. The 8086
// code, at offset 100h:
//
//       cld
//       mov  ax, 0B800h
//       mov  ds, ax
//       xor  si, si
//       mov  bl, 25        ; rows
//   row:
//       mov  cx, 80        ; characters in a row
//   col:
//       lodsb              ; the character
//       inc  si            ; past its attribute
//       mov  dl, al
//       mov  ah, 02h       ; write DL to standard output
//       int  21h
//       loop col
//       mov  dl, 0Dh
//       mov  ah, 02h
//       int  21h
//       mov  dl, 0Ah
//       mov  ah, 02h
//       int  21h
//       dec  bl
//       jnz  row
//       mov  ax, 4C00h     ; exit with ERRORLEVEL 0
//       int  21h
std::string screen_dump_program()
{
    const unsigned char code[] = {0xfc, 0xb8, 0x00, 0xb8, 0x8e, 0xd8, 0x31, 0xf6, 0xb3, 0x19, 0xb9, 0x50, 0x00,
                                  0xac, 0x46, 0x88, 0xc2, 0xb4, 0x02, 0xcd, 0x21, 0xe2, 0xf6, 0xb2, 0x0d, 0xb4,
                                  0x02, 0xcd, 0x21, 0xb2, 0x0a, 0xb4, 0x02, 0xcd, 0x21, 0xfe, 0xcb, 0x75, 0xe3,
                                  0xb8, 0x00, 0x4c, 0xcd, 0x21};
    return std::string(reinterpret_cast<const char*>(code), sizeof code);
}

// Adds a conversion as add_conversion does, run on a cleared screen, and
// what standard error must leave on that screen: the expected ID.ERR holds
// those lines with CR LF, and .ci/dos.sh compares the screen's rows with it,
// trailing spaces and empty rows left out, and the Linux build's standard
// error too.
void add_conversion_with_screen(const std::string& id, const std::string& input, const std::string& note,
                                const std::string& screen)
{
    write_file(out_dir / "seed" / (id + ".IN"), input);
    add_case(id, id + ".IN " + id + ".QST", note, true, "CLS\r\n", "SCRDUMP > " + id + ".ERR\r\n");
    outline_model::conversion model = outline_model::convert(input);
    expect_conversion(id, id + ".IN", id + ".QST", model.transcript, model.file);
    write_file(out_dir / "expect" / (id + ".ERR"), screen);
}

// A fixed-seed generator of pseudo-random numbers below n.
std::uint32_t random_below(std::uint32_t n)
{
    static std::uint32_t state = 12345;
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
}

// An outline of about size bytes: lines of level 0 to 12 with 0 to 80
// bytes of text, mostly ended by CR LF, some by a lone CR, some with LFs
// after them and some empty.
std::string random_outline(std::size_t size)
{
    std::string out;
    while (out.size() < size) {
        out.append(random_below(13) == 0 ? 0 : random_below(13), ' ');
        std::uint32_t len = random_below(81);
        for (std::uint32_t i = 0; i < len; i++)
            out += static_cast<char>('a' + random_below(26));
        switch (random_below(10)) {
        case 0: out += "\r"; break;
        case 1: out += "\r\n\n"; break;
        default: out += "\r\n"; break;
        }
    }
    return out;
}

// Adds drive letter on a host tmpfs of bytes bytes, which starts empty.
void add_tmpfs_drive(char letter, std::size_t bytes)
{
    drives += std::string("tmpfs ") + letter + " " + std::to_string(bytes) + "\n";
    fs::create_directories(out_dir / "expect" / "drives" / std::string(1, letter));
}

// Writes file name of drive letter as the runs must leave it.
void expect_on_drive(char letter, const std::string& name, const std::string& bytes)
{
    write_file(out_dir / "expect" / "drives" / std::string(1, letter) / name, bytes);
}

// Writes the transcript and exit status of case id.
void expect_run(const std::string& id, const std::string& transcript, int status)
{
    write_file(out_dir / "expect" / (id + ".OUT"), crlf(transcript));
    write_file(out_dir / "expect" / (id + ".RC"), std::to_string(status));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: dos_cases DIR\n";
        return 2;
    }
    out_dir = argv[1];
    fs::create_directories(out_dir / "seed" / "SUB");
    fs::create_directories(out_dir / "expect");

    // The outline table, with its converted file and its whole transcript.
    int n = 1;
    for (const table_case& tc : table) {
        char id[8];
        std::snprintf(id, sizeof id, "T%02d", n++);
        write_file(out_dir / "seed" / (std::string(id) + ".IN"), tc.input);
        add_case(id, std::string(id) + ".IN " + id + ".QST", tc.note);
        expect_conversion(id, std::string(id) + ".IN", std::string(id) + ".QST", tc.transcript, tc.file);
    }

    // Every byte value, as text and right after a heading's indentation.
    std::string all_bytes;
    std::string after_indent;
    for (int b = 0; b < 256; b++) {
        all_bytes += static_cast<char>(b);
        after_indent += std::string(" ") + static_cast<char>(b) + "\r\n";
    }
    add_conversion("B1", all_bytes + all_bytes, "all 256 byte values as text");
    add_conversion("B2", after_indent, "all 256 byte values after one leading space");

    // Sizes around the DOS buffers. A line with no CR of n bytes converts to
    // n + 10 bytes (".Head 0 ", the text, CR LF), so these cross the input
    // block and one and two output windows by one byte either way.
    const std::size_t in = dos_in_size;
    const std::size_t w = dos_window_size;
    const std::size_t plain_sizes[] = {in - 1, in, in + 1, w - 11, w - 10, w - 9, 2 * w - 11, 2 * w - 10, 2 * w - 9};
    n = 1;
    for (std::size_t size : plain_sizes) {
        char id[8];
        std::snprintf(id, sizeof id, "Z%d", n++);
        add_conversion(id, std::string(size, 'p'), "one line of " + std::to_string(size) + " bytes with no CR");
    }
    add_conversion("C1", std::string(in - 1, 'c') + "\r\n X\r\n", "a CR LF split between two input blocks");
    add_conversion("C2", std::string(in - 2, 'c') + "\r\n X\r\n", "a CR LF that ends the first input block");
    add_conversion("C3", std::string(in - 1, ' ') + "\r\n X\r\n", "a heading whose indentation fills the input block");

    // Well past the buffers.
    add_conversion("R1", random_outline(200000), "a 200000-byte outline of mixed lines");
    std::string headings;
    while (headings.size() < 90000)
        headings += " x\r";
    add_conversion("R2", headings, "short heading lines that grow to several windows");
    std::string empty_lines;
    while (empty_lines.size() < 60000)
        empty_lines += "\r\n";
    add_conversion("R3", empty_lines, "empty lines, which fill the window records before its bytes");

    // A level past 16 bits.
    add_conversion("L1", std::string(70000, ' ') + "X\r\n", "a line of 70000 leading spaces");
    if (outline_model::convert(std::string(70000, ' ') + "X\r\n").file != ".Head 0 .HEAD 70000 X\r\n") {
        std::cerr << "the model does not give .HEAD 70000\n";
        return 1;
    }

    // The sample outline; .ci/dos.sh puts examples/garden.txt there.
    add_case("G1", "GARDEN.TXT G1.QST", "the sample outline");

    // Every message and exit status of the driver.
    write_file(out_dir / "seed" / "MSG.IN", "Plan\r\n Goals\r\nnote\r\n");
    write_file(out_dir / "seed" / "OLD.QST", std::string(40000, 'o'));
    add_case("U1", "", "no argument: the usage text");
    add_case("U2", "NOSUCH.IN", "an input that does not exist, no output name");
    add_case("U3", "NOSUCH.IN U3.QST", "an input that does not exist");
    add_case("U4", "MSG.IN", "an input but no output name");
    // DOS passes a wildcard as typed, so extra arguments are ignored there
    // and the run matches the Linux build's run with the first two.
    add_case("U5", "MSG.IN U5.QST EXTRA MORE", "arguments after the second are ignored", true, "", "",
             "MSG.IN U5.QST");
    add_case("U6", "MSG.IN OLD.QST", "an existing output is truncated and rewritten");
    add_case("U7", "MSG.IN NODIR\\U7.QST", "an output in a folder that does not exist");
    linux_links += "folder NODIR\\U7.QST\n";
    add_case("U8", "MSG.IN SUB", "a folder as the output");

    // A sole --help, -h or /? asks for the usage text, and a sole --version
    // for the version line and the banner line; both end with ERRORLEVEL 0.
    // With a second argument the word is an input name like any other.
    const char* help_words[] = {"--help", "-h", "/?"};
    n = 1;
    for (const char* word : help_words) {
        std::string id = "H" + std::to_string(n++);
        add_case(id, word, std::string("a sole ") + word + ": the usage text", false);
        expect_run(id, usage_text, 0);
    }
    add_case("H4", "--version", "a sole --version: the version and the banner", false);
    expect_run("H4",
               "QSTCVT " QSTCVT_VERSION "\nIdearake --> QUILLSTACK conversion program, Version " QSTCVT_VERSION "\n",
               0);
    add_case("H5", "--help H5.QST", "--help with a second argument names the input");
    add_case("H6", "/? H6.QST", "/? with a second argument names the input");

    // A folder as the input.
    add_case("D1", "SUB D1.QST", "a folder as the input");
    add_case("D2", "SUB", "a folder as the only argument");
    add_case("D3", "C:\\SUB D3.QST", "a folder with its drive and root as the input");
    linux_links += "folder C:\\SUB\n";

    // The same file named twice: the input stays as it was.
    write_file(out_dir / "seed" / "SAME.IN", "keep\r\n this\r\n");
    const char* same_names[] = {"SAME.IN", "same.in", ".\\SAME.IN", "C:\\SAME.IN", "SUB\\..\\SAME.IN", "c:\\sub\\..\\same.in"};
    n = 1;
    for (const char* name : same_names) {
        std::string id = "S" + std::to_string(n++);
        add_case(id, std::string("SAME.IN ") + name, std::string("the input named again as ") + name);
        if (std::string(name) != "SAME.IN")
            linux_links += std::string("link ") + name + "\n";
    }
    add_case("S7", "same.in SAME.IN", "the input named in lower case, then as it is");

    // A failed write. DOSBox takes a write of fewer than 4096 bytes into its
    // own buffer and reports it written, however full the disk is; it reports
    // 0 bytes written only for writes of 4096 bytes or more. This input
    // converts to more than one window, so the first write is a full window
    // and the failure shows.
    write_file(out_dir / "seed" / "F1.IN", random_outline(w + w / 2));
    add_case("F1", "F1.IN FULL.QST", "a converted file larger than one window to a full disk");
    write_file(out_dir / "expect" / "F1.OUT", crlf(run_header("F1.IN", "FULL.QST") + failed));
    write_file(out_dir / "expect" / "F1.RC", "1");
    fs::create_symlink("/dev/full", out_dir / "seed" / "FULL.QST");

    // DOS before 3.0 has no TRUENAME, which the same-file guard needs.
    add_case("V1", "MSG.IN V1.QST", "DOS 2.11 is refused", false, "VER SET 2 11\r\n", "VER SET 5 0\r\n");
    write_file(out_dir / "expect" / "V1.OUT", "QSTCVT needs DOS 3.0 or later.\r\n");
    write_file(out_dir / "expect" / "V1.RC", "1");

    // Less than the 64 KiB segment free: LOADFIX takes all but about 45 KB
    // of the conventional memory (DOSBox runs with no upper memory here).
    add_case("M1", "MSG.IN M1.QST", "too little memory is refused", false, "LOADFIX -585\r\n", "LOADFIX -f\r\n");
    write_file(out_dir / "expect" / "M1.OUT", "Not enough memory to run QSTCVT.\r\n");
    write_file(out_dir / "expect" / "M1.RC", "1");

    // A full host disk, which DOSBox hides: it reports a write of fewer than
    // 4096 bytes written and drops it when it cannot write it later. Each
    // output goes alone to a tmpfs of whole 4 KiB pages, so the file can
    // keep exactly the size of the tmpfs: the case fails, the file is that
    // first part of the converted bytes, and the transcript shows what that
    // part holds.
    struct full_disk_case {
        const char* id;
        char drive;
        std::size_t input_size; // of a random outline
        int pages;              // of the tmpfs; when 0 or less, that many below what the file needs
        const char* note;
    };
    const full_disk_case full_disks[] = {
        {"P1", 'D', 12000, -1, "a host disk one page too small"},
        {"P2", 'E', 30000, -2, "a host disk two pages too small"},
        {"P3", 'F', 100000, 4, "a 16 KiB host disk and a 100 KB outline"},
    };
    for (const full_disk_case& fd : full_disks) {
        std::string id = fd.id;
        std::string input = random_outline(fd.input_size);
        write_file(out_dir / "seed" / (id + ".IN"), input);
        outline_model::conversion model = outline_model::convert(input);
        long needed = static_cast<long>((model.file.size() + 4095) / 4096);
        std::size_t room = static_cast<std::size_t>(fd.pages > 0 ? fd.pages : needed + fd.pages) * 4096;
        if (model.file.size() % 4096 == 0 || room >= model.file.size()) {
            std::cerr << id << ": " << model.file.size() << " converted bytes do not overflow " << room << "\n";
            return 1;
        }
        add_tmpfs_drive(fd.drive, room);
        std::string out_name = std::string(1, fd.drive) + ":\\" + id + ".QST";
        add_case(id, id + ".IN " + out_name,
                 std::string(fd.note) + " (" + std::to_string(model.file.size()) + " bytes to " + std::to_string(room) + ")",
                 false);
        expect_run(id, run_header(id + ".IN", out_name) +
                           model.transcript.substr(0, outline_model::transcript_size_at(model, room)) + failed, 1);
        expect_on_drive(fd.drive, id + ".QST", model.file.substr(0, room));
    }

    // Wildcards, which name no one file: refused as a file that cannot be
    // opened, and nothing is created. W?.IN and *.IN exist on the host under
    // those very names, which DOSBox would open.
    const char* wild_outputs[] = {"*.QST", "W?4.QST", "SUB\\*.*"};
    n = 1;
    for (const char* name : wild_outputs) {
        std::string id = "W" + std::to_string(n++);
        add_case(id, std::string("MSG.IN ") + name, std::string("a wildcard in the output name ") + name, false);
        expect_run(id, run_header("MSG.IN", name) + "Error opening output file", 1);
    }
    const char* wild_inputs[] = {"W?.IN", "*.IN"};
    for (const char* name : wild_inputs) {
        std::string id = "W" + std::to_string(n++);
        write_file(out_dir / "seed" / name, "wild\r\n");
        add_case(id, std::string(name) + " " + id + ".QST", std::string("a wildcard in the input name ") + name, false);
        expect_run(id, std::string("Error opening <") + name + ">", 1);
    }

    // The NUL device reads as empty, as on DOS; DOSBox's gives NUL bytes
    // without end, so this output goes to a small tmpfs that stops it. A
    // device is never the same file as another name.
    outline_model::conversion empty = outline_model::convert("");
    add_tmpfs_drive('G', 65536);
    add_case("N1", "NUL G:\\N1.QST", "NUL as the input", false);
    expect_run("N1", run_header("NUL", "G:\\N1.QST") + empty.transcript + success("NUL", "G:\\N1.QST"), 0);
    expect_on_drive('G', "N1.QST", empty.file);
    add_case("N2", "NUL NUL", "NUL as the input and the output", false);
    expect_run("N2", run_header("NUL", "NUL") + empty.transcript + success("NUL", "NUL"), 0);

    // A read-only output on a FAT disk image, whose DOSBox driver would
    // empty it: refused, and kept as it is. A file that is not read-only is
    // rewritten there as on C:.
    drives += "fat A\nreadonly A RO.QST\n";
    fs::create_directories(out_dir / "seed_drives" / "A");
    fs::create_directories(out_dir / "expect" / "drives" / "A");
    const std::string kept = "read-only\r\n";
    write_file(out_dir / "seed_drives" / "A" / "RO.QST", kept);
    write_file(out_dir / "seed_drives" / "A" / "RW.QST", std::string(3000, 'w'));
    add_case("A1", "MSG.IN A:\\RO.QST", "a read-only output on a FAT disk", false);
    expect_run("A1", run_header("MSG.IN", "A:\\RO.QST") + "Error opening output file", 1);
    expect_on_drive('A', "RO.QST", kept);
    outline_model::conversion msg = outline_model::convert("Plan\r\n Goals\r\nnote\r\n");
    add_case("A2", "MSG.IN A:\\RW.QST", "an existing output on a FAT disk that is not read-only", false);
    expect_run("A2", run_header("MSG.IN", "A:\\RW.QST") + msg.transcript + success("MSG.IN", "A:\\RW.QST"), 0);
    expect_on_drive('A', "RW.QST", msg.file);

    // The warnings for LFs kept as text (in an input with no CR line ends,
    // and in one with CR line ends) go to standard error, which a DOS batch
    // file cannot redirect: they reach the screen, which is cleared before
    // the run and read back with SCRDUMP.COM after it. The input with CR LF
    // line ends shows that the screen stays empty without a warning.
    write_file(out_dir / "SCRDUMP.COM", screen_dump_program());
    add_conversion_with_screen("K1", "Plan\n Goals\n", "an input with LF line ends: one line and a warning",
                               "Warning: <K1.IN> has no CR line ends, so it was converted as one line.\r\n");
    add_conversion_with_screen("K2", "Plan\r\n Goals\r\n", "an input with CR LF line ends: no warning", "");
    add_conversion_with_screen("K3", "Plan\r\n Goals\nnote\r\n", "an input with CR LF line ends and one LF alone: a warning",
                               "Warning: <K3.IN> has LFs that end no line, so they were kept as text in their lines.\r\n");

    write_file(out_dir / "CASES.BAT", batch);
    write_file(out_dir / "drives.txt", drives);
    write_file(out_dir / "cases.txt", case_lines);
    write_file(out_dir / "linux_links.txt", linux_links);
    return 0;
}
