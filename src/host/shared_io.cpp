// The conversion as Linux and Windows run it, through the C runtime's
// descriptors by the POSIX names that both runtimes have, with the threads
// that read the input ahead and write the converted file behind. A build
// with QSTCVT_THREADS off never starts a thread.
#include "host/host_io.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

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

// Where the job out with an io_worker stands.
enum class job_state {
    none,        // no job is out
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
    // The input or the converted file.
    int fd = -1;
    // Whether the worker reads into `buf` or writes from it.
    bool reads = false;
    // Gets a byte at the first failed write.
    failure_signal failure{-1, -1};
    // Set once a write has failed: later writes write nothing.
    std::atomic<bool> failed{false};
    // Set by the converting thread once the input has ended, for a writer.
    bool input_ended = false;
    // The job out with the worker, `size` bytes at `buf`, or nullptr when
    // there is none. Only the converting thread sets and clears them, under
    // the lock; the thread that does the job reads them.
    unsigned char* buf = nullptr;
    std::size_t size = 0;
    std::thread thread;
    // Guards every field below.
    std::mutex lock;
    // Notified when `state` or `quit` changes.
    std::condition_variable changed;
    job_state state = job_state::none;
    // The job's result once it is done: a read's count, 0 or -1, or how
    // many bytes a write wrote.
    std::ptrdiff_t result = 0;
    // Set when the thread is to end.
    bool quit = false;
};

// The input and the converted file of one conversion.
struct conversion_io {
    // Whether the input is read ahead.
    bool reads_ahead = false;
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

// Reads up to size bytes from fd, retrying interrupted reads. Returns the
// count, 0 at the end, or -1.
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

// Writes the size bytes at window to the file of the writer w, unless a
// write has failed before; the first failed write puts a byte into the
// failure signal. Returns how many bytes reached the file.
std::size_t write_window(io_worker& w, const unsigned char* window, std::size_t size)
{
    if (w.failed)
        return 0;
    const std::size_t written = write_all(w.fd, window, size);
    if (written != size) {
        w.failed = true;
        const unsigned char byte = 1;
        if (w.failure.write_end >= 0)
            write_all(w.failure.write_end, &byte, 1);
    }
    return written;
}

// Does the job of w that this thread has just taken, with the lock that
// hold holds let go meanwhile, and notes its result. Until the result is
// noted no other thread touches the job.
void run_job(io_worker& w, std::unique_lock<std::mutex>& hold)
{
    w.state = job_state::begun;
    hold.unlock();
    const std::ptrdiff_t result = w.reads ? read_some(w.fd, w.buf, w.size)
                                          : static_cast<std::ptrdiff_t>(write_window(w, w.buf, w.size));
    hold.lock();
    w.result = result;
}

// The worker's thread: begins each job handed over, does it and notes its
// result, until it is told to quit.
void worker_loop(io_worker& w)
{
    std::unique_lock<std::mutex> hold(w.lock);
    for (;;) {
        w.changed.wait(hold, [&w] { return w.state == job_state::handed_over || w.quit; });
        if (w.quit)
            return;
        run_job(w, hold);
        w.state = job_state::finished;
        w.changed.notify_all();
    }
}

// Hands the read or write of size bytes at buf over to w's thread, starting
// the thread the first time; w has no job out. Where no thread could be
// started, the job waits for finish_job, which does it.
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

// Returns the result of the job out with w, which then has none: waits for
// it when the thread has begun it, and otherwise takes it back and does it
// here.
std::ptrdiff_t finish_job(io_worker& w)
{
    std::unique_lock<std::mutex> hold(w.lock);
    if (w.state == job_state::handed_over)
        run_job(w, hold);
    else
        w.changed.wait(hold, [&w] { return w.state == job_state::finished; });
    w.buf = nullptr;
    w.state = job_state::none;
    return w.result;
}

// Ends w's thread, if it was started, once the job out, if any, is done.
void stop_worker(io_worker& w)
{
    if (w.buf != nullptr)
        finish_job(w);
    if (!w.thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.quit = true;
        w.changed.notify_all();
    }
    w.thread.join();
}

// The sink without threads: writes the window through the writer at handle
// and gives it back.
window_back write_now(void* handle, unsigned char* window, std::size_t size)
{
    io_worker& w = *static_cast<io_worker*>(handle);
    return window_back{window, window == nullptr ? 0 : write_window(w, window, size)};
}

// The sink with threads: hands the window to the writer at handle and gives
// back the one handed over before once that one's write has ended, or, the
// first time, the second window (windows[1]), which was never written. With
// no window it gives back the one handed over before, or nothing.
window_back write_behind(void* handle, unsigned char* window, std::size_t size)
{
    io_worker& w = *static_cast<io_worker*>(handle);
    unsigned char* const held = w.buf;
    // At the end of the input, a window with no write under way before it
    // is written at once: nothing is left to overlap with its write, and a
    // small file then starts no thread.
    if (w.input_ended && held == nullptr)
        return write_now(handle, window, size);
    window_back back{nullptr, 0};
    if (held != nullptr)
        back = window_back{held, static_cast<std::size_t>(finish_job(w))};
    else if (window != nullptr)
        back = window_back{windows[1], 0};
    if (window != nullptr)
        start_job(w, window, size);
    return back;
}

// Reads the next block of the input and points block at it; returns its
// size, 0 at the end of the input or once a write has failed, or -1 when
// the read failed. The block stays as it is until the next call. Where the
// input is read ahead, only a block that came in full is followed by a read
// ahead into the other block: a regular file gives less only at its end.
std::ptrdiff_t next_block(conversion_io& io, unsigned char*& block)
{
    if (io.writer.failed)
        return 0;
    std::ptrdiff_t n;
    if (io.reader.buf != nullptr) {
        block = io.reader.buf;
        n = finish_job(io.reader);
    } else {
        block = blocks[0];
        n = wait_for_input(io.reader.fd, io.writer.failure) ? read_some(io.reader.fd, block, block_size) : 0;
    }
    if (io.reads_ahead && n == static_cast<std::ptrdiff_t>(block_size))
        start_job(io.reader, block == blocks[0] ? blocks[1] : blocks[0], block_size);
    return n;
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

convert_result convert_files(int in_fd, const file_status& input, int out_fd, text_lf& lf, long long& bytes_read)
{
    const bool threads = threads_built && allowed_processors() > 1;
    conversion_io io;
    io.reads_ahead = threads && input.regular;
    io.reader.fd = in_fd;
    io.reader.reads = true;
    io.writer.fd = out_fd;
    if (threads)
        io.writer.failure = open_failure_signal();

    converter c;
    convert_init(c, window_sink{threads ? write_behind : write_now, &io.writer}, byte_sink{write_transcript, stdout},
                 convert_buffers{windows[0], window_size, {echoes[0], threads ? echoes[1] : nullptr}, records,
                                 record_count});
    std::fflush(stdout);
    bytes_read = 0;
    unsigned char* block = nullptr;
    std::ptrdiff_t n;
    while ((n = next_block(io, block)) > 0) {
        bytes_read += n;
        if (!convert_block(c, block, static_cast<std::size_t>(n)))
            break;
    }
    io.writer.input_ended = true;
    const convert_result result = convert_end(c, n < 0);
    lf = convert_text_lf(c);

    stop_worker(io.writer);
    stop_worker(io.reader);
    for (int end : {io.writer.failure.read_end, io.writer.failure.write_end}) {
        if (end >= 0)
            close(end);
    }
    return result;
}
