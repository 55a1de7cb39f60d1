// Memory streams for driving the converter in tests and in the fuzz target:
// an input that can fail or deliver a few bytes per read, a file that fills
// up after a set number of bytes, a background reader and writer that read
// and write only when they are waited for, and buffers of any layout.
#ifndef QSTCVT_TESTS_MEMORY_STREAMS_H
#define QSTCVT_TESTS_MEMORY_STREAMS_H

#include "convert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace qstcvt_test {

// Input from a string: reads fail once fail_at bytes have been delivered,
// and no read delivers more than max_read bytes.
struct memory_source {
    const std::string* data;
    std::size_t pos;
    std::size_t fail_at;
    std::size_t max_read = SIZE_MAX;
};

inline std::ptrdiff_t memory_read(void* handle, unsigned char* buf, std::size_t size)
{
    memory_source* s = static_cast<memory_source*>(handle);
    if (s->pos >= s->fail_at && s->pos < s->data->size())
        return -1;
    std::size_t n = std::min({size, s->data->size() - s->pos, s->fail_at - s->pos, s->max_read});
    std::memcpy(buf, s->data->data() + s->pos, n);
    s->pos += n;
    return static_cast<std::ptrdiff_t>(n);
}

// A file in a string that takes at most `limit` bytes in all, like a device
// that fills up: a write beyond the limit is cut short.
// A write of no bytes, which no sink is ever given, is noted.
struct memory_sink {
    std::string data;
    std::size_t limit;
    bool empty_write = false;
};

inline std::size_t memory_write(void* handle, const unsigned char* buf, std::size_t size)
{
    memory_sink* s = static_cast<memory_sink*>(handle);
    s->empty_write = s->empty_write || size == 0;
    std::size_t room = s->limit - std::min(s->limit, s->data.size());
    std::size_t n = std::min(size, room);
    s->data.append(reinterpret_cast<const char*>(buf), n);
    return n;
}

// A background writer into a memory sink that does each write only when it
// is waited for, or when it is asked for the second time whether the write
// has ended, so that a converter that touched a window while its write was
// under way would show it in the file, and a converter that collects a write
// once it has ended does so with writes that fail too. After a failed
// write, later writes write nothing.
struct deferred_sink {
    memory_sink* file;
    const unsigned char* buf;
    std::size_t size;
    bool started;
    bool failed = false;
    // How often ended was asked since the write started, and, once it has
    // been done, how many bytes it wrote.
    int asked = 0;
    bool written = false;
    std::size_t wrote = 0;
};

inline void deferred_start(void* handle, const unsigned char* buf, std::size_t size)
{
    deferred_sink* d = static_cast<deferred_sink*>(handle);
    d->buf = buf;
    d->size = size;
    d->started = true;
    d->asked = 0;
    d->written = false;
}

// Does the write under way, once.
inline void deferred_write(deferred_sink* d)
{
    if (d->written)
        return;
    d->written = true;
    d->wrote = d->failed ? 0 : memory_write(d->file, d->buf, d->size);
    d->failed = d->wrote != d->size;
}

inline std::size_t deferred_finish(void* handle)
{
    deferred_sink* d = static_cast<deferred_sink*>(handle);
    deferred_write(d);
    d->started = false;
    return d->wrote;
}

inline bool deferred_ended(void* handle)
{
    deferred_sink* d = static_cast<deferred_sink*>(handle);
    if (++d->asked >= 2)
        deferred_write(d);
    return d->written;
}

// A background reader from a memory source that fills the block with CRs
// when the read starts and does the read only when it is waited for, so
// that a converter that used a block while a read into it was under way
// would convert other bytes.
struct deferred_source {
    memory_source* input;
    unsigned char* buf;
    std::size_t size;
    bool started;
};

inline void deferred_read_start(void* handle, unsigned char* buf, std::size_t size)
{
    deferred_source* d = static_cast<deferred_source*>(handle);
    d->buf = buf;
    d->size = size;
    d->started = true;
    std::memset(buf, '\r', size);
}

inline std::ptrdiff_t deferred_read_finish(void* handle)
{
    deferred_source* d = static_cast<deferred_source*>(handle);
    d->started = false;
    return memory_read(d->input, d->buf, d->size);
}

