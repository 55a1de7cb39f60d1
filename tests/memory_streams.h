// Memory streams for driving the converter in tests and in the fuzz target:
// input pushed in blocks cut where a layout or a list of cuts says, a file
// that fills up after a set number of bytes, written from one window or
// from two that are written only when the converter asks for one back, and
// buffers of any size, each in an allocation of its own.
#ifndef QSTCVT_TESTS_MEMORY_STREAMS_H
#define QSTCVT_TESTS_MEMORY_STREAMS_H

#include "convert.h"
#include "outline_model.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qstcvt_test {

// A file in a string that takes at most `limit` bytes in all, like a device
// that fills up: a write beyond the limit is cut short, and every later one
// takes nothing.
struct memory_file {
    std::string data;
    std::size_t limit;
    // Set once a write took fewer bytes than it was given.
    bool refused = false;
    // The size of each write the file was given, in order.
    std::vector<std::size_t> writes;
};

// Writes the size bytes at buf into f as far as its limit lets them, and
// returns how many it took.
inline std::size_t file_write(memory_file& f, const unsigned char* buf, std::size_t size)
{
    const std::size_t room = f.limit - std::min(f.limit, f.data.size());
    const std::size_t n = std::min(size, room);
    f.data.append(reinterpret_cast<const char*>(buf), n);
    f.refused = f.refused || n < size;
    f.writes.push_back(size);
    return n;
}

// What a sink saw the converter do against the interface: the first misuse,
// in words, or nothing.
struct sink_faults {
    std::string first;
};

// Notes `what` in f unless a misuse was noted before.
inline void note_fault(sink_faults& f, const char* what)
{
    if (f.first.empty())
        f.first = what;
}

// The plain window sink: it writes each window it is handed into the file
// at once and gives the same window back with the count that reached the
// file. It holds no window, so a call with none gives none back.
struct plain_window_sink {
    memory_file* file;
    std::size_t window_size;
    sink_faults* faults;
};

// The take of plain_window_sink, whose handle it is.
inline window_back plain_take(void* handle, unsigned char* window, std::size_t size)
{
    plain_window_sink& s = *static_cast<plain_window_sink*>(handle);
    if (window == nullptr) {
        if (size != 0)
            note_fault(*s.faults, "a call with no window gave a size");
        return window_back{nullptr, 0};
    }
    if (size == 0 || size > s.window_size)
        note_fault(*s.faults, "a window was handed over empty or larger than the window size");
    return window_back{window, file_write(*s.file, window, size)};
}

// A window sink that writes behind: it keeps the window it is handed and
// writes it into the file only when it gives it back, which is when it is
// handed the next one or asked with no window. So a converter that touched
// a window while the sink held it would show that in the file. The second
// window, which it gives back the first time, starts filled with bytes that
// a converter must overwrite before they count.
struct deferred_window_sink {
    memory_file* file;
    std::size_t window_size;
    sink_faults* faults;
    // The second window, until the sink has given it out.
    unsigned char* second;
    // The window held and its size; nullptr when none is held.
    unsigned char* held;
    std::size_t held_size;
};

// The take of deferred_window_sink, whose handle it is. Misuses of the
// interface are noted in its faults.
inline window_back deferred_take(void* handle, unsigned char* window, std::size_t size)
{
    deferred_window_sink& s = *static_cast<deferred_window_sink*>(handle);
    if (window != nullptr && (size == 0 || size > s.window_size))
        note_fault(*s.faults, "a window was handed over empty or larger than the window size");
    if (window == nullptr && size != 0)
        note_fault(*s.faults, "a call with no window gave a size");
    if (window != nullptr && window == s.held)
        note_fault(*s.faults, "the window the sink holds was handed over again");
    window_back back{nullptr, 0};
    if (s.held != nullptr) {
        back = window_back{s.held, file_write(*s.file, s.held, s.held_size)};
    } else if (window != nullptr && s.second != nullptr) {
        back = window_back{s.second, 0};
        s.second = nullptr;
    } else if (window != nullptr) {
        note_fault(*s.faults, "a window was handed over after the sink had given every window back");
    }
    s.held = window;
    s.held_size = size;
    return back;
}

// A transcript in a string. A write of no bytes, which the converter never
// makes, is noted.
struct transcript_sink {
    std::string data;
    sink_faults* faults;
};

// The write of transcript_sink, whose handle it is.
inline void transcript_write(void* handle, const unsigned char* buf, std::size_t size)
{
    transcript_sink& t = *static_cast<transcript_sink*>(handle);
    if (size == 0)
        note_fault(*t.faults, "the transcript was given a write of no bytes");
    t.data.append(reinterpret_cast<const char*>(buf), size);
}

// Which window sink a layout writes through.
enum class sink_kind { plain, deferred };

// The sizes a conversion runs with, its window sink and its scanner.
struct layout {
    const char* name;
    // The most bytes one block pushes.
    std::size_t block_size;
    std::size_t window_size;
    std::size_t record_count;
    sink_kind sink;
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
    // The first misuse of a sink that was seen, or nothing.
    std::string fault;
    // What the converter noticed of LFs kept as text.
    text_lf lf;
    // The size of each window the sink wrote, in order.
    std::vector<std::size_t> windows;
};

