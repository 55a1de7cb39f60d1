// End-to-end tests of the built program: the whole of standard output, the
// exit status and the files left behind, for every situation of a run.
#include "outline_cases.h"
#include "messages.h"
#include "run_qstcvt.h"
#include "version.h"
#include "warning_cases.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace qstcvt_test;
using strings = std::vector<std::string>;

// What standard output holds for text the program prints: on Windows it
// is a text stream, where each LF becomes CR LF.
std::string console(const std::string& text)
{
#ifdef _WIN32
    return with_crlf(text);
#else
    return text;
#endif
}

// A device that takes no byte: /dev/full, which Wine shows as Z:\dev\full.
// Plain Windows has none, so the name is empty there.
std::string full_device()
{
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr)
        return "";
    return "Z:\\dev\\full";
#else
    return "/dev/full";
#endif
}

const std::string outline = "Plan\r\n Goals\r\n  Ship\r\nnote one\r\nnote two\r\n Risks\r\n";
const std::string outline_file =
    ".Head 0 Plan\r\n.HEAD 1 Goals\r\n.HEAD 2 Ship\r\nnote one\t\r\nnote two\r\n.HEAD 1 Risks\r\n";
const std::string outline_transcript = ".Head 0\nPlan\n.HEAD 1 Goals\n.HEAD 2 Ship\nnote one\nnote two\n.HEAD 1 Risks";

// Converts input from in.txt into out.qst in dir with run_program, and
// checks the status, the converted file, the whole standard output and
// standard error, which must hold `err` (with the platform's line ends).
template <typename Run>
void expect_converted(const fs::path& dir, Run run_program, const std::string& input, const std::string& file,
                      const std::string& transcript, const std::string& err)
{
    write_file(dir / "in.txt", input);
    run_result r = run_program(strings{"in.txt", "out.qst"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(escaped(read_file(dir / "out.qst")), escaped(file));
    EXPECT_EQ(escaped(r.out), escaped(console(run_header("in.txt", "out.qst") + transcript + success("in.txt", "out.qst"))));
    EXPECT_EQ(escaped(r.err), escaped(console(err)));
}

class Cli : public in_temp_dir {};

TEST_F(Cli, NoArgumentsShowsTheUsage)
{
    run_result r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console(usage_text));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(dir), strings{});
}

TEST_F(Cli, AMissingInputIsReportedEvenWithoutAnOutputName)
{
    for (const strings& args : {strings{"absent.txt"}, strings{"absent.txt", "out.qst"}}) {
        run_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error opening <absent.txt>");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_dir(dir), strings{});
    }
}

TEST_F(Cli, ADirectoryIsNoInputFile)
{
    fs::create_directory(dir / "folder");
    run_result r = run({"folder", "out.qst"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error opening <folder>");
    EXPECT_EQ(list_dir(dir), strings{"folder"});
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST_F(Cli, TheOutputNameIsRequired)
{
    write_file(dir / "in.txt", outline);
    run_result r = run({"in.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console("\nNeed to specify output filename.\nafter input filename.\n\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(dir), strings{"in.txt"});
}

// The whole of standard output keeps its order, driver texts around the
// transcript, whether it goes to a file or into a pipe.
TEST_F(Cli, ASuccessfulRunPrintsEverythingInOrder)
{
    write_file(dir / "in.txt", outline);
    for (stdout_to out : {stdout_to::file, stdout_to::pipe}) {
        run_options opt;
        opt.out = out;
        run_result r = run({"in.txt", "out.qst"}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, console(run_header("in.txt", "out.qst") + outline_transcript + success("in.txt", "out.qst")));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / "out.qst"), outline_file);
        EXPECT_EQ(read_file(dir / "in.txt"), outline);
        EXPECT_EQ(list_dir(dir), (strings{"in.txt", "out.qst"}));
    }
}

// A transcript of several windows stays whole and in order in a pipe.
TEST_F(Cli, ALongTranscriptKeepsItsPlaceInAPipe)
{
    std::string input;
    std::string file = ".Head 0 ";
    std::string transcript = ".Head 0";
    for (int i = 0; i < 50000; i++) {
        input += " heading\r\nbody\r\n";
        file += (i == 0 ? "" : "\r\n");
        file += ".HEAD 1 heading\r\nbody";
        transcript += "\n.HEAD 1 heading\nbody";
    }
    file += "\r\n";
    write_file(dir / "in.txt", input);
    run_options opt;
    opt.out = stdout_to::pipe;
    run_result r = run({"in.txt", "out.qst"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(r.out, console(run_header("in.txt", "out.qst") + transcript + success("in.txt", "out.qst"))));
    EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), file));
}

