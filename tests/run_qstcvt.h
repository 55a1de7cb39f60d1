// Runs the built QSTCVT in a directory of its own and collects what it
// printed, its exit status and the files it left.
#ifndef QSTCVT_TESTS_RUN_QSTCVT_H
#define QSTCVT_TESTS_RUN_QSTCVT_H

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qstcvt_test {

namespace fs = std::filesystem;

// Where the program's standard output goes. On Windows only a file, a
// named file and a pipe can be had; the others are for POSIX systems.
enum class stdout_to {
    file,          // a file, read back after the run
    named_file,    // run_options::stdout_file in the run's directory, not read back
    pipe,          // a pipe, read to its end while the program runs
    closed,        // descriptor 1 closed
    full_device,   // /dev/full
    short_reader,  // a pipe whose reader takes 10 bytes and goes away
    reader_gone,   // a pipe whose reader is gone before the program starts
};

// The child starts with its signals as a shell leaves them for a command:
// SIGPIPE and SIGXFSZ take their default action, whatever the test program
// does with them.
struct run_options {
    stdout_to out = stdout_to::file;
    // With stdout_to::named_file: the file that standard output goes to,
    // opened as a shell opens it for `>` (created or emptied) or, with
    // stdout_append, for `>>` (created or appended to).
    std::string stdout_file;
    bool stdout_append = false;
    // A file in the run's directory that standard error goes to instead of
    // the file that run_result::err is read from, opened in the same way as
    // stdout_file (with stderr_append for `2>>`); empty for none.
    std::string stderr_file;
    bool stderr_append = false;
    // A file-size limit for the program, in bytes; -1 for none.
    long long file_size_limit = -1;
    // A file fed to the program's standard input by another process, through
    // a pipe; empty for /dev/null. On Windows the file itself is the
    // standard input, and empty means NUL.
    std::string stdin_bytes_from;
    // Descriptor 0 closed instead (POSIX only).
    bool stdin_closed = false;
    // A file in the run's directory opened as standard input (POSIX only).
    std::string stdin_file;
    // The bytes of stdin_bytes_from arrive in writes of 1 to 7 bytes, with a
    // short pause after every 16 KiB (POSIX only).
    bool feed_slowly = false;
    // A named FIFO in the run's directory that receives the bytes of
    // stdin_bytes_from instead of standard input (POSIX only).
    std::string feed_fifo;
};

struct run_result {
    // The exit status, or 128 plus the signal that ended the program.
    int status = -1;
    std::string out;
    std::string err;
    // Whether every byte of stdin_bytes_from was delivered.
    bool fed = true;
};

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// The names in dir, sorted.
inline std::vector<std::string> list_dir(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32

inline std::string read_fd(int fd, std::size_t max = std::string::npos)
{
    std::string data;
    char buf[65536];
    while (data.size() < max) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, max - data.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

// Writes bytes to fd, all at once or, when slowly is set, in writes of 1 to
// 7 bytes with a short pause after every 16 KiB. Returns false when a write
// failed.
inline bool feed(int fd, const std::string& bytes, bool slowly)
{
    std::size_t done = 0;
    std::size_t since_pause = 0;
    for (std::size_t step = 0; done < bytes.size(); step++) {
        std::size_t n = std::min<std::size_t>(slowly ? 1 + step % 7 : 4093, bytes.size() - done);
        ssize_t w = write(fd, bytes.data() + done, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
        since_pause += static_cast<std::size_t>(w);
        if (slowly && since_pause >= 16 * 1024) {
            since_pause = 0;
            usleep(2000);
        }
    }
    return true;
}

// A file that a standard descriptor goes to, opened in the run's directory
// as a shell opens it for `>` or, with append, for `>>`.
inline int open_redirect(const std::string& name, bool append)
{
    return open(name.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
}

// Runs the program argv_strings[0] with those arguments in dir, with the
// environment env ("NAME=value" each), or with this process's environment
// when env is empty. Standard error goes to a file, so that a test can check
// what was written there, unless run_options::stderr_file names another.
inline run_result run_command(const fs::path& dir, std::vector<std::string> argv_strings,
                              const std::vector<std::string>& env, const run_options& opt)
{
    run_result r;
    fs::path out_path = dir.parent_path() / (dir.filename().string() + ".stdout");
    fs::path err_path = dir.parent_path() / (dir.filename().string() + ".stderr");
    int out_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    bool out_is_pipe = opt.out == stdout_to::pipe || opt.out == stdout_to::short_reader ||
                       opt.out == stdout_to::reader_gone;
    bool feeding = !opt.stdin_bytes_from.empty();
    if (out_is_pipe && pipe(out_pipe) != 0)
        return r;
    if (feeding && opt.feed_fifo.empty() && pipe(in_pipe) != 0)
        return r;
    if (opt.out == stdout_to::reader_gone) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    std::vector<char*> argv;
    for (std::string& s : argv_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = env;
    std::vector<char*> envp;
    for (std::string& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        int in_fd = in_pipe[0] >= 0            ? in_pipe[0]
                    : !opt.stdin_file.empty() ? open(opt.stdin_file.c_str(), O_RDONLY)
                                              : open("/dev/null", O_RDONLY);
        if (in_fd < 0)
            _exit(122);
        dup2(in_fd, 0);
        int err_fd = opt.stderr_file.empty() ? open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                             : open_redirect(opt.stderr_file, opt.stderr_append);
        if (dup2(err_fd, 2) != 2)
            _exit(124);
        switch (opt.out) {
        case stdout_to::file:
            dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            break;
        case stdout_to::named_file:
            if (dup2(open_redirect(opt.stdout_file, opt.stdout_append), 1) != 1)
                _exit(123);
            break;
        case stdout_to::pipe:
        case stdout_to::short_reader:
        case stdout_to::reader_gone:
            dup2(out_pipe[1], 1);
            break;
        case stdout_to::closed:
            close(1);
            break;
        case stdout_to::full_device:
            dup2(open("/dev/full", O_WRONLY), 1);
            break;
        }
        for (int fd = 3; fd < 64; fd++)
            close(fd);
        if (opt.stdin_closed)
            close(0);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (opt.file_size_limit >= 0) {
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(opt.file_size_limit);
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(121);
        }
        if (env.empty())
            execv(argv[0], argv.data());
        else
            execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    pid_t feeder = -1;
    if (feeding) {
        std::string bytes = read_file(opt.stdin_bytes_from);
        feeder = fork();
        if (feeder == 0) {
            signal(SIGPIPE, SIG_IGN);
            alarm(120); // never left waiting for a reader that does not come
            for (int fd : {out_pipe[0], out_pipe[1], in_pipe[0]}) {
                if (fd >= 0)
                    close(fd);
            }
            int fd = in_pipe[1] >= 0 ? in_pipe[1] : open((dir / opt.feed_fifo).c_str(), O_WRONLY);
            _exit(fd >= 0 && feed(fd, bytes, opt.feed_slowly) ? 0 : 1);
        }
    }
    if (in_pipe[0] >= 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
    }
    if (out_is_pipe) {
        close(out_pipe[1]);
        if (out_pipe[0] >= 0) {
            r.out = read_fd(out_pipe[0], opt.out == stdout_to::short_reader ? 10 : std::string::npos);
            close(out_pipe[0]);
        }
    }

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (feeder > 0) {
        int fstatus = 0;
        while (waitpid(feeder, &fstatus, 0) < 0 && errno == EINTR) {
        }
        r.fed = WIFEXITED(fstatus) && WEXITSTATUS(fstatus) == 0;
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (opt.out == stdout_to::file)
        r.out = read_file(out_path);
    r.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
}

// Runs QSTCVT with args in dir.
inline run_result run_qstcvt(const fs::path& dir, const std::vector<std::string>& args,
                             const run_options& opt = run_options())
{
    std::vector<std::string> argv_strings = {QSTCVT_PATH};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    return run_command(dir, argv_strings, {}, opt);
}

// Runs script with `sh -c` in dir, as a user would type it, with the
// directory of the built QSTCVT first on PATH so that the script can call
// the program by its name.
inline run_result run_shell(const fs::path& dir, const std::string& script, const run_options& opt = run_options())
{
    std::vector<std::string> env;
    const std::string program_dir = fs::path(QSTCVT_PATH).parent_path().string();
    bool path_set = false;
    for (char** e = environ; *e != nullptr; e++) {
        std::string var = *e;
        if (var.compare(0, 5, "PATH=") == 0) {
            var = "PATH=" + program_dir + ":" + var.substr(5);
            path_set = true;
        }
        env.push_back(var);
    }
    if (!path_set)
        env.push_back("PATH=" + program_dir + ":/usr/bin:/bin");
    return run_command(dir, {"/bin/sh", "-c", script}, env, opt);
}

#else

// Quotes one argument of a command line so that the C runtime's parsing of
// the command line gives it back unchanged.
inline std::string quote_argument(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

// How open_std_handle opens a file.
enum class std_handle_mode { read, write, append };

// Opens path for the child's use as a standard handle: for reading, created
// or truncated for writing, or, as the command prompt does for `>>`, created
// or opened for writing at its end.
inline HANDLE open_std_handle(const fs::path& path, std_handle_mode mode)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    DWORD disposition = mode == std_handle_mode::read    ? OPEN_EXISTING
                        : mode == std_handle_mode::write ? CREATE_ALWAYS
                                                         : OPEN_ALWAYS;
    HANDLE h = CreateFileW(path.c_str(), mode == std_handle_mode::read ? GENERIC_READ : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && mode == std_handle_mode::append)
        SetFilePointer(h, 0, nullptr, FILE_END);
    return h;
}

// Runs QSTCVT with args in dir. Standard error goes to a file, so that a
// test can check what was written there, unless run_options::stderr_file
// names another. Standard output goes to a file or a pipe; the ways of
// breaking it are POSIX-only and fail the test here.
inline run_result run_qstcvt(const fs::path& dir, const std::vector<std::string>& args,
                             const run_options& opt = run_options())
{
    run_result r;
    if ((opt.out != stdout_to::file && opt.out != stdout_to::named_file && opt.out != stdout_to::pipe) ||
        opt.file_size_limit >= 0 ||
        opt.stdin_closed || !opt.stdin_file.empty() || opt.feed_slowly || !opt.feed_fifo.empty()) {
        ADD_FAILURE() << "this way of running the program needs a POSIX system";
        return r;
    }
    fs::path out_path = dir.parent_path() / (dir.filename().string() + ".stdout");
    fs::path err_path = dir.parent_path() / (dir.filename().string() + ".stderr");

    HANDLE in = open_std_handle(opt.stdin_bytes_from.empty() ? fs::path("NUL") : fs::path(opt.stdin_bytes_from),
                                std_handle_mode::read);
    HANDLE err = opt.stderr_file.empty() ? open_std_handle(err_path, std_handle_mode::write)
                                         : open_std_handle(dir / opt.stderr_file, opt.stderr_append
                                                                                      ? std_handle_mode::append
                                                                                      : std_handle_mode::write);
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE out_reader = INVALID_HANDLE_VALUE;
    if (opt.out == stdout_to::pipe) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (CreatePipe(&out_reader, &out, &inherit, 0))
            SetHandleInformation(out_reader, HANDLE_FLAG_INHERIT, 0);
        else
            out_reader = out = INVALID_HANDLE_VALUE;
    } else if (opt.out == stdout_to::named_file) {
        out = open_std_handle(dir / opt.stdout_file,
                              opt.stdout_append ? std_handle_mode::append : std_handle_mode::write);
    } else {
        out = open_std_handle(out_path, std_handle_mode::write);
    }

    std::string command = quote_argument(QSTCVT_PATH);
    for (const std::string& arg : args)
        command += " " + quote_argument(arg);
    std::vector<char> command_line(command.begin(), command.end());
    command_line.push_back('\0');
    std::string cwd = dir.string();

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const bool handles = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE;
    bool started = false;
    DWORD start_error = 0;
    // Wine now and then fails to start a process with ERROR_INTERNAL_ERROR.
    // The program has not run then, so starting it again hides nothing.
    for (int attempt = 0; handles && !started && attempt < 3; attempt++) {
        if (attempt > 0)
            Sleep(200);
        started = CreateProcessA(QSTCVT_PATH, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                                 &startup, &process) != 0;
        start_error = started ? 0 : GetLastError();
        if (start_error != ERROR_INTERNAL_ERROR)
            break;
    }
    for (HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    if (started && out_reader != INVALID_HANDLE_VALUE) {
        char buf[65536];
        DWORD n = 0;
        while (ReadFile(out_reader, buf, sizeof buf, &n, nullptr) && n > 0)
            r.out.append(buf, n);
    }
    if (out_reader != INVALID_HANDLE_VALUE)
        CloseHandle(out_reader);
    if (!started) {
        ADD_FAILURE() << "cannot run " << QSTCVT_PATH << ": error " << start_error;
        return r;
    }

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code))
        r.status = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (opt.out == stdout_to::file)
        r.out = read_file(out_path);
    r.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
}

#endif

// A test with an empty directory of its own, removed afterwards.
class in_temp_dir : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        fs::path base = fs::temp_directory_path();
        std::string prefix = "qstcvt-test-" + std::to_string(GetCurrentProcessId()) + "-";
        for (unsigned n = 0; dir.empty() && n < 100000; n++) {
            std::error_code ec;
            if (fs::create_directory(base / (prefix + std::to_string(n)), ec))
                dir = base / (prefix + std::to_string(n));
        }
        ASSERT_FALSE(dir.empty()) << "cannot create a directory in " << base;
#else
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qstcvt-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
#endif
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    run_result run(const std::vector<std::string>& args, const run_options& opt = run_options())
    {
        return run_qstcvt(dir, args, opt);
    }

    fs::path dir;
};

} // namespace qstcvt_test

#endif
