// End-to-end fault tests of the built program: files cut short by a
// file-size limit, full devices, broken standard output, input from pipes
// that deliver it a few bytes at a time, names that lead back to the input,
// names that are no files, and inputs of random bytes and very long lines.
// Each run's whole standard output, exit status and left files are checked
// against the line-by-line model of the conversion.
#include "outline_cases.h"
#include "support/outline_model.h"
#include "messages.h"
#include "run_qstcvt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qstcvt_test;
using strings = std::vector<std::string>;

// Bytes from a fixed-seed generator, the same on every run and platform.
class byte_source {
public:
    explicit byte_source(std::uint32_t seed) : gen_(seed) {}
    unsigned char next() { return static_cast<unsigned char>(gen_() >> 24); }
    // A number from 0 to n - 1.
    std::size_t below(std::size_t n) { return gen_() % n; }

private:
    std::mt19937 gen_;
};

// An outline of about `size` bytes with every kind of line: headings of
// many levels, runs of plain lines, empty lines, LFs where lines begin and
// inside them, CR LF and bare CR line ends.
std::string generated_outline(std::size_t size, std::uint32_t seed)
{
    byte_source rnd(seed);
    std::string input;
    while (input.size() < size) {
        std::size_t kind = rnd.below(10);
        if (kind < 4)
            input.append(1 + rnd.below(kind == 0 ? 40 : 4), ' ');
        if (kind == 9)
            input.append(rnd.below(4), '\n');
        std::size_t text = kind == 8 ? 0 : rnd.below(60);
        for (std::size_t i = 0; i < text; i++) {
            unsigned char c = static_cast<unsigned char>('!' + rnd.below(94));
            input += static_cast<char>(i % 17 == 16 ? ' ' : i % 29 == 28 ? '\n' : c);
        }
        input += rnd.below(3) == 0 ? "\r" : "\r\n";
    }
    return input;
}

// The expected standard output of a successful run.
std::string converted_stdout(const std::string& in, const std::string& out, const outline_model::conversion& c)
{
    return run_header(in, out) + c.transcript + success(in, out);
}

// The expected standard output of a run whose file took only its first
// `written` bytes.
std::string cut_stdout(const std::string& in, const std::string& out, const outline_model::conversion& c,
                       std::size_t written)
{
    return run_header(in, out) + c.transcript.substr(0, outline_model::transcript_size_at(c, written)) + failed;
}

class Faults : public in_temp_dir {};

// Converts `input` with no limit and then under each file-size limit in
// turn: the file keeps exactly the first bytes, and the transcript stops
// with what they hold. Standard output is a pipe, which no file-size limit
// affects.
void expect_exact_cuts(const fs::path& dir, const std::string& input, const std::vector<std::size_t>& limits)
{
    const outline_model::conversion expected = outline_model::convert(input);
    write_file(dir / "in.txt", input);

    run_options unlimited;
    unlimited.out = stdout_to::pipe;
    run_result full = run_qstcvt(dir, {"in.txt", "out.qst"}, unlimited);
    ASSERT_EQ(full.status, 0);
    const std::string full_file = read_file(dir / "out.qst");
    ASSERT_TRUE(same_bytes(full_file, expected.file));
    ASSERT_TRUE(same_bytes(full.out, converted_stdout("in.txt", "out.qst", expected)));

    for (std::size_t limit : limits) {
        SCOPED_TRACE(limit);
        ASSERT_LT(limit, full_file.size());
        run_options opt;
        opt.out = stdout_to::pipe;
        opt.file_size_limit = static_cast<long long>(limit);
        run_result r = run_qstcvt(dir, {"in.txt", "out.qst"}, opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), full_file.substr(0, limit)));
        EXPECT_TRUE(same_bytes(r.out, cut_stdout("in.txt", "out.qst", expected, limit)));
        EXPECT_TRUE(same_bytes(read_file(dir / "in.txt"), input));
    }
}

// A file-size limit lets the file grow to exactly the limit and refuses the
// rest, inside the first output buffer, at its edges and far beyond it.
TEST_F(Faults, AFileSizeLimitKeepsExactlyTheFirstBytes)
{
    const std::string input = generated_outline(300000, 1);
    ASSERT_GT(outline_model::convert(input).file.size(), 4 * 65536u);
    expect_exact_cuts(dir, input, {0u, 1u, 7u, 8u, 100u, 65535u, 65536u, 65537u, 131072u, 200000u});
}