inline byte_source source_of(memory_source& s)
{
    return byte_source{memory_read, &s};
}

inline byte_sink sink_of(memory_sink& s)
{
    return byte_sink{memory_write, &s};
}

inline background_sink background_of(deferred_sink& d)
{
    return background_sink{deferred_start, deferred_finish, deferred_ended, &d};
}

inline background_source background_of(deferred_source& d)
{
    return background_source{deferred_read_start, deferred_read_finish, &d};
}

// Buffers of a given layout, each in its own allocation so that the address
// sanitizer sees any access past its end.
struct conversion_buffers {
    std::vector<unsigned char> in;
    std::vector<unsigned char> in2;
    std::vector<unsigned char> window;
    std::vector<unsigned char> echo;
    std::vector<unsigned char> window2;
    std::vector<unsigned char> echo2;
    std::vector<window_record> records;
    std::size_t window_size;

    conversion_buffers(std::size_t in_size, std::size_t window_size_, std::size_t record_count, bool two_windows,
                       bool two_blocks)
        : in(in_size), in2(two_blocks ? in_size : 0), window(window_size_ + window_slack), echo(window_size_ + window_slack),
          window2(two_windows ? window_size_ + window_slack : 0), echo2(two_windows ? window_size_ + window_slack : 0),
          records(record_count), window_size(window_size_)
    {
    }

    convert_buffers view()
    {
        bool two = !window2.empty();
        return convert_buffers{in.data(),
                               in2.empty() ? nullptr : in2.data(),
                               in.size(),
                               window.data(),
                               echo.data(),
                               two ? window2.data() : nullptr,
                               two ? echo2.data() : nullptr,
                               window_size,
                               records.data(),
                               records.size()};
    }
};

// A buffer layout and a scanner to run a conversion with.
struct layout {
    const char* name;
    std::size_t in_size;
    std::size_t window_size;
    std::size_t record_count;
    // Whether the file is written in the background from two windows.
    bool background;
    // Whether the input is read ahead in the background into two blocks.
    bool read_ahead;
    scanner_kind scanner;
};

// Names a layout in a failure message.
inline void PrintTo(const layout& l, std::ostream* os)
{
    *os << l.name;
}

// The outcome of a conversion on memory streams.
struct memory_conversion {
    convert_result result;
    std::string file;
    std::string transcript;
    // Whether a background write or read was left unfinished, which must
    // never be.
    bool write_left_unfinished;
    bool read_left_unfinished;
    // Whether the file or the transcript was given a write of no bytes.
    bool empty_write;
    // What the converter told of an input with no CR and an LF as text.
    bool one_line_with_lf;
};

// Converts input in layout l, with the converted file going to a sink that
// takes at most write_limit bytes, reads failing once read_fail_at bytes
// have been delivered, and no read delivering more than max_read bytes.
inline memory_conversion convert_in_memory(const layout& l, const std::string& input, std::size_t write_limit,
                                           std::size_t read_fail_at, std::size_t max_read = SIZE_MAX)
{
    memory_source src{&input, 0, read_fail_at, max_read};
    memory_sink out{std::string(), write_limit};
    memory_sink echo{std::string(), SIZE_MAX};
    deferred_sink deferred{&out, nullptr, 0, false};
    deferred_source deferred_in{&src, nullptr, 0, false};
    conversion_buffers buffers(l.in_size, l.window_size, l.record_count, l.background, l.read_ahead);
    converter c;
    convert_init(c, source_of(src), sink_of(out), sink_of(echo), buffers.view());
    convert_use_scanner(c, l.scanner);
    if (l.background)
        convert_use_background(c, background_of(deferred));
    if (l.read_ahead)
        convert_use_read_ahead(c, background_of(deferred_in));
    memory_conversion r;
    r.result = convert_file(c);
    r.write_left_unfinished = deferred.started;
    r.read_left_unfinished = deferred_in.started;
    r.empty_write = out.empty_write || echo.empty_write;
    r.one_line_with_lf = convert_no_cr_but_text_lf(c);
    r.file = std::move(out.data);
    r.transcript = std::move(echo.data);
    return r;
}

} // namespace qstcvt_test

#endif
