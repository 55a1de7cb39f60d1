// The host's procedures that differ on Linux and other POSIX systems.
#include "host/host_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif

bool prepare_process()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // With every descriptor below it open, open gives a closed fd itself.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd)
            return false;
    }
    return true;
}

extern const bool extra_arguments_refused = true;

file_status status_of(int fd, const char* name)
{
    struct stat st;
    const bool got = fd >= 0 ? fstat(fd, &st) == 0 : name != nullptr && stat(name, &st) == 0;
    if (!got)
        return file_status{};
    return file_status{S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode),
                       S_ISREG(st.st_mode),
                       S_ISDIR(st.st_mode),
                       {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), 0},
                       static_cast<long long>(st.st_size),
                       {static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec)}};
}

bool processor_to_spare()
{
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return false;
    // The fourth field of /proc/loadavg counts the tasks running now, this
    // one among them. Its load averages are skipped as words, which takes
    // the C library less work than reading them as numbers.
    long running = 0;
    if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(load, "%*s %*s %*s %ld", &running) != 1)
            running = 0;
        std::fclose(load);
    }
    return running < CPU_COUNT(&allowed);
#else
    return sysconf(_SC_NPROCESSORS_ONLN) > 1;
#endif
}

bool wait_for_input(int fd, const std::atomic<bool>& stop)
{
    pollfd input{fd, POLLIN, 0};
    while (!stop) {
        const int ready = poll(&input, 1, 50);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;
    }
    return false;
}