// The same in a file large enough that the input is read ahead and the file
// is written behind, each on a thread of its own where a processor is to
// spare, and with a line long
// enough to go to the file straight from the input: cut at the edges of
// the first windows and around and inside that line.
TEST_F(Faults, AFileSizeLimitKeepsExactlyTheFirstBytesOfALargeFile)
{
    const std::string before = generated_outline(1500000, 3);
    const std::string input = before + std::string(400000, 'L') + "\r\n" + generated_outline(200000, 4);
    const std::string file = outline_model::convert(input).file;
    const std::size_t long_at = file.find(std::string(1000, 'L'));
    ASSERT_GT(long_at, 2 * 524288u + 1);
    expect_exact_cuts(dir, input,
                      {524287u, 524288u, 524289u, 1048575u, 1048577u, long_at - 1, long_at, long_at + 1, long_at + 200000,
                       long_at + 400000, file.size() - 1});
}

// A device that takes no byte fails every conversion, even one whose whole
// file is the header and the final line end, and one of many short lines
// and directives. Nothing reached the file, so no transcript is shown.
TEST_F(Faults, AFullDeviceFailsEveryConversion)
{
    const strings inputs = {"", "\n", "\r", generated_outline(200000, 2)};
    for (const std::string& input : inputs) {
        SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes");
        write_file(dir / "in.txt", input);
        run_result r = run({"in.txt", "/dev/full"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, run_header("in.txt", "/dev/full") + failed);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_dir(dir), strings{"in.txt"});
    }
}

// However standard output is broken, small or large, the converted file is
// complete and the exit status is the one a normal run gives: 0 for a
// conversion, 1 for a file that could not be written.
TEST_F(Faults, ABrokenStdoutLeavesTheFileAndTheStatusAlone)
{
    struct broken_case {
        const char* note;
        std::string input;
        std::string output;
        stdout_to how;
        int status;
    };
    const std::string small = " A\r\nb\r\nc\r";
    const std::string large = generated_outline(300000, 3);
    const broken_case cases[] = {
        {"small input, stdout closed", small, "out.qst", stdout_to::closed, 0},
        {"small input, stdout full", small, "out.qst", stdout_to::full_device, 0},
        {"small input, reader takes 10 bytes", small, "out.qst", stdout_to::short_reader, 0},
        {"small input, reader gone before the start", small, "out.qst", stdout_to::reader_gone, 0},
        {"large input, reader gone before the start", large, "out.qst", stdout_to::reader_gone, 0},
        {"failed conversion, reader gone before the start", large, "/dev/full", stdout_to::reader_gone, 1},
    };
    for (const broken_case& bc : cases) {
        SCOPED_TRACE(bc.note);
        fs::remove(dir / "out.qst");
        write_file(dir / "in.txt", bc.input);
        run_options opt;
        opt.out = bc.how;
        run_result r = run({"in.txt", bc.output}, opt);
        EXPECT_EQ(r.status, bc.status);
        EXPECT_EQ(r.err, bc.status == 0 ? run_warning("in.txt", bc.input) : "");
        if (bc.status == 0) {
            EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), outline_model::convert(bc.input).file));
            EXPECT_EQ(list_dir(dir), (strings{"in.txt", "out.qst"}));
        } else {
            EXPECT_EQ(list_dir(dir), strings{"in.txt"});
        }
    }
}

// Input from a pipe, through /dev/stdin or a named FIFO, arriving a few
// bytes at a time and much larger than a pipe holds, converts exactly like
// the same bytes from a file.
TEST_F(Faults, InputTrickledThroughAPipeConvertsLikeAFile)
{
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const strings inputs = {"", "\n\n", generated_outline(250000, 4)};
    for (const std::string& input : inputs) {
        const outline_model::conversion expected = outline_model::convert(input);
        for (const std::string& name : {std::string("/dev/stdin"), std::string("fifo")}) {
            SCOPED_TRACE(name + ", input of " + std::to_string(input.size()) + " bytes");
            write_file(dir / "source", input);
            run_options opt;
            opt.out = stdout_to::pipe;
            opt.stdin_bytes_from = (dir / "source").string();
            opt.feed_slowly = true;
            if (name == "fifo")
                opt.feed_fifo = "fifo";
            run_result r = run({name, "out.qst"}, opt);
            EXPECT_TRUE(r.fed);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, run_warning(name, input));
            EXPECT_TRUE(same_bytes(r.out, converted_stdout(name, "out.qst", expected)));
            EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), expected.file));
        }
    }
    EXPECT_EQ(list_dir(dir), (strings{"fifo", "out.qst", "source"}));
}

