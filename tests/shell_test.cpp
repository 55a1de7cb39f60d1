// End-to-end tests of the built program as a shell runs it: file-size
// limits set with `ulimit -f`, standard output redirected into one of the
// two files, /dev/stdout and /dev/null as names, and closed standard
// descriptors with no /dev/null to put in their place. The program is
// called by its name, with its signals as the shell leaves them. Also the
// output name taking another file while runs go on. Each run's exit status,
// standard output, standard error and files are checked whole.
#include "outline_cases.h"
#include "messages.h"
#include "run_qstcvt.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qstcvt_test;
using strings = std::vector<std::string>;

// No run may write more than this to any file, so that a program that
// reads its own output back stops there instead of filling the disk.
constexpr long long file_size_bound = 64LL << 20;

// A file-size limit of `ulimit -f` blocks, in bytes.
constexpr std::size_t block_size = 512;

const std::string outline = "Plan\r\n Goals\r\n  Ship\r\nnote one\r\nnote two\r\n Risks\r\n";
const std::string outline_file =
    ".Head 0 Plan\r\n.HEAD 1 Goals\r\n.HEAD 2 Ship\r\nnote one\t\r\nnote two\r\n.HEAD 1 Risks\r\n";
const std::string outline_transcript = ".Head 0\nPlan\n.HEAD 1 Goals\n.HEAD 2 Ship\nnote one\nnote two\n.HEAD 1 Risks";

// Bytes that a file held before a run, to show that the run left them.
const std::string earlier = "earlier bytes\r\n";

// Checks that the file at path holds exactly `bytes`, or, with no bytes
// given, that there is no such file.
void expect_file(const fs::path& path, const std::optional<std::string>& bytes)
{
    EXPECT_EQ(fs::exists(path), bytes.has_value()) << path;
    if (bytes) {
        EXPECT_EQ(read_file(path), *bytes) << path;
    }
}

// An outline of `pairs` heading and body lines, and what it converts to.
struct repeated_outline {
    std::string input;
    std::string file;
    std::string transcript;
};

repeated_outline repeated(int pairs)
{
    repeated_outline o{"", ".Head 0 ", ".Head 0"};
    for (int i = 0; i < pairs; i++) {
        o.input += " heading\r\nbody\r\n";
        o.file += (i == 0 ? "" : "\r\n");
        o.file += ".HEAD 1 heading\r\nbody";
        o.transcript += "\n.HEAD 1 heading\nbody";
    }
    o.file += "\r\n";
    return o;
}

// The whole standard output of a successful run.
std::string converted(const std::string& in, const std::string& out, const std::string& transcript)
{
    return run_header(in, out) + transcript + success(in, out);
}

// Checks that stdout is what a run whose file was cut short prints: the
// header, a beginning of the transcript, and the failure message.
void expect_cut_stdout(const std::string& stdout_bytes, const std::string& transcript)
{
    const std::string header = run_header("in.txt", "out.qst");
    ASSERT_GE(stdout_bytes.size(), header.size() + failed.size());
    EXPECT_EQ(stdout_bytes.substr(0, header.size()), header);
    EXPECT_EQ(stdout_bytes.substr(stdout_bytes.size() - failed.size()), failed);
    std::string shown = stdout_bytes.substr(header.size(), stdout_bytes.size() - header.size() - failed.size());
    EXPECT_TRUE(same_bytes(shown, transcript.substr(0, shown.size())));
}

class Shell : public in_temp_dir {
protected:
    // Runs script through `sh -c` in the test's directory.
    run_result sh(const std::string& script, run_options opt = run_options())
    {
        if (opt.file_size_limit < 0)
            opt.file_size_limit = file_size_bound;
        return run_shell(dir, script, opt);
    }
};

