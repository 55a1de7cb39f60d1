// The converter's input: the block it converts, refilled behind the part
// still to be converted, and once a block has come in full, the next block
// read ahead into a second one while the current one is converted.
#include "convert_state.h"

#include <cstring>

namespace convert_core {

namespace {

// Reads more input after in[in_len), until the block is full, the input
// ends or a read fails. Returns false when nothing more came in.
bool read_more(converter_state& c)
{
    std::size_t before = c.in_len;
    while (!c.in_ended && c.in_len < c.in_size) {
        std::ptrdiff_t n = c.in_stream.read(c.in_stream.handle, c.in + c.in_len, c.in_size - c.in_len);
        if (n <= 0) {
            c.in_ended = true;
            c.in_failed = n < 0;
            break;
        }
        c.in_len += static_cast<std::size_t>(n);
    }
    return c.in_len > before;
}

// Starts reading the next block ahead into in_next.
void start_read_ahead(converter_state& c)
{
    c.read_ahead.start(c.read_ahead.handle, c.in_next, c.in_size);
}

// Waits for the read ahead into in_next, which is under way for as long as
// the input has not ended, and makes in_next the block to convert; then
// starts reading ahead into the block just used up. Only for a block
// converted to its end. Returns false when nothing more came in.
bool next_block(converter_state& c)
{
    if (c.in_ended)
        return false;
    const std::ptrdiff_t n = c.read_ahead.finish(c.read_ahead.handle);
    if (n <= 0) {
        c.in_ended = true;
        c.in_failed = n < 0;
        return false;
    }
    unsigned char* used = c.in;
    c.in = c.in_next;
    c.in_next = used;
    c.in_pos = 0;
    c.in_len = static_cast<std::size_t>(n);
    start_read_ahead(c);
    return true;
}

} // namespace

bool may_refill(const converter_state& c)
{
    if (c.in_ended)
        return false;
    if (c.reading_ahead)
        return c.in_pos == c.in_len;
    return c.in_pos > 0 || c.in_len < c.in_size;
}

bool refill(converter_state& c)
{
    // A background write that has failed by then stops the reading, so that
    // the failure ends the conversion without waiting for more input.
    if (!collect_ended_write(c))
        return false;
    if (c.reading_ahead)
        return next_block(c);
    if (c.in_pos > 0) {
        std::memmove(c.in, c.in + c.in_pos, c.in_len - c.in_pos);
        c.in_len -= c.in_pos;
        c.in_pos = 0;
    }
    const bool more = read_more(c);
    if (more && c.has_read_ahead && c.in_len == c.in_size) {
        start_read_ahead(c);
        c.reading_ahead = true;
    }
    return more;
}

void end_read_ahead(converter_state& c)
{
    if (c.reading_ahead && !c.in_ended) {
        c.read_ahead.finish(c.read_ahead.handle);
        c.in_ended = true;
    }
}

} // namespace convert_core