// More ways of naming the input as the output: the input read through
// /dev/stdin, a symbolic link to a link, a path through a linked folder, and
// the input named by a link with the output by its real name. Each is
// refused before the output is opened.
TEST_F(Faults, EveryPathBackToTheInputIsRefused)
{
    struct same_case {
        const char* stdin_file;
        const char* input;
        const char* output;
    };
    const std::string outline = "Plan\r\n Goals\r\nnote\r\n";
    write_file(dir / "in.txt", outline);
    fs::create_symlink("in.txt", dir / "link1");
    fs::create_symlink("link1", dir / "link2");
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink("..", dir / "sub" / "up");
    const same_case cases[] = {
        {"in.txt", "/dev/stdin", "in.txt"},
        {"in.txt", "/dev/stdin", "link2"},
        {"", "in.txt", "link2"},
        {"", "link2", "in.txt"},
        {"", "in.txt", "sub/up/in.txt"},
        {"", "sub/up/link1", "./link2"},
    };
    for (const same_case& sc : cases) {
        SCOPED_TRACE(std::string(sc.input) + " -> " + sc.output);
        run_options opt;
        opt.out = stdout_to::pipe;
        opt.stdin_file = sc.stdin_file;
        run_result r = run({sc.input, sc.output}, opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, run_header(sc.input, sc.output) + same_file);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / "in.txt"), outline);
        EXPECT_EQ(list_dir(dir), (strings{"in.txt", "link1", "link2", "sub"}));
    }
}

// Names that are no input file or no place for the output: the message,
// exit status 1, and nothing created or changed.
TEST_F(Faults, NamesThatAreNoFilesCreateNothing)
{
    struct name_case {
        strings args;
        std::string out;
    };
    const std::string outline = "A\r\n B\r\n";
    write_file(dir / "in.txt", outline);
    fs::create_directory(dir / "folder");
    const std::string output_error = "Error opening output file";
    const name_case cases[] = {
        {{"folder", "out.qst"}, "Error opening <folder>"},
        {{"folder/", "out.qst"}, "Error opening <folder/>"},
        {{".", "out.qst"}, "Error opening <.>"},
        {{"folder"}, "Error opening <folder>"},
        {{"folder", "folder"}, "Error opening <folder>"},
        {{"", "out.qst"}, "Error opening <>"},
        {{"in.txt", "folder"}, run_header("in.txt", "folder") + output_error},
        {{"in.txt", "folder/"}, run_header("in.txt", "folder/") + output_error},
        {{"in.txt", "."}, run_header("in.txt", ".") + output_error},
        {{"in.txt", "missing/out.qst"}, run_header("in.txt", "missing/out.qst") + output_error},
        {{"in.txt", "missing/deeper/out.qst"}, run_header("in.txt", "missing/deeper/out.qst") + output_error},
        {{"in.txt", "in.txt/out.qst"}, run_header("in.txt", "in.txt/out.qst") + output_error},
        {{"in.txt", ""}, run_header("in.txt", "") + output_error},
    };
    for (const name_case& nc : cases) {
        SCOPED_TRACE(nc.args[0] + (nc.args.size() > 1 ? " -> " + nc.args[1] : std::string()));
        run_result r = run(nc.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, nc.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_dir(dir), (strings{"folder", "in.txt"}));
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
        EXPECT_EQ(read_file(dir / "in.txt"), outline);
    }
}

// How a test changes the input while the program waits in one of its reads.
enum class input_change {
    none,
    truncated,  // to no byte at all
    halved,     // cut to half its size, its time of last change kept
    extended,   // by a line at its end
    rewritten,  // every byte overwritten in place, the size kept
};

