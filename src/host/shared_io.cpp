// The conversion as Linux and Windows run it, through the C runtime's
// descriptors by the POSIX names that both runtimes have, with the threads
// that read the input ahead and write the converted file behind. A build
// with QSTCVT_THREADS off never starts a thread.
#include "host/host_io.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

// The conversion's buffers: two input blocks (one read ahead while the
// other is converted), two windows (one written behind while the other is
// filled), a transcript buffer for each window, and the windows' records.
constexpr std::size_t block_size = 256 * 1024;
constexpr std::size_t window_size = 512 * 1024;
unsigned char blocks[2][block_size + block_slack];
unsigned char windows[2][window_size + window_slack];
unsigned char transcripts[2][window_size + window_slack];
window_record records[2][window_records(window_size)];

// Reads the input or writes the converted file, one block or window at a
// time, on a thread of its own where it may have one. The first job is
// done at once on the converting thread, and the thread starts with the
// second, so that a conversion with one job for it never starts one. A job
// that no thread has begun when the converting thread needs its result is
// taken back and done there, so that a thread that gets no processor never
// holds up the conversion.
struct io_worker {
    // The input or the converted file, and whether the worker reads it or
    // writes it.
    int fd;
    bool reads;
    // Whether the worker is handed jobs for a thread of its own: whether the
    // file is written behind or the input read ahead. A worker that is not
    // does each job at once.
    bool threaded;
    // Set once a write has failed, so that the input is read no further.
    std::atomic<bool> failed{false};
    // How many jobs have been handed over; only the converting thread
    // counts them.
    int jobs = 0;
    std::thread thread{};
    // Guards every field below.
    std::mutex lock{};
    // Notified when `waiting` or `done` changes.
    std::condition_variable changed{};
    // The job out, `size` bytes at `buf`, or nullptr when none is out. Only
    // the converting thread sets and clears them; the thread that does the
    // job reads them. A job handed over at nullptr tells the thread to end.
    unsigned char* buf = nullptr;
    std::size_t size = 0;
    // Whether the job out waits for a thread to begin it, and whether it is
    // done, with its result: a read's count, 0 or -1, or how many bytes a
    // write wrote.
    bool waiting = false;
    bool done = true;
    std::ptrdiff_t result = 0;
};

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

// Writes the size bytes at window to the file of the writer w, retrying
// partial and interrupted writes; a failed write sets w.failed. Returns how
// many bytes reached the file.
std::size_t write_window(io_worker& w, const unsigned char* window, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const auto n = write(w.fd, window + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            w.failed = true;
            break;
        }
    }
    return done;
}

// Does the job of w that this thread has just taken, with the lock that
// hold holds let go meanwhile, and notes its result. Until the result is
// noted no other thread touches the job.
void run_job(io_worker& w, std::unique_lock<std::mutex>& hold)
{
    w.waiting = false;
    hold.unlock();
    const std::ptrdiff_t result = w.reads ? read_some(w.fd, w.buf, w.size)
                                          : static_cast<std::ptrdiff_t>(write_window(w, w.buf, w.size));
    hold.lock();
    w.result = result;
    w.done = true;
}

// The worker's thread: begins each job handed over, does it and notes its
// result, until it is handed the job at nullptr.
void worker_loop(io_worker& w)
{
    std::unique_lock<std::mutex> hold(w.lock);
    for (;;) {
        w.changed.wait(hold, [&w] { return w.waiting; });
        if (w.buf == nullptr)
            return;
        run_job(w, hold);
        w.changed.notify_all();
    }
}

// Hands the read or write of size bytes at buf over to w, which has no job
// out, starting w's thread with the second job where w is threaded. Where
// no thread runs, the job is done here at once.
void start_job(io_worker& w, unsigned char* buf, std::size_t size)
{
    if constexpr (QSTCVT_THREADS != 0) {
        if (w.threaded && ++w.jobs == 2) {
            try {
                w.thread = std::thread([&w] { worker_loop(w); });
            } catch (...) {
            }
        }
    }
    std::unique_lock<std::mutex> hold(w.lock);
    w.buf = buf;
    w.size = size;
    w.waiting = true;
    w.done = false;
    if (w.thread.joinable())
        w.changed.notify_all();
    else
        run_job(w, hold);
}