// What the converter told of LFs kept as text, in the line-by-line model's
// terms.
inline outline_model::lf_note note_of(text_lf lf)
{
    switch (lf) {
    case text_lf::none: return outline_model::lf_note::none;
    case text_lf::one_line: return outline_model::lf_note::one_line;
    case text_lf::in_lines: return outline_model::lf_note::in_lines;
    }
    return outline_model::lf_note::none;
}

// Bytes placed in a block's slack before it is pushed, and over the whole
// block once the converter has returned, so that a converter that took any
// of them for input, or used a block after it returned, would convert other
// bytes.
constexpr char slack_fill[] = "\n \r\nx\r \n";

// The room that blocks of up to `largest` bytes are pushed from: one
// allocation, into which each block is copied so that its bytes and their
// block_slack end where the allocation ends, and the address sanitizer sees
// any read past that room. Outside a push the room holds slack_fill over
// and over, which `fill` keeps a copy of.
struct block_room {
    std::size_t largest;
    std::unique_ptr<unsigned char[]> bytes;
    std::unique_ptr<unsigned char[]> fill;

    explicit block_room(std::size_t largest_)
        : largest(largest_), bytes(new unsigned char[largest_ + block_slack]), fill(new unsigned char[largest_ + block_slack])
    {
        for (std::size_t i = 0; i < largest + block_slack; i++)
            fill[i] = static_cast<unsigned char>(slack_fill[i % (sizeof slack_fill - 1)]);
        std::memcpy(bytes.get(), fill.get(), largest + block_slack);
    }
};

// Pushes the size bytes at from (at most room.largest) into c as one block,
// and fills the block and its slack with slack_fill again once the
// converter has returned.
inline bool push_block(converter& c, block_room& room, const char* from, std::size_t size)
{
    const std::size_t at = room.largest - size;
    unsigned char* block = room.bytes.get() + at;
    std::memcpy(block, from, size);
    const bool writing = convert_block(c, block, size);
    std::memcpy(block, room.fill.get() + at, size + block_slack);
    return writing;
}

// Converts input in layout l into a file that takes at most write_limit
// bytes. The input goes in blocks that end at each offset of cuts (in
// increasing order) and, after the last cut, in blocks of l.block_size.
// Once read_fail_at bytes have been pushed, the reading fails: when input
// has more, the conversion ends with convert_end(c, true). After a write
// has failed nothing more is pushed, as the program does.
inline memory_conversion convert_in_memory(const layout& l, const std::string& input, std::size_t write_limit,
                                           std::size_t read_fail_at, const std::vector<std::size_t>& cuts = {})
{
    memory_file file{std::string(), write_limit, false, {}};
    sink_faults faults;
    transcript_sink echo{std::string(), &faults};
    plain_window_sink plain{&file, l.window_size, &faults};
    // The windows, each with a transcript buffer: one for the plain sink,
    // two for the one that writes behind.
    std::unique_ptr<unsigned char[]> windows[2];
    std::unique_ptr<unsigned char[]> echo_bufs[2];
    for (int i = 0; i < (l.sink == sink_kind::deferred ? 2 : 1); i++) {
        windows[i].reset(new unsigned char[l.window_size + window_slack]);
        std::memset(windows[i].get(), '?', l.window_size + window_slack);
        echo_bufs[i].reset(new unsigned char[l.window_size + window_slack]);
    }
    deferred_window_sink deferred{&file, l.window_size, &faults, windows[1].get(), nullptr, 0};
    window_sink out = l.sink == sink_kind::plain ? window_sink{plain_take, &plain} : window_sink{deferred_take, &deferred};
    std::unique_ptr<window_record[]> records(new window_record[l.record_count]);
    converter c;
    convert_init(c, out, byte_sink{transcript_write, &echo},
                 convert_buffers{{windows[0].get(), windows[1].get()}, l.window_size,
                                 {echo_bufs[0].get(), echo_bufs[1].get()}, records.get(), l.record_count},
                 l.scanner);

    // Where each block ends: at each cut, then every l.block_size bytes, and
    // never past where the reading fails.
    const std::size_t readable = std::min(read_fail_at, input.size());
    std::vector<std::size_t> ends;
    ends.reserve(cuts.size() + readable / l.block_size + 1);
    for (std::size_t pos = 0, next_cut = 0; pos < readable;) {
        while (next_cut < cuts.size() && cuts[next_cut] <= pos)
            next_cut++;
        pos = std::min(next_cut < cuts.size() ? cuts[next_cut] : pos + l.block_size, readable);
        ends.push_back(pos);
    }
    std::size_t largest = 0;
    for (std::size_t i = 0; i < ends.size(); i++)
        largest = std::max(largest, ends[i] - (i > 0 ? ends[i - 1] : 0));
    block_room room(largest);

    bool writing = true;
    for (std::size_t i = 0; i < ends.size() && writing; i++) {
        const std::size_t from = i > 0 ? ends[i - 1] : 0;
        writing = push_block(c, room, input.data() + from, ends[i] - from);
        if (writing && file.refused)
            note_fault(faults, "convert_block returned true after a write had failed");
    }
    memory_conversion r;
    r.result = convert_end(c, writing && readable < input.size());
    if (deferred.held != nullptr)
        note_fault(faults, "the sink still held a window after convert_end");
    r.lf = convert_text_lf(c);
    r.fault = faults.first;
    r.windows = file.writes;
    r.file = std::move(file.data);
    r.transcript = std::move(echo.data);
    return r;
}

} // namespace qstcvt_test

#endif
