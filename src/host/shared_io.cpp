// What the host does alike on Linux and Windows: the files through the C
// runtime's descriptors, by the POSIX names that both runtimes have, and
// the conversion, with the threads that read the input ahead and write the
// converted file behind. A build with QSTCVT_THREADS off never starts a
// thread.
#include "host/host_io.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr bool threads_built = QSTCVT_THREADS != 0;

// The conversion's buffers: two input blocks (one read ahead while the
// other is converted), two windows (one written behind while the other is
// filled), a transcript buffer for each window, and the windows' records.
constexpr std::size_t block_size = 256 * 1024;
constexpr std::size_t window_size = 512 * 1024;
constexpr std::size_t record_count = 2 * window_size / 8;
unsigned char blocks[2][block_size + block_slack];
unsigned char windows[2][window_size + window_slack];
unsigned char echoes[2][window_size + window_slack];
window_record records[record_count];

// Where a job handed over to an io_worker stands.
enum class job_state {
    none,        // nothing handed over, or its result has been taken
    handed_over, // waiting for a thread to begin it
    begun,       // being done, by the worker's thread or by the converting thread
    finished,    // done by the worker's thread; its result is waiting
};

// Reads the input or writes the converted file on a thread of its own, one
// block or window at a time. The thread starts with the first job, so that
// an input that fits in one block and a file that fits in one window never
// start it. A job that the thread has not begun when the converting thread
// needs its result is taken back and done on the converting thread, so that
// a thread that gets no processor never holds up the conversion.
struct io_worker {
    int fd = -1;
    // Whether the worker reads into `buf` or writes from it.
    bool reads = false;
    // Gets a byte at the first failed write.
    failure_signal failure{-1, -1};
    std::thread thread;
    // Guards every field below.
    std::mutex lock;
    // Notified when `state` or `quit` changes.
    std::condition_variable changed;
    // The job last handed over: `size` bytes at `buf`.
    unsigned char* buf = nullptr;
    std::size_t size = 0;
    job_state state = job_state::none;
    // The job's result once it is done: a read's count, 0 or -1, or how
    // many bytes a write wrote.
    std::ptrdiff_t result = 0;
    // Set once a write has failed: later writes write nothing.
    bool failed = false;
    // Set when the thread is to end.
    bool quit = false;
};

// The input and the converted file of one conversion, and whether threads
// read and write them.
struct conversion_io {
    // Whether the input is read ahead, and whether a read ahead is pending.
    bool reads_ahead = false;
    bool read_pending = false;
    // The block the next read goes into.
    int next = 0;
    // With threads: the window whose write is handed over, if any.
    unsigned char* held_window = nullptr;
    io_worker writer;
    io_worker reader;
};