#ifdef _WIN32
// The command interpreter passes names as typed, so extra arguments are no
// sign of an expanded wildcard and are ignored.
TEST_F(Cli, ArgumentsAfterTheSecondAreIgnored)
{
    write_file(dir / "in.txt", outline);
    run_result r = run({"in.txt", "out.qst", "third.qst", "-x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console(run_header("in.txt", "out.qst") + outline_transcript + success("in.txt", "out.qst")));
    EXPECT_EQ(list_dir(dir), (strings{"in.txt", "out.qst"}));
}
#else
// Three or more arguments are what a shell makes of a wildcard that matches
// several files: the usage text, status 1, and no file opened, created or
// changed, whether the extra names exist or not.
TEST_F(Cli, ArgumentsAfterTheSecondAreRefused)
{
    const strings argument_lists[] = {
        {"in.txt", "out.qst", "third.qst"},
        {"in.txt", "other.txt", "third.qst"},
        {"in.txt", "other.txt", "third.qst", "-x"},
        {"absent.txt", "out.qst", "third.qst"},
    };
    for (const strings& args : argument_lists) {
        SCOPED_TRACE(args.size());
        write_file(dir / "in.txt", outline);
        write_file(dir / "other.txt", "other\r\n");
        run_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_text);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_dir(dir), (strings{"in.txt", "other.txt"}));
        EXPECT_EQ(read_file(dir / "in.txt"), outline);
        EXPECT_EQ(read_file(dir / "other.txt"), "other\r\n");
    }
}
#endif