// `ulimit -f` below the size of the converted file: the write that reaches
// the limit fails like any other, so the run ends with the failure message
// and status 1, and the file keeps exactly the bytes below the limit. The
// limits fall before the header is complete, inside the first output
// buffer and past it; the last one is never reached. Standard output is a
// pipe, which no file-size limit affects.
TEST_F(Shell, AFileSizeLimitOnTheConvertedFileFailsTheRun)
{
    const repeated_outline o = repeated(8000);
    ASSERT_GT(o.file.size(), 200 * block_size);
    ASSERT_LT(o.file.size(), 1000 * block_size);
    write_file(dir / "in.txt", o.input);
    for (std::size_t blocks : {0u, 1u, 8u, 200u, 1000u}) {
        SCOPED_TRACE("ulimit -f " + std::to_string(blocks));
        fs::remove(dir / "out.qst");
        run_options opt;
        opt.out = stdout_to::pipe;
        run_result r = sh("ulimit -f " + std::to_string(blocks) + "; QSTCVT in.txt out.qst", opt);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_bytes(read_file(dir / "in.txt"), o.input));
        if (blocks * block_size >= o.file.size()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), o.file));
            EXPECT_TRUE(same_bytes(r.out, converted("in.txt", "out.qst", o.transcript)));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), o.file.substr(0, blocks * block_size)));
            expect_cut_stdout(r.out, o.transcript);
        }
    }
}

// `ulimit -f` reached by the transcript alone, sent to a file: the transcript
// stops at the limit, but the conversion goes on to the end and the run
// reports success in its status, the one thing that still reaches the user.
// The log keeps its earlier bytes and exactly as much of the transcript as
// the limit lets in.
TEST_F(Shell, AFileSizeLimitOnTheTranscriptLeavesTheConversionAlone)
{
    struct limit_case {
        const char* note;
        std::string output;
        std::string redirect;
        std::string log_before;
        std::size_t blocks;
    };
    const repeated_outline o = repeated(150);
    ASSERT_LT(o.file.size(), 8 * block_size);
    ASSERT_GT(converted("in.txt", "/dev/null", o.transcript).size(), 4 * block_size);
    const limit_case cases[] = {
        {"no byte of the transcript", "/dev/null", ">", "", 0},
        {"one block of the transcript", "/dev/null", ">", "", 1},
        {"four blocks of the transcript", "/dev/null", ">", "", 4},
        {"a log near the limit, with a converted file below it", "out.qst", ">>", std::string(4000, 'x'), 8},
    };
    for (const limit_case& lc : cases) {
        SCOPED_TRACE(lc.note);
        write_file(dir / "in.txt", o.input);
        fs::remove(dir / "out.qst");
        write_file(dir / "log", lc.log_before);
        run_result r = sh("ulimit -f " + std::to_string(lc.blocks) + "; QSTCVT in.txt " + lc.output + " " +
                          lc.redirect + " log");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::string full = lc.log_before + converted("in.txt", lc.output, o.transcript);
        EXPECT_TRUE(same_bytes(read_file(dir / "log"), full.substr(0, lc.blocks * block_size)));
        EXPECT_TRUE(same_bytes(read_file(dir / "in.txt"), o.input));
        if (lc.output == "out.qst") {
            EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), o.file));
            EXPECT_EQ(list_dir(dir), (strings{"in.txt", "log", "out.qst"}));
        } else {
            EXPECT_EQ(list_dir(dir), (strings{"in.txt", "log"}));
        }
    }
}