// Writes the size bytes at buf to fd, retrying partial and interrupted
// writes. Returns how many were written: fewer than size only when a write
// failed.
std::size_t write_all(int fd, const unsigned char* buf, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const auto n = write(fd, buf + done, size - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return done;
}

// Does the job of w that this thread has just begun, with the lock that
// hold holds let go meanwhile, and notes its result: a write writes nothing
// once one has failed, and the first failed write puts a byte into the
// failure signal. Until the result is noted no other thread touches the
// job.
void run_job(io_worker& w, std::unique_lock<std::mutex>& hold)
{
    w.state = job_state::begun;
    hold.unlock();
    const std::ptrdiff_t result = w.reads    ? read_some(w.fd, w.buf, w.size)
                                  : w.failed ? 0
                                             : static_cast<std::ptrdiff_t>(write_all(w.fd, w.buf, w.size));
    hold.lock();
    w.result = result;
    if (!w.reads && static_cast<std::size_t>(result) != w.size && !w.failed) {
        w.failed = true;
        const unsigned char byte = 1;
        while (w.failure.write_end >= 0 && write(w.failure.write_end, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

// The worker's thread: begins each job handed over, does it and notes its
// result, until it is told to quit.
void worker_loop(io_worker& w)
{
    std::unique_lock<std::mutex> hold(w.lock);
    for (;;) {
        w.changed.wait(hold, [&w] { return w.state == job_state::handed_over || w.quit; });
        if (w.state != job_state::handed_over)
            return;
        run_job(w, hold);
        w.state = job_state::finished;
        w.changed.notify_all();
    }
}

// Hands the read or write of size bytes at buf over to w's thread, starting
// the thread the first time. Where no thread could be started, the job
// waits for finish_job, which does it.
void start_job(io_worker& w, unsigned char* buf, std::size_t size)
{
    if constexpr (threads_built) {
        if (!w.thread.joinable()) {
            try {
                w.thread = std::thread(worker_loop, std::ref(w));
            } catch (const std::system_error&) {
            }
        }
    }
    std::lock_guard<std::mutex> hold(w.lock);
    w.buf = buf;
    w.size = size;
    w.state = job_state::handed_over;
    w.changed.notify_all();
}

// Returns the result of the job handed over to w: waits for it when the
// thread has begun it, and otherwise takes it back and does it here.
std::ptrdiff_t finish_job(io_worker& w)
{
    std::unique_lock<std::mutex> hold(w.lock);
    if (w.state == job_state::handed_over)
        run_job(w, hold);
    else
        w.changed.wait(hold, [&w] { return w.state == job_state::finished; });
    w.state = job_state::none;
    return w.result;
}

// Ends w's thread, if it was started; w has no job left.
void stop_worker(io_worker& w)
{
    if (!w.thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.quit = true;
        w.changed.notify_all();
    }
    w.thread.join();
}

// The sink without threads: writes the window, unless a write has failed
// before, and gives it back.
window_back write_now(void* handle, unsigned char* window, std::size_t size)
{
    io_worker& w = static_cast<conversion_io*>(handle)->writer;
    if (window == nullptr)
        return window_back{nullptr, 0};
    const std::size_t written = w.failed ? 0 : write_all(w.fd, window, size);
    w.failed = w.failed || written != size;
    return window_back{window, written};
}

// The sink with threads: hands the window to the writer and gives back the
// one it held once that one's write has ended, or, the first time, the
// second window (windows[1]), which was never written. With no window it
// gives back the one it held, or nothing.
window_back write_behind(void* handle, unsigned char* window, std::size_t size)
{
    conversion_io& io = *static_cast<conversion_io*>(handle);
    window_back back{nullptr, 0};
    if (io.held_window != nullptr)
        back = window_back{io.held_window, static_cast<std::size_t>(finish_job(io.writer))};
    else if (window != nullptr)
        back = window_back{windows[1], 0};
    io.held_window = window;
    if (window != nullptr)
        start_job(io.writer, window, size);
    return back;
}

// Reads the next block of the input and points block at it; returns its
// size, 0 at the end of the input (or once a write behind has failed, where
// the read would wait), or -1 when the read failed. The block stays as it
// is until the next call. Only a block that came in full is followed by a
// read ahead: a regular file gives less only at its end.
std::ptrdiff_t next_block(conversion_io& io, unsigned char*& block)
{
    block = blocks[io.next];
    const std::ptrdiff_t n = io.read_pending ? finish_job(io.reader)
                                             : read_unless_failed(io.reader.fd, block, block_size, io.writer.failure);
    io.read_pending = io.reads_ahead && n == static_cast<std::ptrdiff_t>(block_size);
    if (io.read_pending) {
        io.next = 1 - io.next;
        start_job(io.reader, blocks[io.next], block_size);
    }
    return n;
}

// Whether a write behind has failed, so that the run should stop reading.
bool write_behind_failed(conversion_io& io)
{
    std::lock_guard<std::mutex> hold(io.writer.lock);
    return io.writer.failed;
}

// Writes the size bytes at buf to the stream at handle, unless it has
// failed before.
void write_transcript(void* handle, const unsigned char* buf, std::size_t size)
{
    std::FILE* stream = static_cast<std::FILE*>(handle);
    if (!std::ferror(stream))
        std::fwrite(buf, 1, size, stream);
}

} // namespace

bool same_file_status(const file_status& a, const file_status& b)
{
    return a.comparable && b.comparable && a.identity[0] == b.identity[0] && a.identity[1] == b.identity[1] &&
           a.identity[2] == b.identity[2];
}

int open_input(const char* name)
{
    const int fd = open(name, O_RDONLY);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

int open_output(const char* name)
{
    return open(name, O_WRONLY | O_CREAT, 0666);
}

bool empty_output(int fd)
{
    // A file that is empty already is left alone: on ext4, truncating even
    // an empty file makes its close wait until the new contents are on
    // disk.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) || st.st_size == 0 || ftruncate(fd, 0) == 0;
}

bool close_file(int fd)
{
    return close(fd) == 0;
}

std::ptrdiff_t read_some(int fd, unsigned char* buf, std::size_t size)
{
    for (;;) {
        const auto n = read(fd, buf, size);
        if (n >= 0)
            return static_cast<std::ptrdiff_t>(n);
        if (errno != EINTR)
            return -1;
    }
}

convert_result convert_files(int in_fd, const file_status& input, int out_fd, text_lf& lf, long long& bytes_read)
{
    conversion_io io;
    const bool threads = threads_built && allowed_processors() > 1;
    io.reads_ahead = threads && input.regular;
    io.writer.fd = out_fd;
    io.reader.fd = in_fd;
    io.reader.reads = true;
    if (threads)
        io.writer.failure = open_failure_signal();

    converter c;
    convert_init(c, window_sink{threads ? write_behind : write_now, &io}, byte_sink{write_transcript, stdout},
                 convert_buffers{windows[0], window_size, {echoes[0], threads ? echoes[1] : nullptr}, records,
                                 record_count});
    std::fflush(stdout);
    bytes_read = 0;
    unsigned char* block = nullptr;
    std::ptrdiff_t n;
    while ((n = next_block(io, block)) > 0) {
        bytes_read += n;
        if (!convert_block(c, block, static_cast<std::size_t>(n)) || (threads && write_behind_failed(io)))
            break;
    }
    const convert_result result = convert_end(c, n < 0);
    lf = convert_text_lf(c);

    if (io.read_pending)
        finish_job(io.reader);
    stop_worker(io.writer);
    stop_worker(io.reader);
    for (int end : {io.writer.failure.read_end, io.writer.failure.write_end}) {
        if (end >= 0)
            close(end);
    }
    return result;
}
