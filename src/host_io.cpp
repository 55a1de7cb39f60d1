// The converter's streams on Linux and Windows.
#include "host_io.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Reads up to size bytes from fd; returns the count, 0 at the end, or -1.
std::ptrdiff_t read_some(int fd, unsigned char* buf, std::size_t size)
{
    for (;;) {
#ifdef _WIN32
        unsigned int chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(size);
        int n = _read(fd, buf, chunk);
#else
        ssize_t n = read(fd, buf, size);
#endif
        if (n >= 0)
            return static_cast<std::ptrdiff_t>(n);
        if (errno != EINTR)
            return -1;
    }
}

// Writes buf[0, size) to fd; returns how many bytes were written, fewer
// than size only when a write failed.
std::size_t write_all(int fd, const unsigned char* buf, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        std::size_t left = size - done;
#ifdef _WIN32
        unsigned int chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(left);
        int n = _write(fd, buf + done, chunk);
#else
        ssize_t n = write(fd, buf + done, left);
#endif
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return done;
}

std::ptrdiff_t fd_read(void* handle, unsigned char* buf, std::size_t size)
{
    return read_some(*static_cast<int*>(handle), buf, size);
}

std::size_t fd_write(void* handle, const unsigned char* buf, std::size_t size)
{
    return write_all(*static_cast<int*>(handle), buf, size);
}

std::size_t stream_write(void* handle, const unsigned char* buf, std::size_t size)
{
    std::FILE* stream = static_cast<std::FILE*>(handle);
    if (std::ferror(stream))
        return 0;
    return std::fwrite(buf, 1, size, stream);
}

} // namespace

// One write at a time, handed from the converter to the thread and back.
struct background_writer {
    int* fd;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    // The write handed over and not yet done, if `pending`.
    const unsigned char* buf = nullptr;
    std::size_t size = 0;
    bool pending = false;
    // The result of the last write, once `done`.
    std::size_t written = 0;
    bool done = false;
    // Set once a write has failed: later writes write nothing.
    bool failed = false;
    bool quit = false;
    bool started = false;
};

namespace {

// The thread: takes each write handed over, does it, and hands back how
// many bytes it wrote.
void background_loop(background_writer* w)
{
    std::unique_lock<std::mutex> guard(w->lock);
    for (;;) {
        w->changed.wait(guard, [w] { return w->pending || w->quit; });
        if (!w->pending)
            return;
        const unsigned char* buf = w->buf;
        std::size_t size = w->size;
        bool failed = w->failed;
        guard.unlock();
        std::size_t written = failed ? 0 : write_all(*w->fd, buf, size);
        guard.lock();
        if (written != size)
            w->failed = true;
        w->written = written;
        w->pending = false;
        w->done = true;
        w->changed.notify_all();
    }
}

void background_start(void* handle, const unsigned char* buf, std::size_t size)
{
    background_writer* w = static_cast<background_writer*>(handle);
    std::unique_lock<std::mutex> guard(w->lock);
    if (!w->started) {
        try {
            w->thread = std::thread(background_loop, w);
            w->started = true;
        } catch (...) {
            // No thread to be had: the write is done here and now.
            w->written = w->failed ? 0 : write_all(*w->fd, buf, size);
            w->failed = w->failed || w->written != size;
            w->done = true;
            return;
        }
    }
    w->buf = buf;
    w->size = size;
    w->done = false;
    w->pending = true;
    w->changed.notify_all();
}

std::size_t background_finish(void* handle)
{
    background_writer* w = static_cast<background_writer*>(handle);
    std::unique_lock<std::mutex> guard(w->lock);
    w->changed.wait(guard, [w] { return w->done; });
    w->done = false;
    return w->written;
}

} // namespace

byte_source fd_source(int* fd)
{
    return byte_source{fd_read, fd};
}

byte_sink fd_sink(int* fd)
{
    return byte_sink{fd_write, fd};
}

byte_sink transcript_sink(std::FILE* stream)
{
    return byte_sink{stream_write, stream};
}

background_writer* start_background_writer(int* fd)
{
    background_writer* w = new (std::nothrow) background_writer;
    if (w != nullptr)
        w->fd = fd;
    return w;
}

background_sink background_for(background_writer* w)
{
    return background_sink{background_start, background_finish, w};
}

void stop_background_writer(background_writer* w)
{
    if (w == nullptr)
        return;
    if (w->started) {
        {
            std::lock_guard<std::mutex> guard(w->lock);
            w->quit = true;
            w->changed.notify_all();
        }
        w->thread.join();
    }
    delete w;
}