// Standard output or standard error redirected into the output or the
// input, by `>`, `>>`, `<>` or `2>&1`, on every path of a run: the usage
// text for three names, a missing input, a directory as the input, one name
// and two. Each is refused before either file is touched: the refusal goes
// to the other of the two streams, and nowhere when both are files. What
// the shell did to a file stays (`>` empties it before the program starts);
// the program adds nothing, empties nothing and creates no file. The input
// has LF line ends, so that a run that went on would print its warning.
TEST_F(Shell, StandardOutputOrErrorRedirectedIntoOneOfTheFilesIsRefused)
{
    // Which stream the refusal goes to.
    enum class refusal { on_stderr, on_stdout, nowhere };
    struct redirect_case {
        std::string script;
        bool output_before;  // whether out.qst holds `earlier` before the run
        std::string in_after;
        std::optional<std::string> out_after;  // nullopt: out.qst does not exist
        refusal said;
    };
    const std::string input = "alpha\nbeta\n";
    const std::string third = "third\r\n";
    const redirect_case cases[] = {
        {"QSTCVT in.txt out.qst > out.qst", true, input, "", refusal::on_stderr},
        {"QSTCVT in.txt out.qst > out.qst", false, input, "", refusal::on_stderr},
        {"QSTCVT in.txt out.qst >> out.qst", true, input, earlier, refusal::on_stderr},
        {"QSTCVT in.txt out.qst 1<> out.qst", true, input, earlier, refusal::on_stderr},
        {"QSTCVT in.txt ./out.qst >> out.qst", true, input, earlier, refusal::on_stderr},
        {"QSTCVT in.txt out.qst > in.txt", true, "", earlier, refusal::on_stderr},
        {"QSTCVT in.txt out.qst > in.txt", false, "", std::nullopt, refusal::on_stderr},
        {"QSTCVT in.txt out.qst >> in.txt", true, input, earlier, refusal::on_stderr},
        {"QSTCVT in.txt out.qst >> in.txt", false, input, std::nullopt, refusal::on_stderr},
        {"QSTCVT in.txt out.qst 1<> in.txt", true, input, earlier, refusal::on_stderr},
        {"QSTCVT in.txt out.qst 2> out.qst", true, input, "", refusal::on_stdout},
        {"QSTCVT in.txt out.qst 2> out.qst", false, input, "", refusal::on_stdout},
        {"QSTCVT in.txt out.qst 2>> out.qst", true, input, earlier, refusal::on_stdout},
        {"QSTCVT in.txt out.qst 2<> out.qst", true, input, earlier, refusal::on_stdout},
        {"QSTCVT in.txt out.qst 2> in.txt", true, "", earlier, refusal::on_stdout},
        {"QSTCVT in.txt out.qst 2>> in.txt", false, input, std::nullopt, refusal::on_stdout},
        {"QSTCVT in.txt out.qst 2<> in.txt", true, input, earlier, refusal::on_stdout},
        {"QSTCVT in.txt out.qst 2<> in.txt", false, input, std::nullopt, refusal::on_stdout},
        {"QSTCVT in.txt out.qst 1<> in.txt 2>&1", true, input, earlier, refusal::nowhere},
        {"QSTCVT in.txt out.qst 1<> in.txt 2>&1", false, input, std::nullopt, refusal::nowhere},
        {"QSTCVT in.txt out.qst >> out.qst 2>> in.txt", true, input, earlier, refusal::nowhere},
        {"QSTCVT in.txt out.qst third >> in.txt", true, input, earlier, refusal::on_stderr},
        {"QSTCVT in.txt out.qst third 1<> in.txt", false, input, std::nullopt, refusal::on_stderr},
        {"QSTCVT in.txt out.qst third >> out.qst", true, input, earlier, refusal::on_stderr},
        {"QSTCVT in.txt out.qst third >> third", true, input, earlier, refusal::on_stderr},
        {"QSTCVT in.txt out.qst third 2>> out.qst", true, input, earlier, refusal::on_stdout},
        {"QSTCVT missing.txt out.qst >> out.qst", true, input, earlier, refusal::on_stderr},
        {"QSTCVT missing.txt out.qst 2>> out.qst", true, input, earlier, refusal::on_stdout},
        {"QSTCVT folder out.qst >> out.qst", true, input, earlier, refusal::on_stderr},
        {"QSTCVT folder out.qst 2>> out.qst", true, input, earlier, refusal::on_stdout},
        {"QSTCVT in.txt >> in.txt", false, input, std::nullopt, refusal::on_stderr},
        {"QSTCVT in.txt 2>> in.txt", false, input, std::nullopt, refusal::on_stdout},
    };
    for (const redirect_case& rc : cases) {
        SCOPED_TRACE(rc.script + (rc.output_before ? ", out.qst existing" : ", no out.qst"));
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
        write_file(dir / "in.txt", input);
        write_file(dir / "third", third);
        fs::create_directory(dir / "folder");
        if (rc.output_before)
            write_file(dir / "out.qst", earlier);
        run_result r = sh(rc.script);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, rc.said == refusal::on_stdout ? shared_stderr : "");
        EXPECT_EQ(r.err, rc.said == refusal::on_stderr ? shared_stdout : "");
        EXPECT_EQ(escaped(read_file(dir / "in.txt")), escaped(rc.in_after));
        EXPECT_EQ(read_file(dir / "third"), third);
        expect_file(dir / "out.qst", rc.out_after);
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
        const strings left = rc.out_after ? strings{"folder", "in.txt", "out.qst", "third"}
                                          : strings{"folder", "in.txt", "third"};
        EXPECT_EQ(list_dir(dir), left);
    }
}