// Makes change to the file at path, which holds size bytes, with nothing
// but system calls, in the process that serves the paused program.
// Returns false when that failed.
bool change_input(const fs::path& path, std::size_t size, input_change change)
{
    if (change == input_change::none)
        return true;
    if (change == input_change::truncated)
        return truncate(path.c_str(), 0) == 0;
    if (change == input_change::halved) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || truncate(path.c_str(), static_cast<off_t>(size / 2)) != 0)
            return false;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    }
    const int fd = open(path.c_str(), O_WRONLY | (change == input_change::extended ? O_APPEND : 0));
    const std::string bytes = change == input_change::extended ? std::string("more\r\n") : std::string(size, 'Z');
    const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
}

// Runs the program from in.txt into out.qst in dir with the library
// read_pause preloaded, so that its read number pause_at from a regular file
// waits while another process makes change to in.txt, which holds size
// bytes. Sets paused when the read waited and the change was made.
run_result run_changing_input(const fs::path& dir, long pause_at, std::size_t size, input_change change, bool& paused)
{
    const fs::path fifo = dir.parent_path() / (dir.filename().string() + ".pause");
    fs::remove(fifo);
    paused = false;
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "cannot make " << fifo;
        return run_result();
    }
    const pid_t helper = fork();
    if (helper == 0) {
        alarm(60); // never left waiting for a pause that does not come
        // Opening the FIFO for writing returns once the read waits for it.
        const int fd = open(fifo.c_str(), O_WRONLY);
        const bool changed = fd >= 0 && change_input(dir / "in.txt", size, change);
        _exit(changed && close(fd) == 0 ? 0 : 1);
    }
    std::vector<std::string> env;
    bool asan_set = false;
    for (char** e = environ; *e != nullptr; e++) {
        std::string var = *e;
        // A sanitizer's runtime wants to come before every preloaded library.
        if (var.compare(0, 13, "ASAN_OPTIONS=") == 0) {
            var += ":verify_asan_link_order=0";
            asan_set = true;
        }
        env.push_back(var);
    }
    if (!asan_set)
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    env.push_back(std::string("LD_PRELOAD=") + READ_PAUSE_LIBRARY);
    env.push_back("READ_PAUSE_AT=" + std::to_string(pause_at));
    env.push_back("READ_PAUSE_FIFO=" + fifo.string());
    run_result r = run_command(dir, {QSTCVT_PATH, "in.txt", "out.qst"}, env, run_options());
    // The helper ends just after it lets the read go on, which may be after
    // the program has ended; one still waiting for the read five seconds
    // after that never will, and is ended here.
    int status = 0;
    for (int tries = 0; waitpid(helper, &status, WNOHANG) == 0; tries++) {
        if (tries == 500) {
            kill(helper, SIGKILL);
            waitpid(helper, &status, 0);
            break;
        }
        usleep(10000);
    }
    paused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    fs::remove(fifo);
    return r;
}

// An input that is truncated, extended or rewritten in place while it is
// read gives a converted file that matches neither version of it: the run
// fails, and the file keeps what was written. The program is paused at the
// second read of its input: in a large input while it is in the middle of
// it, in one that fits in one read when it asks whether there is more, so
// that only the size at the end or only the time of the last change tells.
// The same pause with no change converts as ever. The input's time of last
// change is set an hour back first, so that a rewrite changes it; an input
// cut in half with that time set back again shows that the size alone is
// still checked.
TEST_F(Faults, AnInputThatChangesWhileItIsReadFailsTheRun)
{
    struct change_case {
        const char* note;
        std::string input;
        input_change change;
        int status;
    };
    const std::string large = generated_outline(1500000, 6);
    const std::string small = generated_outline(20000, 7);
    const change_case cases[] = {
        {"a large input left alone", large, input_change::none, 0},
        {"a large input truncated", large, input_change::truncated, 1},
        {"a large input cut in half, its time kept", large, input_change::halved, 1},
        {"a large input extended", large, input_change::extended, 1},
        {"a large input rewritten", large, input_change::rewritten, 1},
        {"a small input left alone", small, input_change::none, 0},
        {"a small input truncated after its last byte was read", small, input_change::truncated, 1},
        {"a small input cut in half after its last byte was read, its time kept", small, input_change::halved, 1},
        {"a small input extended after its last byte was read", small, input_change::extended, 1},
        {"a small input rewritten after its last byte was read", small, input_change::rewritten, 1},
    };
    for (const change_case& cc : cases) {
        SCOPED_TRACE(cc.note);
        fs::remove(dir / "out.qst");
        write_file(dir / "in.txt", cc.input);
        fs::last_write_time(dir / "in.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
        bool paused = false;
        run_result r = run_changing_input(dir, 2, cc.input.size(), cc.change, paused);
        EXPECT_TRUE(paused) << "the second read did not wait, or the input could not be changed";
        EXPECT_EQ(r.status, cc.status);
        const outline_model::conversion expected = outline_model::convert(cc.input);
        if (cc.status == 0) {
            EXPECT_TRUE(same_bytes(r.out, converted_stdout("in.txt", "out.qst", expected)));
            EXPECT_EQ(r.err, run_warning("in.txt", cc.input));
            EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), expected.file));
        } else {
            const std::string header = run_header("in.txt", "out.qst");
            ASSERT_GE(r.out.size(), header.size() + failed.size());
            EXPECT_EQ(r.out.substr(0, header.size()), header);
            EXPECT_EQ(r.out.substr(r.out.size() - failed.size()), failed);
            EXPECT_EQ(r.err, "");
            EXPECT_GT(fs::file_size(dir / "out.qst"), 0u);
        }
        EXPECT_EQ(list_dir(dir), (strings{"in.txt", "out.qst"}));
    }
}

