// An output stream into a string that takes at most a set number of bytes
// in all, like a device that fills up: a write beyond the limit is cut
// short. Open it with fopencookie and cookie_io_functions_t{nullptr,
// sink_write, nullptr, nullptr}.
#ifndef QSTCVT_LIMITED_SINK_H
#define QSTCVT_LIMITED_SINK_H

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <string>

struct sink {
    std::string data;
    std::size_t limit;
};

// Appends as much of buf as the limit leaves room for, and returns how much.
inline ssize_t sink_write(void* cookie, const char* buf, std::size_t size)
{
    sink* s = static_cast<sink*>(cookie);
    std::size_t n = std::min(size, s->limit - s->data.size());
    s->data.append(buf, n);
    return static_cast<ssize_t>(n);
}

#endif