// What a run leaves in the files of a test of names that cannot be looked
// up: nullopt where there is no such file.
struct lookup_files {
    std::string in;                 // in.txt
    std::string hidden_in;          // home/in.txt
    std::string hidden_out;         // home/out.qst
    std::optional<std::string> out;  // out.qst
    std::optional<std::string> log;  // log
};

// A run through `sh -c` whose input or output name cannot be looked up,
// and what it must leave: the status, what reaches the test's own standard
// output and standard error, and every file.
struct lookup_case {
    std::string script;
    int status;
    std::string out;
    std::string err;
    lookup_files after;
};

// The bytes each file of a lookup test holds before the run.
const std::string visible_input = "A\r\n B\r\n";
const std::string hidden_input = "hidden\r\n";

// Runs each case in a fresh layout of dir, which holds in.txt, the folder
// home/ with home/in.txt and home/out.qst, out.qst when out_before is set,
// and log, and checks every file byte for byte after the run. `$AS` in a
// script stands for the command that runs the rest as another user.
void expect_lookup_cases(const fs::path& dir, const std::string& as_other, const std::vector<lookup_case>& cases,
                         bool out_before, const std::function<run_result(const std::string&)>& sh)
{
    for (const lookup_case& lc : cases) {
        std::string script = lc.script;
        for (std::size_t at; (at = script.find("$AS")) != std::string::npos;)
            script.replace(at, 3, as_other);
        SCOPED_TRACE(lc.script);
        fs::remove_all(dir / "home");
        for (const char* name : {"out.qst", "log", "log2"})
            fs::remove(dir / name);
        write_file(dir / "in.txt", visible_input);
        fs::create_directory(dir / "home");
        write_file(dir / "home" / "in.txt", hidden_input);
        write_file(dir / "home" / "out.qst", earlier);
        fs::permissions(dir / "home", fs::perms::owner_all);
        if (out_before)
            write_file(dir / "out.qst", earlier);
        write_file(dir / "log", earlier);
        run_result r = sh(script);
        EXPECT_EQ(r.status, lc.status);
        EXPECT_TRUE(same_bytes(r.out, lc.out));
        EXPECT_TRUE(same_bytes(r.err, lc.err));
        EXPECT_TRUE(same_bytes(read_file(dir / "in.txt"), lc.after.in));
        EXPECT_TRUE(same_bytes(read_file(dir / "home" / "in.txt"), lc.after.hidden_in));
        EXPECT_TRUE(same_bytes(read_file(dir / "home" / "out.qst"), lc.after.hidden_out));
        EXPECT_EQ(list_dir(dir / "home"), (strings{"in.txt", "out.qst"}));
        expect_file(dir / "out.qst", lc.after.out);
        expect_file(dir / "log", lc.after.log);
    }
}

