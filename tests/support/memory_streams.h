// Memory streams for driving the converter in tests and in the fuzz target:
// input pushed in blocks cut where a layout or a list of cuts says, a file
// that fills up after a set number of bytes, written from one window at
// once or from two, each written only when its write is finished, and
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

// A window sink in memory. The plain one writes each window into the file
// as start hands it over; the one that writes behind keeps it and writes it
// only when finish is called, so that a converter that touched a window
// between the two calls would show that in the file. Misuses of the
// interface are noted in its faults.
struct memory_window_sink {
    memory_file* file;
    std::size_t window_size;
    bool behind;
    sink_faults* faults;
    // The window whose write has started and not finished, and its size;
    // nullptr when there is none.
    unsigned char* started;
    std::size_t started_size;
    // How many bytes of that window reached the file, for the plain sink.
    std::size_t reached;
};

// The start of memory_window_sink, whose handle it is.
inline void memory_start(void* handle, unsigned char* window, std::size_t size)
{
    memory_window_sink& s = *static_cast<memory_window_sink*>(handle);
    if (s.started != nullptr)
        note_fault(*s.faults, "a write was started before the one before it had finished");
    if (s.file->refused)
        note_fault(*s.faults, "a write was started after one had fallen short");
    if (size == 0 || size > s.window_size)
        note_fault(*s.faults, "a window was handed over empty or larger than the window size");
    s.started = window;
    s.started_size = size;
    if (!s.behind)
        s.reached = file_write(*s.file, window, size);
}

// The finish of memory_window_sink, whose handle it is.
inline std::size_t memory_finish(void* handle)
{
    memory_window_sink& s = *static_cast<memory_window_sink*>(handle);
    if (s.started == nullptr) {
        note_fault(*s.faults, "a write was finished that had not been started");
        return 0;
    }
    if (s.behind)
        s.reached = file_write(*s.file, s.started, s.started_size);
    s.started = nullptr;
    return s.reached;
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
enum class sink_kind { plain, behind };

// The sizes a conversion runs with, its window sink and its scanner. A
// sink that writes behind gets two windows, the plain one one.
struct layout {
    const char* name;
    // The most bytes one block pushes.
    std::size_t block_size;
    std::size_t window_size;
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
    transcript_sink transcript{std::string(), &faults};
    memory_window_sink sink{&file, l.window_size, l.sink == sink_kind::behind, &faults, nullptr, 0, 0};
    // The windows, each with its transcript buffer and records.
    const int window_count = l.sink == sink_kind::behind ? 2 : 1;
    std::unique_ptr<unsigned char[]> files[2];
    std::unique_ptr<unsigned char[]> transcripts[2];
    std::unique_ptr<window_record[]> records[2];
    window_buffers buffers[2];
    for (int i = 0; i < window_count; i++) {
        files[i].reset(new unsigned char[l.window_size + window_slack]);
        std::memset(files[i].get(), '?', l.window_size + window_slack);
        transcripts[i].reset(new unsigned char[l.window_size + window_slack]);
        records[i].reset(new window_record[window_records(l.window_size)]);
        buffers[i] = window_buffers{files[i].get(), transcripts[i].get(), records[i].get()};
    }
    converter c;
    convert_init(c, window_sink{memory_start, memory_finish, &sink}, byte_sink{transcript_write, &transcript},
                 l.window_size, buffers, window_count, l.scanner);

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
    if (sink.started != nullptr)
        note_fault(faults, "a write was still unfinished after convert_end");
    r.lf = convert_text_lf(c);
    r.fault = faults.first;
    r.windows = file.writes;
    r.file = std::move(file.data);
    r.transcript = std::move(transcript.data);
    return r;
}

} // namespace qstcvt_test

#endif
