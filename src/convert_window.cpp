// The windows of converted bytes and their transcript: pieces and text go
// into the window being filled, a full window is written (in the background
// where the caller can), and its transcript follows once the write is done,
// all of it, or after a short write the part that the written bytes stand
// for (echo_size_at).
#include "convert_state.h"

#include <cstring>

namespace convert_core {

namespace {

// Returns how much of w's transcript the window's bytes before `stop` stand
// for: the text among them, and every piece they hold whole, but for a run
// of line ends, of which each line end written whole counts.
std::size_t echo_size_at(const convert_window& w, std::size_t stop)
{
    std::size_t read_at = 0;
    std::size_t echo_at = 0;
    for (std::size_t i = 0; i < w.record_count; i++) {
        const record_fields f = unpack(w.records[i].shape);
        const std::size_t end = w.records[i].end;
        const std::size_t start = end - piece_size(f);
        if (start > read_at) {
            if (stop < start)
                return echo_at + (stop - read_at);
            echo_at += start - read_at;
        }
        if (f.piece == piece_kind::line) {
            const std::size_t end_size = line_end_size(f.end);
            if (start + end_size * f.count > stop)
                return echo_at + (stop - start) / end_size;
            echo_at += f.count;
            if (end > stop)
                return echo_at;
            echo_at += f.directive_size;
        } else {
            if (end > stop)
                return echo_at;
            echo_at += piece_echo_size(f);
        }
        read_at = end;
    }
    return echo_at + (stop > read_at ? stop - read_at : 0);
}

// Echoes the first n bytes of w's transcript.
void echo_window(converter_state& c, const convert_window& w, std::size_t n)
{
    if (n > 0)
        c.echo_stream.write(c.echo_stream.handle, w.echo_in_bytes ? w.bytes : w.echo, n);
}

// What of a window goes on to the next one when it is written up to `stop`:
// its bytes from `from` on, its records from `first` on (the first of them
// with the shape `first_shape`), and its transcript from `echo_from` on.
struct carry {
    std::size_t from;
    std::size_t first;
    std::uint32_t first_shape;
    std::size_t echo_from;
};

// Finds what goes on when w is written up to stop. A piece that began
// before stop goes along whole, but for the line ends of it that were
// written whole: its written bytes are kept before the next window's base so
// that it can be echoed there. Only pieces lie past stop, since text never
// runs past a window's end.
carry find_carry(const convert_window& w, std::size_t stop)
{
    carry k{stop, w.record_count, 0, w.echo_len};
    while (k.first > 0 && w.records[k.first - 1].end > stop)
        k.first--;
    if (k.first == w.record_count)
        return k;
    const window_record& r = w.records[k.first];
    record_fields f = unpack(r.shape);
    const std::size_t start = r.end - piece_size(f);
    k.first_shape = r.shape;
    const std::size_t end_size = line_end_size(f.end);
    if (start < stop) {
        k.from = start;
        if (f.piece == piece_kind::line && f.count > 0 && end_size > 0) {
            std::size_t done = (stop - start) / end_size;
            if (done > f.count)
                done = f.count;
            k.from = start + done * end_size;
            f.count -= static_cast<std::uint32_t>(done);
            k.first_shape = pack(f);
        }
    }
    for (std::size_t i = k.first; i < w.record_count; i++)
        k.echo_from -= piece_echo_size(unpack(i == k.first ? k.first_shape : w.records[i].shape));
    return k;
}

// Moves what goes on from w into the window `to`, which may be w itself
// once w's transcript has been echoed, so that `to` begins with it.
void move_carry(convert_window& w, const carry& k, std::size_t stop, convert_window& to)
{
    const std::size_t moved = w.len - k.from;
    const std::size_t echo_moved = w.echo_len - k.echo_from;
    std::memmove(to.bytes, w.bytes + k.from, moved);
    std::memmove(to.echo, w.echo + k.echo_from, echo_moved);
    std::size_t n = 0;
    for (std::size_t i = k.first; i < w.record_count; i++) {
        to.records[n].end = static_cast<std::uint32_t>(w.records[i].end - k.from);
        to.records[n].shape = i == k.first ? k.first_shape : w.records[i].shape;
        n++;
    }
    to.record_count = n;
    to.len = moved;
    to.echo_len = echo_moved;
    to.echo_in_bytes = false;
    to.base = stop > k.from ? stop - k.from : 0;
}

// Whether a run of n text bytes is long enough to go to the file straight
// from the input block: a quarter of a block or more, which the reads of a
// long line from a pipe give too, and never none at all, since no sink is
// given a write of no bytes. The text of a line that long is then copied no
// more often than a plain copy of the file would copy it, and the windows
// stay untouched.
inline bool writes_in_place(const converter_state& c, std::size_t n)
{
    return n > 0 && n >= c.in_size / 4;
}

// Writes n bytes of text from where they lie, once everything before them
// has been written and echoed, and echoes as much of it as was written.
// Returns false when a write failed.
bool write_text_in_place(converter_state& c, const unsigned char* text, std::size_t n)
{
    if (!flush(c, false))
        return false;
    const std::size_t written = c.out_stream.write(c.out_stream.handle, text, n);
    if (written > 0)
        c.echo_stream.write(c.echo_stream.handle, text, written);
    if (written != n) {
        c.out_failed = true;
        return false;
    }
    return true;
}

// Waits for the background write of w, which is under way, and echoes the
// transcript of what it wrote. Returns false, with out_failed set, when it
// did not take every byte.
bool finish_write(converter_state& c, convert_window& w)
{
    const std::size_t written = c.background.finish(c.background.handle);
    w.in_flight = false;
    if (written != w.write_size) {
        echo_window(c, w, echo_size_at(w, w.base + written));
        c.out_failed = true;
        return false;
    }
    echo_window(c, w, w.write_echo_size);
    return true;
}

} // namespace

bool flush(converter_state& c, bool full)
{
    if (c.out_failed)
        return false;
    convert_window& w = filling(c);
    const std::size_t stop = full ? window_limit(c, w) : w.len;
    const std::size_t size = stop - w.base;
    convert_window& other = c.windows[1 - c.filling];
    if (other.in_flight && !finish_write(c, other))
        return false;
    const carry k = find_carry(w, stop);
    // A window of text alone carries nothing on, and echoes what it writes.
    const std::size_t echo_size = w.echo_in_bytes ? stop : k.echo_from;
    if (full && c.has_background) {
        move_carry(w, k, stop, other);
        if (size > 0)
            c.background.start(c.background.handle, w.bytes + w.base, size);
        w.in_flight = true;
        w.write_size = size;
        w.write_echo_size = echo_size;
        c.filling = 1 - c.filling;
        return true;
    }
    std::size_t written = size > 0 ? c.out_stream.write(c.out_stream.handle, w.bytes + w.base, size) : 0;
    if (written != size) {
        echo_window(c, w, echo_size_at(w, w.base + written));
        c.out_failed = true;
        return false;
    }
    echo_window(c, w, echo_size);
    move_carry(w, k, stop, w);
    return true;
}

bool collect_ended_write(converter_state& c)
{
    if (c.out_failed)
        return false;
    convert_window& other = c.windows[1 - c.filling];
    if (!other.in_flight || !c.background.ended(c.background.handle))
        return true;
    return finish_write(c, other);
}

bool put_line_ends(converter_state& c, line_end kind, std::size_t count)
{
    const std::size_t end_size = line_end_size(kind);
    while (count > 0) {
        if (!make_room(c))
            return false;
        convert_window& w = filling(c);
        // Each line end that begins before the window's end goes into it.
        std::size_t n = count;
        if (end_size > 0) {
            const std::size_t room = window_limit(c, w) - w.len;
            n = (room + end_size - 1) / end_size;
            n = n < count ? n : count;
        }
        store_line_ends(w.bytes + w.len, kind, n);
        std::memset(w.echo + w.echo_len, transcript_line_break, n);
        w.len += n * end_size;
        w.echo_len += n;
        add_record(w, record_fields{piece_kind::line, kind, 0, static_cast<std::uint32_t>(n)});
        count -= n;
    }
    return true;
}

bool put_text(converter_state& c, const unsigned char* text, std::size_t n)
{
    if (writes_in_place(c, n))
        return write_text_in_place(c, text, n);
    while (n > 0) {
        convert_window& w = filling(c);
        const std::size_t limit = window_limit(c, w);
        if (w.len >= limit) {
            if (!flush(c, true))
                return false;
            continue;
        }
        std::size_t k = n < limit - w.len ? n : limit - w.len;
        std::memcpy(w.bytes + w.len, text, k);
        // Text that opens a window is its own transcript until a piece
        // follows it, which saves copying it for a window of text alone.
        if (w.len == 0 && w.record_count == 0)
            w.echo_in_bytes = true;
        if (!w.echo_in_bytes) {
            std::memcpy(w.echo + w.echo_len, text, k);
            w.echo_len += k;
        }
        w.len += k;
        text += k;
        n -= k;
    }
    return true;
}

bool put_fixed(converter_state& c, piece_kind piece)
{
    if (!make_room(c))
        return false;
    convert_window& w = filling(c);
    if (piece == piece_kind::header) {
        std::memcpy(w.bytes + w.len, header_bytes, header_size);
        std::memcpy(w.echo + w.echo_len, header_bytes, header_echo_size);
        w.len += header_size;
        w.echo_len += header_echo_size;
    } else {
        const line_end_bytes& end = line_end_of(final_line_end);
        std::memcpy(w.bytes + w.len, end.bytes, end.size);
        w.len += end.size;
    }
    add_record(w, record_fields{piece, line_end::none, 0, 0});
    return true;
}

} // namespace convert_core