// Names in a folder that the user running the program may not enter, while
// the shell, run by root, has sent standard output or standard error into
// the file they name. The program cannot look the name up, so it compares
// the path the system gives for each stream that is a file with the name
// made absolute and normalised: where they are the same, or where the
// stream's file has a second name that could be the one given, the run is
// refused on the other stream and no file changes; where they differ, the
// run goes on, and its message goes into the stream's own file. The
// program is copied where the other user may run it.
TEST_F(Shell, ANameInAFolderThatMayNotBeEnteredIsComparedByItsPath)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running the program as another user needs root";
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "bin");
    fs::copy_file(QSTCVT_PATH, dir / "bin" / "QSTCVT");
    const std::string as_other = "setpriv --reuid=65534 --regid=65534 --clear-groups bin/QSTCVT";
    write_file(dir / "in.txt", visible_input);
    fs::create_directory(dir / "home");
    write_file(dir / "home" / "in.txt", hidden_input);
    fs::permissions(dir / "home", fs::perms::owner_all);
    ASSERT_EQ(sh("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
                 "'test -r in.txt && test -x bin/QSTCVT && ! test -r home/in.txt'")
                  .status,
              0)
        << "the other user cannot run the program here, or can read home/";

    const std::string open_output = run_header("in.txt", "home/out.qst") + "Error opening output file";
    const std::string run_out = converted("in.txt", "/dev/null", ".Head 0\nA\n.HEAD 1 B");
    const lookup_files untouched{visible_input, hidden_input, earlier, std::nullopt, earlier};
    const std::vector<lookup_case> cases = {
        {"$AS in.txt home/out.qst >> home/out.qst", 1, "", shared_stdout, untouched},
        {"$AS in.txt home/out.qst 1<> home/out.qst", 1, "", shared_stdout, untouched},
        {"$AS in.txt home/out.qst 2>> home/out.qst", 1, shared_stderr, "", untouched},
        {"$AS in.txt ./home//out.qst >> home/out.qst", 1, "", shared_stdout, untouched},
        {"$AS in.txt home/out.qst >> home/out.qst 2>&1", 1, "", "", untouched},
        {"$AS home/in.txt out.qst 1<> home/in.txt", 1, "", shared_stdout, untouched},
        {"$AS home/in.txt out.qst 2<> home/in.txt", 1, shared_stderr, "", untouched},
        {"$AS home/x/../in.txt out.qst 1<> home/in.txt", 1, "", shared_stdout, untouched},
        {"$AS home/in.txt >> home/in.txt", 1, "", shared_stdout, untouched},
        {"$AS in.txt out.qst home/out.qst >> home/out.qst", 1, "", shared_stdout, untouched},
        {"$AS home/in.txt out.qst >> log", 1, "", "",
         {visible_input, hidden_input, earlier, std::nullopt, earlier + "Error opening <home/in.txt>"}},
        {"$AS home/missing.txt out.qst >> log", 1, "", "",
         {visible_input, hidden_input, earlier, std::nullopt, earlier + "Error opening <home/missing.txt>"}},
        {"$AS in.txt home/out.qst >> log", 1, "", "",
         {visible_input, hidden_input, earlier, std::nullopt, earlier + open_output}},
        {"ln log log2 && $AS home/in.txt out.qst >> log", 1, "", shared_stdout, untouched},
        {"$AS in.txt /dev/null", 0, run_out, "", untouched},
    };
    expect_lookup_cases(dir, as_other, cases, false, [this](const std::string& script) { return sh(script); });
}

// A name longer than the system takes (PATH_MAX), which therefore cannot be
// looked up, for a file that standard output or standard error is open on:
// it is compared by path as above, and the run is refused when the two are
// the same, while a stream on another file gets the message.
TEST_F(Shell, ANameTooLongToLookUpIsComparedByItsPath)
{
    std::string dots;
    while (dots.size() <= 4096)
        dots += "./";
    const std::string long_in = dots + "in.txt";
    const std::string long_out = dots + "out.qst";
    const lookup_files untouched{visible_input, hidden_input, earlier, earlier, earlier};
    const std::vector<lookup_case> cases = {
        {"QSTCVT " + long_in + " out.qst 1<> in.txt", 1, "", shared_stdout, untouched},
        {"QSTCVT " + long_in + " out.qst 2>> in.txt", 1, shared_stderr, "", untouched},
        {"QSTCVT in.txt " + long_out + " >> out.qst", 1, "", shared_stdout, untouched},
        {"QSTCVT " + long_in + " out.qst >> log", 1, "", "",
         {visible_input, hidden_input, earlier, earlier, earlier + "Error opening <" + long_in + ">"}},
    };
    expect_lookup_cases(dir, "", cases, true, [this](const std::string& script) { return sh(script); });
}

