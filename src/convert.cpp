// Setting a conversion up and running it: the header, the lines, the final
// line end, and the last window written.
#include "convert.h"

#include "convert_state.h"
#include "scan.h"

#include <new>

using namespace convert_core;

namespace convert_core {

converter_state& state_of(converter& c)
{
    return *std::launder(reinterpret_cast<converter_state*>(c.storage));
}

const converter_state& state_of(const converter& c)
{
    return *std::launder(reinterpret_cast<const converter_state*>(c.storage));
}

} // namespace convert_core

scanner_kind default_scanner()
{
    return vector_scanner_built() ? scanner_kind::vector : scanner_kind::scalar;
}

void convert_init(converter& conversion, byte_source in, byte_sink out, byte_sink echo, const convert_buffers& buffers)
{
    converter_state& c = *::new (static_cast<void*>(conversion.storage)) converter_state{};
    c.in_stream = in;
    c.out_stream = out;
    c.echo_stream = echo;
    c.scanner = default_scanner();
    c.lines = first_line_state;
    c.in = buffers.in;
    c.in_next = buffers.in2;
    c.in_size = buffers.in_size;
    c.window_size = buffers.window_size;
    c.window_count = buffers.window2 != nullptr && buffers.echo2 != nullptr ? 2 : 1;
    std::size_t share = buffers.record_count / static_cast<std::size_t>(c.window_count);
    for (int i = 0; i < c.window_count; i++) {
        convert_window& w = c.windows[i];
        w.bytes = i == 0 ? buffers.window : buffers.window2;
        w.echo = i == 0 ? buffers.echo : buffers.echo2;
        w.records = buffers.records + share * static_cast<std::size_t>(i);
        w.record_limit = share;
    }
}

void convert_use_scanner(converter& conversion, scanner_kind kind)
{
    state_of(conversion).scanner = vector_scanner_built() ? kind : scanner_kind::scalar;
}

void convert_use_background(converter& conversion, background_sink background)
{
    converter_state& c = state_of(conversion);
    c.background = background;
    c.has_background = c.window_count == 2;
}

void convert_use_read_ahead(converter& conversion, background_source source)
{
    converter_state& c = state_of(conversion);
    c.read_ahead = source;
    c.has_read_ahead = c.in_next != nullptr;
}

convert_result convert_file(converter& conversion)
{
    converter_state& c = state_of(conversion);
    convert_result result = put_fixed(c, piece_kind::header) ? convert_lines(c) : convert_result::write_failed;
    if (result == convert_result::done && !put_fixed(c, piece_kind::final_end))
        result = convert_result::write_failed;
    if (result != convert_result::write_failed && !flush(c, false))
        result = convert_result::write_failed;
    // A read ahead is left under way only when a write failed; it must end
    // before its block is given back. Every way out of flush has finished
    // the background write, if there was one.
    end_read_ahead(c);
    return result;
}

bool convert_no_cr_but_text_lf(const converter& conversion)
{
    return state_of(conversion).one_line_with_lf;
}
