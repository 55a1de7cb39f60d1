// The host's procedures that differ on Linux and other POSIX systems.
#include "host/host_io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sched.h>
#include <sys/vfs.h>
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

namespace {

#ifdef __linux__
// configfs, whose number linux/magic.h does not give.
constexpr unsigned long configfs_magic = 0x62656570;

// Whether the file system whose statfs is fs is a pseudo file system, whose
// files say a size that has nothing to do with what a read of them gives:
// sysfs says 4096 for a file that reads 5 bytes.
bool pseudo_file_system(const struct statfs& fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case configfs_magic:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}
#endif

// Returns the size that file_status::size gives for the regular file that
// fd is open on or, where fd is -1, that name names, whose stat says size.
long long reported_size(int fd, const char* name, long long size)
{
#ifdef __linux__
    struct statfs fs;
    if ((fd >= 0 ? fstatfs(fd, &fs) : statfs(name, &fs)) == 0 && pseudo_file_system(fs))
        return 0;
#else
    (void)fd;
    (void)name;
#endif
    return size;
}

// Returns name made absolute against the current folder, with its empty
// and "." parts left out and each ".." taking away the part before it, as
// the letters read; empty when the current folder cannot be had.
std::string absolute_normal(const char* name)
{
    std::string whole;
    if (name[0] != '/') {
        std::string folder(4096, '\0');
        while (getcwd(folder.data(), folder.size()) == nullptr) {
            if (errno != ERANGE || folder.size() >= (1u << 20))
                return "";
            folder.resize(2 * folder.size());
        }
        whole = folder.c_str();
        whole += '/';
    }
    whole += name;
    std::string normal;
    for (std::size_t at = 0; at < whole.size();) {
        std::size_t end = whole.find('/', at);
        if (end == std::string::npos)
            end = whole.size();
        const std::string_view part(whole.data() + at, end - at);
        if (part == "..")
            normal.erase(std::min(normal.size(), normal.rfind('/')));
        else if (!part.empty() && part != ".")
            normal.append("/").append(part);
        at = end + 1;
    }
    return normal.empty() ? "/" : normal;
}

// Returns the path that the system gives for the file open on fd (on Linux
// the target of /proc/self/fd/N): an absolute path, or a word such as
// "pipe:[...]" for a file that no name reaches; empty when it cannot be had.
std::string path_of(int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink(link.c_str(), path.data(), path.size());
        if (n < 0)
            return "";
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        if (path.size() >= (1u << 20))
            return "";
        path.resize(2 * path.size());
    }
}

} // namespace

file_status status_of(int fd, const char* name)
{
    struct stat st;
    const bool got = fd >= 0 ? fstat(fd, &st) == 0 : name != nullptr && stat(name, &st) == 0;
    if (!got) {
        file_status none{};
        none.unknown = fd < 0 && name != nullptr && errno != ENOENT && errno != ENOTDIR;
        return none;
    }
    const bool regular = S_ISREG(st.st_mode);
    return file_status{regular || S_ISFIFO(st.st_mode),
                       regular,
                       S_ISDIR(st.st_mode),
                       {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), 0},
                       regular ? reported_size(fd, name, static_cast<long long>(st.st_size))
                               : static_cast<long long>(st.st_size),
                       {static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec)},
                       false};
}

bool stream_may_be(int fd, const char* name)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_nlink > 1)
        return true;
    const std::string shown = path_of(fd);
    if (!shown.empty() && shown[0] != '/')
        return false;
    const std::string named = absolute_normal(name);
    return shown.empty() || named.empty() || shown == named;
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
