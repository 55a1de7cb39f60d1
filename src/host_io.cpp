// The converter's streams on Linux and Windows.
#include "host_io.h"

#include <cerrno>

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

// Gives the converting thread, which calls this, and w's new thread the
// processors of their groups in w's plan, if it has one.
void keep_apart(const background_worker& w)
{
#ifdef __linux__
    if (w.plan == nullptr || w.plan->here < 0)
        return;
    cpu_set_t mine;
    cpu_set_t theirs;
    split_processors(*w.plan, converting_group, mine);
    split_processors(*w.plan, w.reads ? reading_group : writing_group, theirs);
    if (pthread_setaffinity_np(w.thread, sizeof theirs, &theirs) == 0)
        pthread_setaffinity_np(pthread_self(), sizeof mine, &mine);
#else
    (void)w;
#endif
}

// Whether flag is set, or quit when or_quit.
bool raised(background_worker& w, const std::atomic<bool>& flag, bool or_quit)
{
    return flag.load(std::memory_order_acquire) || (or_quit && w.quit.load(std::memory_order_acquire));
}

// Waits until flag is set, or quit when or_quit.
void wait_for(background_worker& w, const std::atomic<bool>& flag, bool or_quit)
{
    pthread_mutex_lock(&w.lock);
    while (!raised(w, flag, or_quit))
        pthread_cond_wait(&w.changed, &w.lock);
    pthread_mutex_unlock(&w.lock);
}

// Sets flag and wakes the other side if it sleeps.
void raise_flag(background_worker& w, std::atomic<bool>& flag)
{
    pthread_mutex_lock(&w.lock);
    flag.store(true, std::memory_order_release);
    pthread_cond_broadcast(&w.changed);
    pthread_mutex_unlock(&w.lock);
}

// Does the read or write handed over to w and keeps its result.
void do_job(background_worker& w)
{
    if (w.reads) {
        w.result = read_some(*w.fd, w.buf, w.size);
        return;
    }
    std::size_t written = w.failed ? 0 : write_all(*w.fd, w.buf, w.size);
    if (written != w.size)
        w.failed = true;
    w.result = static_cast<std::ptrdiff_t>(written);
}

// The thread: takes each read or write handed over, does it, and hands
// back its result.
void* background_loop(void* arg)
{
    background_worker& w = *static_cast<background_worker*>(arg);
    for (;;) {
        wait_for(w, w.pending, true);
        if (!w.pending.load(std::memory_order_acquire))
            return nullptr;
        w.pending.store(false, std::memory_order_relaxed);
        do_job(w);
        raise_flag(w, w.done);
    }
}

// Hands the read or write of size bytes at buf over to w's thread, starting
// the thread the first time.
void background_start(background_worker& w, unsigned char* buf, std::size_t size)
{
    w.buf = buf;
    w.size = size;
    w.done.store(false, std::memory_order_relaxed);
    if (!w.started) {
        if (pthread_create(&w.thread, nullptr, background_loop, &w) != 0) {
            // No thread to be had: the job is done here and now.
            do_job(w);
            w.done.store(true, std::memory_order_release);
            return;
        }
        w.started = true;
        keep_apart(w);
    }
    raise_flag(w, w.pending);
}

// Waits for the job handed over to w and returns its result.
std::ptrdiff_t background_finish(background_worker& w)
{
    wait_for(w, w.done, false);
    w.done.store(false, std::memory_order_relaxed);
    return w.result;
}

void write_start(void* handle, const unsigned char* buf, std::size_t size)
{
    // A writing worker only ever reads from buf.
    background_start(*static_cast<background_worker*>(handle), const_cast<unsigned char*>(buf), size);
}

std::size_t write_finish(void* handle)
{
    return static_cast<std::size_t>(background_finish(*static_cast<background_worker*>(handle)));
}

void read_start(void* handle, unsigned char* buf, std::size_t size)
{
    background_start(*static_cast<background_worker*>(handle), buf, size);
}

std::ptrdiff_t read_finish(void* handle)
{
    return background_finish(*static_cast<background_worker*>(handle));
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

#ifdef __linux__
void split_processors(const processor_plan& plan, processor_group group, cpu_set_t& set)
{
    const int groups = CPU_COUNT(&plan.allowed) >= 3 ? 3 : 2;
    const int wanted = group < groups ? group : groups - 1;
    CPU_ZERO(&set);
    int rank = 0;
    for (int i = 0; i < CPU_SETSIZE; i++) {
        const int cpu = (plan.here + i) % CPU_SETSIZE;
        if (!CPU_ISSET(cpu, &plan.allowed))
            continue;
        if (rank % groups == wanted)
            CPU_SET(cpu, &set);
        rank++;
    }
}
#endif

void init_processor_plan(processor_plan& plan)
{
    plan.here = -1;
#ifdef __linux__
    const int here = sched_getcpu();
    if (here < 0 || sched_getaffinity(0, sizeof plan.allowed, &plan.allowed) != 0 || CPU_COUNT(&plan.allowed) < 2 ||
        !CPU_ISSET(here, &plan.allowed))
        return;
    plan.here = here;
#endif
}

void init_background_worker(background_worker& w, int* fd, bool reads, const processor_plan* plan)
{
    w.fd = fd;
    w.reads = reads;
    w.plan = plan;
    pthread_mutex_init(&w.lock, nullptr);
    pthread_cond_init(&w.changed, nullptr);
    w.buf = nullptr;
    w.size = 0;
    w.pending.store(false);
    w.result = 0;
    w.done.store(false);
    w.failed = false;
    w.quit.store(false);
    w.started = false;
}

background_sink background_writes(background_worker& w)
{
    return background_sink{write_start, write_finish, &w};
}

background_source background_reads(background_worker& w)
{
    return background_source{read_start, read_finish, &w};
}

void stop_background_worker(background_worker& w)
{
    if (w.started) {
        raise_flag(w, w.quit);
        pthread_join(w.thread, nullptr);
        w.started = false;
    }
    pthread_cond_destroy(&w.changed);
    pthread_mutex_destroy(&w.lock);
}