// A sole --help, -h, /? or --version whose text cannot be written, into
// /dev/full, ends with status 1, as every other checked write to standard
// output does. Written, it ends with 0.
TEST_F(Shell, AHelpOrVersionTextThatCannotBeWrittenFails)
{
    struct text_case {
        std::string script;
        int status;
        std::optional<std::string> log;
    };
    const text_case cases[] = {
        {"QSTCVT --help > /dev/full", 1, std::nullopt},
        {"QSTCVT -h > /dev/full", 1, std::nullopt},
        {"QSTCVT '/?' > /dev/full", 1, std::nullopt},
        {"QSTCVT --version > /dev/full", 1, std::nullopt},
        {"QSTCVT --help > log", 0, usage_text},
        {"QSTCVT --version > log", 0, version_text},
    };
    for (const text_case& tc : cases) {
        SCOPED_TRACE(tc.script);
        fs::remove(dir / "log");
        run_result r = sh(tc.script);
        EXPECT_EQ(r.status, tc.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        expect_file(dir / "log", tc.log);
    }
}

// A wildcard that the shell expands into three or four outlines: the run
// shows the usage text and ends with status 1, and no outline changes and
// no file appears, where taking the first two names would have converted
// the first outline over the second.
TEST_F(Shell, AWildcardThatNamesSeveralOutlinesTouchesNoFile)
{
    const std::vector<strings> folders = {{"a.txt", "b.txt", "c.txt"}, {"a.txt", "b.txt", "c.txt", "d.txt"}};
    for (const strings& names : folders) {
        SCOPED_TRACE(names.size());
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
        for (const std::string& name : names)
            write_file(dir / name, name + " outline\r\n " + name + "\r\n");
        run_result r = sh("QSTCVT *.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_text);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_dir(dir), names);
        for (const std::string& name : names)
            EXPECT_EQ(read_file(dir / name), name + " outline\r\n " + name + "\r\n") << name;
    }
}

// /dev/stdout named as the output is standard output itself: refused when
// that is a file or a pipe, as above. When it is a device such as
// /dev/null, it is no file of the user's, and the run converts into it.
TEST_F(Shell, DevStdoutAsTheOutputName)
{
    struct dev_stdout_case {
        std::string script;
        stdout_to out;
        std::optional<std::string> x_before;  // what x.qst holds before the run
        std::optional<std::string> x_after;
        int status;
        std::string err;
    };
    const dev_stdout_case cases[] = {
        {"QSTCVT in.txt /dev/stdout > x.qst", stdout_to::file, earlier, "", 1, shared_stdout},
        {"QSTCVT in.txt /dev/stdout > x.qst", stdout_to::file, std::nullopt, "", 1, shared_stdout},
        {"QSTCVT in.txt /dev/stdout >> x.qst", stdout_to::file, earlier, earlier, 1, shared_stdout},
        {"QSTCVT in.txt /dev/stdout 1<> x.qst", stdout_to::file, earlier, earlier, 1, shared_stdout},
        {"QSTCVT in.txt /dev/stdout", stdout_to::pipe, std::nullopt, std::nullopt, 1, shared_stdout},
        {"QSTCVT in.txt /dev/stdout > /dev/null", stdout_to::file, std::nullopt, std::nullopt, 0, ""},
    };
    for (const dev_stdout_case& dc : cases) {
        SCOPED_TRACE(dc.script + (dc.out == stdout_to::pipe ? " (into a pipe)" : ""));
        write_file(dir / "in.txt", outline);
        fs::remove(dir / "x.qst");
        if (dc.x_before)
            write_file(dir / "x.qst", *dc.x_before);
        run_options opt;
        opt.out = dc.out;
        run_result r = sh(dc.script, opt);
        EXPECT_EQ(r.status, dc.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, dc.err);
        EXPECT_EQ(read_file(dir / "in.txt"), outline);
        expect_file(dir / "x.qst", dc.x_after);
    }
}

// /dev/null as the input, the output and standard output, in every pairing:
// a device is never the same file as anything, so each run converts. The
// empty input gives the header and the final line end, as an empty file
// would.
TEST_F(Shell, DevNullBothWays)
{
    struct null_case {
        std::string script;
        std::string out;
        std::optional<std::string> out_qst;  // what out.qst holds afterwards
    };
    const null_case cases[] = {
        {"QSTCVT /dev/null /dev/null", converted("/dev/null", "/dev/null", ".Head 0\n"), std::nullopt},
        {"QSTCVT /dev/null /dev/null > /dev/null", "", std::nullopt},
        {"QSTCVT in.txt /dev/null > /dev/null", "", std::nullopt},
        {"QSTCVT /dev/null out.qst > /dev/null", "", ".Head 0 \r\n"},
        {"QSTCVT /dev/null out.qst", converted("/dev/null", "out.qst", ".Head 0\n"), ".Head 0 \r\n"},
        {"QSTCVT in.txt /dev/null", converted("in.txt", "/dev/null", outline_transcript), std::nullopt},
    };
    for (const null_case& nc : cases) {
        SCOPED_TRACE(nc.script);
        write_file(dir / "in.txt", outline);
        fs::remove(dir / "out.qst");
        run_result r = sh(nc.script);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, nc.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / "in.txt"), outline);
        expect_file(dir / "out.qst", nc.out_qst);
    }
}

