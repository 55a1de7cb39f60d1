// The converter's streams on Linux and Windows.
#include "host_io.h"

#include <cerrno>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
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

#if QSTCVT_THREADS
// Notes that a write of w has failed; the first failure also puts a byte
// into the failure pipe, for a read that waits on it.
void note_write_failure(background_worker& w)
{
    const bool failed_before = w.failed;
    w.failed = true;
#ifndef _WIN32
    if (!failed_before && w.failure_pipe[1] >= 0) {
        const unsigned char byte = 1;
        while (write(w.failure_pipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
#else
    (void)failed_before;
#endif
}

// Does the read or write handed over to w and keeps its result. Only the
// thread that moved the job from handed_over to begun calls this, and until
// the job is marked done no other thread touches buf, size, result or
// failed.
void do_job(background_worker& w)
{
    if (w.reads) {
        w.result = read_some(*w.fd, w.buf, w.size);
        return;
    }
    const std::size_t written = w.failed ? 0 : write_all(*w.fd, w.buf, w.size);
    w.result = static_cast<std::ptrdiff_t>(written);
    if (written != w.size)
        note_write_failure(w);
}

// The thread: begins each job handed over, does it, and hands back its
// result, until it is told to quit.
void* background_loop(void* arg)
{
    background_worker& w = *static_cast<background_worker*>(arg);
    pthread_mutex_lock(&w.lock);
    for (;;) {
        while (w.state != job_state::handed_over && !w.quit)
            pthread_cond_wait(&w.changed, &w.lock);
        if (w.state != job_state::handed_over)
            break;
        w.state = job_state::begun;
        pthread_mutex_unlock(&w.lock);
        do_job(w);
        pthread_mutex_lock(&w.lock);
        w.state = job_state::finished;
        pthread_cond_broadcast(&w.changed);
    }
    pthread_mutex_unlock(&w.lock);
    return nullptr;
}

// Hands the read or write of size bytes at buf over to w's thread, starting
// the thread the first time. Without a thread the job waits for
// background_finish, which does it.
void background_start(background_worker& w, unsigned char* buf, std::size_t size)
{
    if (!w.started)
        w.started = pthread_create(&w.thread, nullptr, background_loop, &w) == 0;
    pthread_mutex_lock(&w.lock);
    w.buf = buf;
    w.size = size;
    w.state = job_state::handed_over;
    pthread_cond_signal(&w.changed);
    pthread_mutex_unlock(&w.lock);
}

// Returns the result of the job handed over to w: waits for it when the
// helper has begun it, and otherwise takes it back and does it here.
std::ptrdiff_t background_finish(background_worker& w)
{
    pthread_mutex_lock(&w.lock);
    if (w.state == job_state::handed_over) {
        w.state = job_state::begun;
        pthread_mutex_unlock(&w.lock);
        do_job(w);
        pthread_mutex_lock(&w.lock);
    } else {
        while (w.state != job_state::finished)
            pthread_cond_wait(&w.changed, &w.lock);
    }
    w.state = job_state::none;
    const std::ptrdiff_t result = w.result;
    pthread_mutex_unlock(&w.lock);
    return result;
}

void write_start(void* handle, const unsigned char* buf, std::size_t size)
{
    // A worker that writes only ever reads from buf.
    background_start(*static_cast<background_worker*>(handle), const_cast<unsigned char*>(buf), size);
}

std::size_t write_finish(void* handle)
{
    return static_cast<std::size_t>(background_finish(*static_cast<background_worker*>(handle)));
}

// Whether the helper has done the job handed over, so that
// background_finish returns at once.
bool write_ended(void* handle)
{
    background_worker& w = *static_cast<background_worker*>(handle);
    pthread_mutex_lock(&w.lock);
    const bool done = w.state == job_state::finished;
    pthread_mutex_unlock(&w.lock);
    return done;
}

void read_start(void* handle, unsigned char* buf, std::size_t size)
{
    background_start(*static_cast<background_worker*>(handle), buf, size);
}

std::ptrdiff_t read_finish(void* handle)
{
    return background_finish(*static_cast<background_worker*>(handle));
}

// Reads as read_some does from the watched input at handle; where its reads
// can wait, first waits until it has input or its writer has failed, and
// returns 0, the end of the input, in the second case.
std::ptrdiff_t watched_read(void* handle, unsigned char* buf, std::size_t size)
{
    watched_input& in = *static_cast<watched_input*>(handle);
#ifndef _WIN32
    const int failure_fd = in.writer->failure_pipe[0];
    if (in.reads_can_wait && failure_fd >= 0) {
        pollfd fds[2] = {{*in.fd, POLLIN, 0}, {failure_fd, POLLIN, 0}};
        int ready;
        while ((ready = poll(fds, 2, -1)) < 0 && errno == EINTR) {
        }
        if (ready > 0 && (fds[1].revents & POLLIN) != 0)
            return 0;
    }
#endif
    return read_some(*in.fd, buf, size);
}
#endif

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

int allowed_processors()
{
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    return CPU_COUNT(&allowed);
#elif defined(_WIN32)
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        return 1;
    int count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1)
        count++;
    return count;
#else
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? static_cast<int>(online) : 1;
#endif
}

#if QSTCVT_THREADS
void init_background_worker(background_worker& w, int* fd, bool reads)
{
    w.fd = fd;
    w.reads = reads;
    w.started = false;
    pthread_mutex_init(&w.lock, nullptr);
    pthread_cond_init(&w.changed, nullptr);
    w.buf = nullptr;
    w.size = 0;
    w.state = job_state::none;
    w.result = 0;
    w.failed = false;
    w.quit = false;
    w.failure_pipe[0] = -1;
    w.failure_pipe[1] = -1;
#ifndef _WIN32
    if (!reads && pipe(w.failure_pipe) != 0) {
        w.failure_pipe[0] = -1;
        w.failure_pipe[1] = -1;
    }
#endif
}

void init_watched_input(watched_input& in, int* fd, background_worker& w)
{
    in.fd = fd;
    in.writer = &w;
#ifdef _WIN32
    in.reads_can_wait = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(*fd))) != FILE_TYPE_DISK;
#else
    struct stat st;
    in.reads_can_wait = fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode);
#endif
}

bool may_read_ahead(const watched_input& in)
{
    return !in.reads_can_wait;
}

byte_source watched_fd_source(watched_input& in)
{
    return byte_source{watched_read, &in};
}

background_sink background_writes(background_worker& w)
{
    return background_sink{write_start, write_finish, write_ended, &w};
}

background_source background_reads(background_worker& w)
{
    return background_source{read_start, read_finish, &w};
}

void stop_background_worker(background_worker& w)
{
    if (w.started) {
        pthread_mutex_lock(&w.lock);
        w.quit = true;
        pthread_cond_broadcast(&w.changed);
        pthread_mutex_unlock(&w.lock);
        pthread_join(w.thread, nullptr);
        w.started = false;
    }
    pthread_cond_destroy(&w.changed);
    pthread_mutex_destroy(&w.lock);
#ifndef _WIN32
    for (int fd : w.failure_pipe) {
        if (fd >= 0)
            close(fd);
    }
#endif
}
#endif