// Files of pseudo file systems say a size that has nothing to do with what
// a read gives: a /proc file says 0, a sysfs file 4096 for a few bytes. Each
// is read to its end and converts as any other input, with status 0.
TEST_F(Faults, APseudoFileConverts)
{
    for (const std::string name : {"/proc/version", "/sys/devices/system/cpu/online"}) {
        SCOPED_TRACE(name);
        const std::string input = read_file(name);
        if (input.empty())
            GTEST_SKIP() << name << " cannot be read here";
        ASSERT_NE(fs::file_size(name), input.size()) << "this file says its size truly here";
        const outline_model::conversion expected = outline_model::convert(input);
        run_result r = run({name, "out.qst"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(same_bytes(r.out, converted_stdout(name, "out.qst", expected)));
        EXPECT_EQ(r.err, run_warning(name, input));
        EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), expected.file));
    }
}

// Inputs no outliner writes: random bytes of every value, and lines, runs of
// spaces and runs of LFs longer than any buffer of the program. Each
// converts byte-exact, transcript included.
TEST_F(Faults, AnyBytesConvertExactly)
{
    struct bytes_case {
        const char* note;
        std::string input;
    };
    byte_source rnd(5);
    std::string uniform;
    for (int i = 0; i < 300000; i++)
        uniform += static_cast<char>(rnd.next());
    // Bytes that shape lines, drawn often, so that lines are short and of
    // every kind, among bytes of any value.
    const char shaping[] = {'\r', '\n', ' ', ' ', ' ', '\t', '\0', '\x1a', '\xff', 'a'};
    std::string dense;
    for (int i = 0; i < 300000; i++)
        dense += rnd.below(2) ? shaping[rnd.below(sizeof shaping)] : static_cast<char>(rnd.next());
    std::string long_line;
    for (int i = 0; i < 300000; i++) {
        unsigned char c = rnd.next();
        long_line += static_cast<char>(c == '\r' ? 'r' : c);
    }
    long_line[0] = 'x';
    const bytes_case cases[] = {
        {"uniform random bytes", uniform},
        {"random bytes dense in CR, LF and spaces", dense},
        {"a plain line of 300000 bytes", long_line + "\r\nend"},
        {"a heading of level 200000 with a long text", std::string(200000, ' ') + long_line},
        {"200000 LFs where a line begins", "A\r" + std::string(200000, '\n') + "B\r" + std::string(200000, '\n')},
        {"100000 empty lines", "A\r\nB" + std::string(100000, '\r')},
    };
    for (const bytes_case& bc : cases) {
        SCOPED_TRACE(bc.note);
        const outline_model::conversion expected = outline_model::convert(bc.input);
        write_file(dir / "in.txt", bc.input);
        run_result r = run({"in.txt", "out.qst"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, run_warning("in.txt", bc.input));
        EXPECT_TRUE(same_bytes(read_file(dir / "out.qst"), expected.file));
        EXPECT_TRUE(same_bytes(r.out, converted_stdout("in.txt", "out.qst", expected)));
    }
    bool seen[256] = {};
    for (unsigned char c : uniform)
        seen[c] = true;
    EXPECT_EQ(std::count(seen, seen + 256, true), 256) << "the random input lacks some byte value";
}

} // namespace