// The same FIFO or pipe named as both files: the program would hold the
// writing end of what it reads, so its input would never end. The run is
// refused as for one regular file named twice, before anything is read or
// written, and ends with status 1; `timeout` turns a run that hangs into
// status 124. Opening the FIFO both ways afterwards lets a writer that the
// run never met go, so that no process is left behind.
TEST_F(Shell, TheSameFifoOrPipeAsBothFilesIsRefused)
{
    struct same_pipe_case {
        std::string script;
        std::string in;
        std::string out;
    };
    const same_pipe_case cases[] = {
        {"mkfifo f && { printf 'A\\r\\n' > f & } && timeout 60 QSTCVT f f; s=$?; exec 3<> f; wait; exit $s", "f",
         "f"},
        {"mkfifo f && { printf 'A\\r\\n' > f & } && timeout 60 QSTCVT f ./f; s=$?; exec 3<> f; wait; exit $s", "f",
         "./f"},
        {"printf 'A\\r\\n' | timeout 60 QSTCVT /dev/stdin /dev/stdin", "/dev/stdin", "/dev/stdin"},
        {"printf 'A\\r\\n' | timeout 60 QSTCVT /dev/stdin /proc/self/fd/0", "/dev/stdin", "/proc/self/fd/0"},
    };
    for (const same_pipe_case& pc : cases) {
        SCOPED_TRACE(pc.script);
        fs::remove(dir / "f");
        run_result r = sh(pc.script);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, run_header(pc.in, pc.out) + same_file);
        EXPECT_EQ(r.err, "");
    }
}

// A pipe in and another pipe out still convert.
TEST_F(Shell, DifferentPipesStillConvert)
{
    write_file(dir / "in.txt", outline);
    run_result r = sh("cat in.txt | timeout 60 QSTCVT /dev/stdin /dev/fd/3 3>&1 > /dev/null | cat > out.qst");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "out.qst"), outline_file);
}

// A converted file that fails to take its bytes (/dev/full) while the input
// pipe pauses, its writer asleep: the failure is reported and the run ends
// with status 1 while the pipe is still open, without waiting for the
// input to end. The inputs are larger than a window of the converted file,
// so that the failing write is one made in the background, and the pause
// comes at several points. `timeout` ends a run that waits for the pipe.
TEST_F(Shell, AFailedWriteIsReportedWhileTheInputPipePauses)
{
    for (int pairs : {40000, 60000, 200000}) {
        SCOPED_TRACE(std::to_string(pairs) + " heading and body pairs");
        write_file(dir / "in.txt", repeated(pairs).input);
        run_result r = sh("mkfifo p && { { cat in.txt; exec sleep 300; } > p & } && w=$! && "
                          "timeout 60 QSTCVT /dev/stdin /dev/full < p; s=$?; kill $w; rm p; exit $s");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, run_header("/dev/stdin", "/dev/full") + failed);
        EXPECT_EQ(r.err, "");
    }
}

// A closed standard descriptor that cannot be reopened on /dev/null, here
// because a private mount hides /dev: the run stops with status 1 before
// it opens either file, and writes nothing anywhere. With every descriptor
// open, the same hidden /dev changes nothing.
TEST_F(Shell, ClosedDescriptorsWithNoDevNullStopTheRun)
{
    const std::string hide_dev = "unshare --mount --propagation private sh -c 'mount -t tmpfs none /dev && ";
    if (sh(hide_dev + "! test -e /dev/null'").status != 0)
        GTEST_SKIP() << "cannot hide /dev in a private mount namespace here";
    struct closed_case {
        const char* closes;
        int status;
    };
    const closed_case cases[] = {
        {"<&- >&-", 1}, {"<&-", 1}, {">&-", 1}, {"2>&-", 1}, {"", 0},
    };
    for (const closed_case& cc : cases) {
        SCOPED_TRACE(std::string("closed: ") + cc.closes);
        write_file(dir / "in.txt", outline);
        fs::remove(dir / "out.qst");
        run_result r = sh(hide_dev + "QSTCVT in.txt out.qst " + cc.closes + "'");
        EXPECT_EQ(r.status, cc.status);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / "in.txt"), outline);
        if (cc.status == 0) {
            EXPECT_EQ(r.out, converted("in.txt", "out.qst", outline_transcript));
            EXPECT_EQ(read_file(dir / "out.qst"), outline_file);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(list_dir(dir), strings{"in.txt"});
        }
    }
}