// A wildcard reaches the program as the name it is: nothing expands it
// into the names of existing files, so it names no input here.
TEST_F(Cli, AWildcardIsNotExpandedByTheProgram)
{
    write_file(dir / "a.txt", outline);
    write_file(dir / "b.txt", "B\r\n");
    run_result r = run({"*.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error opening <*.txt>");
    EXPECT_EQ(list_dir(dir), (strings{"a.txt", "b.txt"}));
    EXPECT_EQ(read_file(dir / "a.txt"), outline);
    EXPECT_EQ(read_file(dir / "b.txt"), "B\r\n");
}

// An LF that passes through as line text is warned about after a
// successful run, with one line on standard error, and nothing else
// changes: an input with no CR line end converts as one line and gets the
// one warning, an input with CR line ends and an LF in some line's text
// (a line that an editor ended with LF alone) gets the other. LFs where a
// line begins are skipped and give no warning.
TEST_F(Cli, AnLFKeptAsTextIsWarnedAbout)
{
    // Which warning a case gives.
    enum class warns { none, one_line, in_lines };
    struct warning_case {
        const char* note;
        std::string input;
        std::string file;
        std::string transcript;
        warns warning;
    };
    const warning_case cases[] = {
        {"LF line ends", "A\n B\n", ".Head 0 A\n B\n\r\n", ".Head 0\nA\n B\n", warns::one_line},
        {"one LF inside the only line", " X\nY", ".Head 0 .HEAD 1 X\nY\r\n", ".Head 0\n.HEAD 1 X\nY", warns::one_line},
        {"CR LF line ends with one line ended by LF alone", "A\r\n B\n  C\r\nD\r\n",
         ".Head 0 A\r\n.HEAD 1 B\n  C\r\nD\r\n", ".Head 0\nA\n.HEAD 1 B\n  C\nD", warns::in_lines},
        {"an LF as text, then a CR", "A\nB\rC", ".Head 0 A\nB\r\nC\r\n", ".Head 0\nA\nB\nC", warns::in_lines},
        {"CR line ends", "A\r B\r", ".Head 0 A\r\n.HEAD 1 B\r\n\r\n", ".Head 0\nA\n.HEAD 1 B\n", warns::none},
        {"CR LF line ends", "A\r\n B\r\n", ".Head 0 A\r\n.HEAD 1 B\r\n", ".Head 0\nA\n.HEAD 1 B", warns::none},
        {"CR line ends with LFs after them", "A\r\n\n\nB\r\n", ".Head 0 A\r\nB\r\n", ".Head 0\nA\nB", warns::none},
        {"no LF at all", "A B", ".Head 0 A B\r\n", ".Head 0\nA B", warns::none},
        {"LFs only where the line begins", "\n\nA", ".Head 0 A\r\n", ".Head 0\nA", warns::none},
        {"LFs alone", "\n\n", ".Head 0 \r\n", ".Head 0", warns::none},
        {"an empty file", "", ".Head 0 \r\n", ".Head 0\n", warns::none},
    };
    for (const warning_case& wc : cases) {
        SCOPED_TRACE(wc.note);
        const std::string warning =
            wc.warning == warns::one_line   ? "Warning: <in.txt> has no CR line ends, so it was converted as one line.\n"
            : wc.warning == warns::in_lines ? "Warning: <in.txt> has LFs that end no line, so they were kept as text in "
                                              "their lines.\n"
                                            : "";
        expect_converted(
            dir, [this](const strings& args) { return run(args); }, wc.input, wc.file, wc.transcript, warning);
        EXPECT_EQ(run_warning("in.txt", wc.input), warning);
    }
}

TEST_F(Cli, AnExistingOutputIsTruncatedAndRewritten)
{
    write_file(dir / "in.txt", "A\r\n");
    write_file(dir / "out.qst", std::string(100000, 'z'));
    run_result r = run({"in.txt", "out.qst"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "out.qst"), ".Head 0 A\r\n");
}

TEST_F(Cli, NamesAreUsedAsGiven)
{
    write_file(dir / "outline", "x");
    run_result r = run({"outline", "converted"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console(run_header("outline", "converted") + ".Head 0\nx" + success("outline", "converted")));
    EXPECT_EQ(list_dir(dir), (strings{"converted", "outline"}));
}

TEST_F(Cli, AnOutputThatCannotBeCreated)
{
    write_file(dir / "in.txt", outline);
    fs::create_directory(dir / "folder");
    for (const std::string& out : {std::string("missing/out.qst"), std::string("folder")}) {
        SCOPED_TRACE(out);
        run_result r = run({"in.txt", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, console(run_header("in.txt", out) + "Error opening output file"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_dir(dir), (strings{"folder", "in.txt"}));
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
}

// Naming the input as the output, by any path or link, is refused before
// the output is opened, so the input keeps every byte. Windows has no
// symbolic links here (making one needs a privilege, and Wine makes none);
// it has names that differ in case only instead.
TEST_F(Cli, TheInputIsNeverTheOutput)
{
    write_file(dir / "in.txt", outline);
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "in.txt", dir / "hard.txt");
    strings outs = {"in.txt", "./in.txt", "sub/../in.txt", (dir / "in.txt").string(), "hard.txt"};
#ifdef _WIN32
    outs.push_back("IN.TXT");
    outs.push_back("sub\\..\\in.txt");
    const std::string other_link = "in.txt";
    const strings left = {"hard.txt", "in.txt", "sub"};
#else
    fs::create_symlink("in.txt", dir / "soft.txt");
    outs.push_back("soft.txt");
    const std::string other_link = "soft.txt";
    const strings left = {"hard.txt", "in.txt", "soft.txt", "sub"};
#endif
    for (const std::string& out : outs) {
        SCOPED_TRACE(out);
        run_result r = run({"in.txt", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, console(run_header("in.txt", out) + same_file));
        EXPECT_EQ(read_file(dir / "in.txt"), outline);
    }
    run_result r = run({other_link, "hard.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console(run_header(other_link, "hard.txt") + same_file));
    EXPECT_EQ(read_file(dir / "in.txt"), outline);
    EXPECT_EQ(list_dir(dir), left);
}

// Standard output or standard error sent into one of the two files is
// refused before either is touched, on every path of a run: the refusal
// goes to the other of the two, and nothing to the one that is a file. A
// file that the redirection empties on opening stays empty; one it appends
// to keeps its bytes. The input has LF line ends, so that a run that went
// on would print its warning on standard error. A name too long to look up
// is compared by path, and refused all the same.
TEST_F(Cli, StandardOutputAndErrorAreNeverOneOfTheFiles)
{
    struct shared_case {
        const char* note;
        strings args;
        std::string stdout_file;  // empty: a file of the test's own
        bool stdout_append;
        std::string stderr_file;  // empty: a file of the test's own
        bool stderr_append;
        std::string in_after;
        std::string out_after;
    };
    const std::string input = "alpha\nbeta\n";
    const std::string earlier = "earlier bytes\r\n";
    const strings both = {"in.txt", "out.qst"};
    // Names longer than PATH_MAX, which POSIX systems cannot look up.
    std::string dots;
    while (dots.size() <= 4096)
        dots += "./";
    const std::string long_in = dots + "in.txt";
    const std::string long_out = dots + "out.qst";
    const shared_case cases[] = {
        {"standard output emptying the output", both, "out.qst", false, "", false, input, ""},
        {"standard output appending to the output", both, "out.qst", true, "", false, input, earlier},
        {"standard output appending to the input", both, "in.txt", true, "", false, input, earlier},
        {"standard error emptying the output", both, "", false, "out.qst", false, input, ""},
        {"standard error appending to the output", both, "", false, "out.qst", true, input, earlier},
        {"standard error appending to the input", both, "", false, "in.txt", true, input, earlier},
        {"both appending to the input", both, "in.txt", true, "in.txt", true, input, earlier},
        {"standard output appending to the output of a missing input", {"absent.txt", "out.qst"}, "out.qst", true,
         "", false, input, earlier},
        {"standard error appending to the only name", {"in.txt"}, "", false, "in.txt", true, input, earlier},
        {"standard output appending to an input whose name is too long to look up", {long_in, "out.qst"}, "in.txt",
         true, "", false, input, earlier},
        {"standard error appending to an output whose name is too long to look up", {"in.txt", long_out}, "", false,
         "out.qst", true, input, earlier},
    };
    for (const shared_case& sc : cases) {
        SCOPED_TRACE(sc.note);
        write_file(dir / "in.txt", input);
        write_file(dir / "out.qst", earlier);
        run_options opt;
        if (!sc.stdout_file.empty()) {
            opt.out = stdout_to::named_file;
            opt.stdout_file = sc.stdout_file;
            opt.stdout_append = sc.stdout_append;
        }
        opt.stderr_file = sc.stderr_file;
        opt.stderr_append = sc.stderr_append;
        run_result r = run(sc.args, opt);
        const bool out_shared = !sc.stdout_file.empty();
        const bool err_shared = !sc.stderr_file.empty();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, err_shared && !out_shared ? console(shared_stderr) : "");
        EXPECT_EQ(r.err, out_shared && !err_shared ? console(shared_stdout) : "");
        EXPECT_EQ(escaped(read_file(dir / "in.txt")), escaped(sc.in_after));
        EXPECT_EQ(escaped(read_file(dir / "out.qst")), escaped(sc.out_after));
        EXPECT_EQ(list_dir(dir), (strings{"in.txt", "out.qst"}));
    }
}

// A sole --help, -h or /? asks for the usage text and a sole --version for
// the release; each is answered with status 0 and touches no file. With a
// second argument each is an input name like any other, and so is a word
// that is none of them.
TEST_F(Cli, ASoleHelpOrVersionArgumentIsAnswered)
{
    struct sole_case {
        strings args;
        int status;
        std::string out;
    };
    const sole_case cases[] = {
        {{"--help"}, 0, console(usage_text)},
        {{"-h"}, 0, console(usage_text)},
        {{"/?"}, 0, console(usage_text)},
        {{"--version"}, 0, console(version_text)},
        {{"--help", "out.qst"}, 1, "Error opening <--help>"},
        {{"--version", "out.qst"}, 1, "Error opening <--version>"},
        {{"-v"}, 1, "Error opening <-v>"},
    };
    for (const sole_case& sc : cases) {
        SCOPED_TRACE(sc.args[0] + (sc.args.size() > 1 ? " " + sc.args[1] : std::string()));
        run_result r = run(sc.args);
        EXPECT_EQ(r.status, sc.status);
        EXPECT_EQ(r.out, sc.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_dir(dir), strings{});
    }
}

TEST_F(Cli, AFileWithTheSameContentIsNotTheSameFile)
{
    write_file(dir / "in.txt", outline);
    write_file(dir / "copy.txt", outline);
    run_result r = run({"in.txt", "copy.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "copy.txt"), outline_file);
}

TEST_F(Cli, AFullDeviceFailsTheConversion)
{
    const std::string device = full_device();
    if (device.empty())
        GTEST_SKIP() << "no device here refuses every write";
    // The input with LF line ends shows that a failed run gives no warning.
    for (const std::string& input : {std::string("A"), std::string(1 << 20, 'b'), std::string("A\n B\n")}) {
        write_file(dir / "in.txt", input);
        run_result r = run({"in.txt", device});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, console(run_header("in.txt", device) + failed));
        EXPECT_EQ(r.err, "");
    }
}

// File-size limits, unreadable files and broken descriptors are POSIX
// means.
#ifndef _WIN32

// With a file-size limit the device takes the first bytes and refuses the
// rest: the file keeps exactly those, and the transcript stops with them.
// The limit's signal is left at its default, as a shell leaves it; it must
// not kill the program.
TEST_F(Cli, AFileSizeLimitCutsTheFileShortAndFailsTheRun)
{
    write_file(dir / "in.txt", outline);
    for (long long limit : {0LL, 8LL, 20LL, static_cast<long long>(outline_file.size()) - 1}) {
        SCOPED_TRACE(limit);
        run_options opt;
        opt.out = stdout_to::pipe;
        opt.file_size_limit = limit;
        run_result r = run({"in.txt", "out.qst"}, opt);
        EXPECT_EQ(r.status, 1);
        std::string header = run_header("in.txt", "out.qst");
        ASSERT_EQ(r.out.substr(0, header.size()), header);
        ASSERT_GE(r.out.size(), header.size() + failed.size());
        EXPECT_EQ(r.out.substr(r.out.size() - failed.size()), failed);
        std::string transcript = r.out.substr(header.size(), r.out.size() - header.size() - failed.size());
        EXPECT_EQ(transcript, outline_transcript.substr(0, transcript.size()));
        EXPECT_EQ(read_file(dir / "out.qst"), outline_file.substr(0, static_cast<std::size_t>(limit)));
    }
}

TEST_F(Cli, AFailedReadFailsTheConversion)
{
    run_result r = run({"/proc/self/mem", "out.qst"});
    if (r.out == "Error opening </proc/self/mem>")
        GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, run_header("/proc/self/mem", "out.qst") + ".Head 0" + failed);
    EXPECT_EQ(read_file(dir / "out.qst"), ".Head 0 ");
}

#endif

TEST_F(Cli, ALineOfFortyThousandSpacesHasLevelFortyThousand)
{
    write_file(dir / "in.txt", std::string(40000, ' ') + "deep\r\n");
    run_result r = run({"in.txt", "out.qst"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "out.qst"), ".Head 0 .HEAD 40000 deep\r\n");
    EXPECT_EQ(r.out, console(run_header("in.txt", "out.qst") + ".Head 0\n.HEAD 40000 deep" + success("in.txt", "out.qst")));
}

TEST_F(Cli, EveryByteValuePassesThrough)
{
    std::string input;
    std::string file = ".Head 0 ";
    for (int c = 0; c < 256; c++) {
        if (c != '\r' && c != '\n' && c != ' ')
            input += static_cast<char>(c);
    }
    file += input + "\r\n";
    write_file(dir / "in.txt", input);
    run_result r = run({"in.txt", "out.qst"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), file));
}

#ifndef _WIN32

// The transcript is no part of the converted file: however stdout fails,
// the file is complete and the status says so.
TEST_F(Cli, ABrokenStdoutCannotCutTheFileShort)
{
    std::string input;
    std::string file = ".Head 0 ";
    for (int i = 0; i < 40000; i++) {
        input += "  item\r\n";
        file += (i == 0 ? "" : "\r\n");
        file += ".HEAD 2 item";
    }
    file += "\r\n";
    write_file(dir / "in.txt", input);
    for (stdout_to out : {stdout_to::closed, stdout_to::full_device, stdout_to::short_reader}) {
        SCOPED_TRACE(static_cast<int>(out));
        fs::remove(dir / "out.qst");
        run_options opt;
        opt.out = out;
        run_result r = run({"in.txt", "out.qst"}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), file));
        EXPECT_EQ(list_dir(dir), (strings{"in.txt", "out.qst"}));
    }
}

// Where a failure has to be reported, a broken stdout does not hide it in
// the exit status either.
TEST_F(Cli, ABrokenStdoutStillReportsAFailedConversion)
{
    write_file(dir / "in.txt", outline);
    for (stdout_to out : {stdout_to::closed, stdout_to::full_device, stdout_to::short_reader}) {
        run_options opt;
        opt.out = out;
        EXPECT_EQ(run({"in.txt", "/dev/full"}, opt).status, 1);
        EXPECT_EQ(run({"in.txt", "in.txt"}, opt).status, 1);
        EXPECT_EQ(read_file(dir / "in.txt"), outline);
    }
}

// With standard input and output both closed, the files must not land on
// descriptors 0 and 1, where the transcript would be written into the file.
TEST_F(Cli, ClosedStandardDescriptorsDoNotReceiveTheTranscript)
{
    // Enough lines for the transcript to be written while the file is open.
    std::string input;
    std::string file = ".Head 0 ";
    for (int i = 0; i < 20000; i++) {
        input += outline;
        file += (i == 0 ? "" : "\r\n");
        file += outline_file.substr(8, outline_file.size() - 10);
    }
    file += "\r\n";
    write_file(dir / "in.txt", input);
    run_options opt;
    opt.out = stdout_to::closed;
    opt.stdin_closed = true;
    run_result r = run({"in.txt", "out.qst"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), file));
}

TEST_F(Cli, InputFromAPipeConvertsLikeAFile)
{
    std::string input;
    std::string file = ".Head 0 ";
    for (int i = 0; i < 30000; i++) {
        input += (i % 2 ? "text\n\r" : "   deep\r\n");
        file += (i == 0 ? "" : "\r\n");
        file += (i % 2 ? "text\n" : ".HEAD 3 deep");
    }
    file += "\t\r\n\r\n";
    write_file(dir / "in.txt", input);
    run_result from_file = run({"in.txt", "a.qst"});
    run_options opt;
    opt.stdin_bytes_from = (dir / "in.txt").string();
    run_result from_pipe = run({"/dev/stdin", "b.qst"}, opt);
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_pipe.status, 0);
    EXPECT_TRUE(same_bytes(read_file(dir / "b.qst"), read_file(dir / "a.qst")));
    EXPECT_TRUE(same_bytes(read_file(dir / "a.qst"), file));
}

#endif

// Each outline case as a whole run of the program: the converted file, and
// the transcript between the driver's texts on standard output. On Windows
// this shows that the files are binary: no CR LF becomes LF, no 0x1A ends
// the input, and no LF written to the file gains a CR.
class CliOutlines : public in_temp_dir, public testing::WithParamInterface<table_case> {};

TEST_P(CliOutlines, FileBytesAndStdout)
{
    const table_case& tc = GetParam();
    expect_converted(
        dir, [this](const strings& args) { return run(args); }, tc.input, tc.file, tc.transcript,
        run_warning("in.txt", tc.input));
    EXPECT_EQ(list_dir(dir), (strings{"in.txt", "out.qst"}));
}

INSTANTIATE_TEST_SUITE_P(Outlines, CliOutlines, testing::ValuesIn(table), case_name);

// ---------------------------------------------------------------------------
// The warnings about LFs kept as text. Each warning case as a whole run of
// the program: standard error holds exactly the warning its LFs call for
// (the one of an input with no CR line ends, the one of LFs kept as text in
// lines, or nothing), and the status, the converted file and standard
// output are those of any successful run. Under Wine one case runs, with
// the newer warning.
// ---------------------------------------------------------------------------

// The warning a run of in.txt gives for what its LFs are.
std::string warning_for(outline_model::lf_note lf)
{
    switch (lf) {
    case outline_model::lf_note::none: break;
    case outline_model::lf_note::one_line:
        return "Warning: <in.txt> has no CR line ends, so it was converted as one line.\n";
    case outline_model::lf_note::in_lines:
        return "Warning: <in.txt> has LFs that end no line, so they were kept as text in their lines.\n";
    }
    return "";
}

class CliWarnings : public in_temp_dir, public testing::WithParamInterface<warning_case> {};

TEST_P(CliWarnings, OnlyStandardErrorTellsOfLFsKeptAsText)
{
    const warning_case& wc = GetParam();
    const std::string warning = warning_for(wc.lf);
    ASSERT_EQ(run_warning("in.txt", wc.input), warning);
    const outline_model::conversion expected = outline_model::convert(wc.input);
    expect_converted(
        dir, [this](const strings& args) { return run(args); }, wc.input, expected.file, expected.transcript, warning);
    EXPECT_EQ(list_dir(dir), (strings{"in.txt", "out.qst"}));
}

std::string warning_case_name(const testing::TestParamInfo<warning_case>& info)
{
    return name_of_note(info.param.note);
}

#ifdef _WIN32
// The first case that gives the warning of LFs kept as text in lines.
std::vector<warning_case> one_case_with_lfs_in_lines()
{
    for (const warning_case& wc : warning_cases) {
        if (wc.lf == outline_model::lf_note::in_lines)
            return {wc};
    }
    return {};
}

INSTANTIATE_TEST_SUITE_P(Warnings, CliWarnings, testing::ValuesIn(one_case_with_lfs_in_lines()), warning_case_name);
#else
INSTANTIATE_TEST_SUITE_P(Warnings, CliWarnings, testing::ValuesIn(warning_cases), warning_case_name);
#endif

} // namespace
