// The host's procedures that differ on Linux and other POSIX systems.
#include "host/host_io.h"

#include <cerrno>
#include <csignal>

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
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd != fd) {
            if (null_fd >= 0)
                close(null_fd);
            return false;
        }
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
                       {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), 0},
                       static_cast<long long>(st.st_size),
                       {static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec)}};
}

int allowed_processors()
{
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    return CPU_COUNT(&allowed);
#else
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? static_cast<int>(online) : 1;
#endif
}

failure_signal open_failure_signal()
{
    int ends[2];
    if (pipe(ends) != 0)
        return failure_signal{-1, -1};
    return failure_signal{ends[0], ends[1]};
}

bool wait_for_input(int fd, const failure_signal& s)
{
    if (s.read_end < 0)
        return true;
    pollfd fds[2] = {{fd, POLLIN, 0}, {s.read_end, POLLIN, 0}};
    int ready;
    while ((ready = poll(fds, 2, -1)) < 0 && errno == EINTR) {
    }
    return ready <= 0 || (fds[1].revents & POLLIN) == 0;
}