// A file flag of the file system (append-only, immutable) set on a file for
// as long as the object lives. Only root can set these, and not every file
// system has them.
class file_flag_guard {
public:
    file_flag_guard(const fs::path& path, int flag) : path_(path)
    {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        if (ioctl(fd, FS_IOC_GETFLAGS, &old_) == 0) {
            int flags = old_ | flag;
            set_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
    }
    ~file_flag_guard()
    {
        if (!set_)
            return;
        int fd = open(path_.c_str(), O_RDONLY);
        if (fd >= 0) {
            ioctl(fd, FS_IOC_SETFLAGS, &old_);
            close(fd);
        }
    }
    file_flag_guard(const file_flag_guard&) = delete;
    file_flag_guard& operator=(const file_flag_guard&) = delete;
    bool set() const { return set_; }

private:
    fs::path path_;
    int old_ = 0;
    bool set_ = false;
};

// An output that cannot be opened for writing still gets the right refusal:
// an append-only file that standard output appends to is refused on
// standard error with nothing added to it, and an immutable input named as
// the output is refused as the same file.
TEST_F(Shell, AnOutputThatCannotBeOpenedIsStillRecognised)
{
    write_file(dir / "in.txt", outline);
    write_file(dir / "out.qst", earlier);
    {
        file_flag_guard append_only(dir / "out.qst", FS_APPEND_FL);
        if (!append_only.set())
            GTEST_SKIP() << "no append-only files here";
        run_result r = sh("QSTCVT in.txt out.qst >> out.qst");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, shared_stdout);
    }
    EXPECT_EQ(read_file(dir / "out.qst"), earlier);
    {
        file_flag_guard immutable(dir / "in.txt", FS_IMMUTABLE_FL);
        ASSERT_TRUE(immutable.set());
        run_result r = sh("QSTCVT in.txt in.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, run_header("in.txt", "in.txt") + same_file);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(read_file(dir / "in.txt"), outline);
}

// A process that swaps two names in dir back and forth as fast as it can,
// until the object is destroyed.
class name_swapper {
public:
    name_swapper(const fs::path& a, const fs::path& b)
    {
        pid_ = fork();
        if (pid_ == 0) {
            for (;;) {
                if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
                    _exit(1);
            }
        }
    }
    ~name_swapper()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    name_swapper(const name_swapper&) = delete;
    name_swapper& operator=(const name_swapper&) = delete;
    // Whether the process still runs, which it does unless a swap failed.
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// The output name keeps changing between a link to the input and another
// file while runs go on, so that it can name one file when it is checked
// and the other when it is opened. Each run either refuses it as the input
// or converts into the other file, and the input never loses a byte.
TEST_F(Shell, AnOutputNameThatChangesDuringTheRunNeverEmptiesTheInput)
{
    write_file(dir / "in.txt", outline);
    fs::create_hard_link(dir / "in.txt", dir / "out.qst");
    write_file(dir / "spare", earlier);
    if (renameat2(AT_FDCWD, (dir / "out.qst").c_str(), AT_FDCWD, (dir / "spare").c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "this file system cannot exchange two names";
    bool refused = false;
    bool converted_other = false;
    {
        name_swapper swapper(dir / "out.qst", dir / "spare");
        for (int i = 0; i < 300 && read_file(dir / "in.txt") == outline; i++) {
            run_result r = run({"in.txt", "out.qst"});
            if (r.status == 1) {
                EXPECT_EQ(r.out, run_header("in.txt", "out.qst") + same_file);
                refused = true;
            } else {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, converted("in.txt", "out.qst", outline_transcript));
                converted_other = true;
            }
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(swapper.running());
    }
    EXPECT_EQ(read_file(dir / "in.txt"), outline);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(converted_other);
    // The name that is not the input's now holds the last conversion.
    fs::path other = fs::equivalent(dir / "in.txt", dir / "out.qst") ? dir / "spare" : dir / "out.qst";
    EXPECT_EQ(read_file(other), outline_file);
}

} // namespace
