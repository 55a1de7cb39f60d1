// The converter's input: the block it converts, refilled behind the part
// still to be converted.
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

} // namespace

bool may_refill(const converter_state& c)
{
    return !c.in_ended && (c.in_pos > 0 || c.in_len < c.in_size);
}

bool refill(converter_state& c)
{
    // A background write that has failed by then stops the reading, so that
    // the failure ends the conversion without waiting for more input.
    if (!collect_ended_write(c))
        return false;
    if (c.in_pos > 0) {
        std::memmove(c.in, c.in + c.in_pos, c.in_len - c.in_pos);
        c.in_len -= c.in_pos;
        c.in_pos = 0;
    }
    return read_more(c);
}

} // namespace convert_core