// Returns the result of the job out with w, which then has none: waits for
// it when a thread has begun it, and otherwise takes it back and does it
// here.
std::ptrdiff_t finish_job(io_worker& w)
{
    std::unique_lock<std::mutex> hold(w.lock);
    if (w.waiting)
        run_job(w, hold);
    else
        w.changed.wait(hold, [&w] { return w.done; });
    w.buf = nullptr;
    return w.result;
}

// Ends w's thread, if it was started, once the job out, if any, is done.
void stop_worker(io_worker& w)
{
    if (w.buf != nullptr)
        finish_job(w);
    if (w.thread.joinable()) {
        start_job(w, nullptr, 0);
        w.thread.join();
    }
}

// The start of the window sink: hands the write of the window to the
// writer at handle, which writes it behind or at once.
void start_write(void* handle, unsigned char* window, std::size_t size)
{
    start_job(*static_cast<io_worker*>(handle), window, size);
}

// The finish of the window sink: how many bytes of the window handed over
// reached the file, once its write has ended.
std::size_t finish_write(void* handle)
{
    return static_cast<std::size_t>(finish_job(*static_cast<io_worker*>(handle)));
}

// Reads the next block of the input and points block at it; returns its
// size, 0 at the end of the input or once a write has failed, or -1 when
// the read failed. The block stays as it is until the next call. Where the
// input is read ahead, only a block that came in full is followed by a read
// ahead into the other block: a regular file gives less only at its end.
std::ptrdiff_t next_block(io_worker& reader, const io_worker& writer, unsigned char*& block)
{
    if (writer.failed)
        return 0;
    std::ptrdiff_t n = 0;
    if (reader.buf != nullptr) {
        block = reader.buf;
        n = finish_job(reader);
    } else {
        block = blocks[0];
        if (!writer.threaded || wait_for_input(reader.fd, writer.failed))
            n = read_some(reader.fd, block, block_size);
    }
    if (reader.threaded && n == static_cast<std::ptrdiff_t>(block_size))
        start_job(reader, block == blocks[0] ? blocks[1] : blocks[0], block_size);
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

// Returns true when the input, a regular file whose size at open was not 0,
// changed while it was read: the bytes read differ from that size, or its
// size or time of last change differ from those at open. Such an input
// gives a converted file that matches neither version of it. /proc files,
// which say 0, are not checked.
bool changed_while_read(int fd, const file_status& at_open, long long bytes_read)
{
    if (!at_open.regular || at_open.size == 0)
        return false;
    const file_status at_end = status_of(fd, nullptr);
    return bytes_read != at_open.size || at_end.size != at_open.size || at_end.changed != at_open.changed;
}

} // namespace

bool convert_files(int in_fd, const file_status& input, int out_fd, text_lf& lf)
{
    const bool threads = QSTCVT_THREADS != 0 && processor_to_spare();
    io_worker writer{out_fd, false, threads};
    io_worker reader{in_fd, true, threads && input.regular};
    const window_buffers buffers[2] = {{windows[0], transcripts[0], records[0]},
                                       {windows[1], transcripts[1], records[1]}};
    converter c;
    convert_init(c, window_sink{start_write, finish_write, &writer}, byte_sink{write_transcript, stdout},
                 window_size, buffers, threads ? 2 : 1);
    std::fflush(stdout);
    long long bytes_read = 0;
    unsigned char* block = nullptr;
    std::ptrdiff_t n;
    while ((n = next_block(reader, writer, block)) > 0) {
        bytes_read += n;
        if (!convert_block(c, block, static_cast<std::size_t>(n)))
            break;
    }
    const convert_result result = convert_end(c, n < 0);
    lf = convert_text_lf(c);
    stop_worker(writer);
    stop_worker(reader);
    return result == convert_result::done && !changed_while_read(in_fd, input, bytes_read);
}
