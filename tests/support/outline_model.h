// A second, deliberately plain account of what converting an outline gives:
// the input is split into lines at CR and each line is looked at whole, where
// the converter itself streams bytes through buffers. The fuzz target and the
// end-to-end fault tests check the converter and the program against it.
#ifndef QSTCVT_FUZZ_OUTLINE_MODEL_H
#define QSTCVT_FUZZ_OUTLINE_MODEL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace outline_model {

// One piece of the converted file: a whole piece (the header, a line end, a
// heading directive, the final line end) shows in the transcript only once
// every one of its file bytes has been written; a text piece is a line's
// text, which the file and the transcript both get byte by byte.
struct piece {
    std::size_t file_size;
    std::size_t transcript_size;
    bool whole;
};

// A whole conversion: the converted file, the transcript, and the pieces
// that both are made of, in order.
struct conversion {
    std::string file;
    std::string transcript;
    std::vector<piece> pieces;
};

// Appends a piece to c.
inline void add(conversion& c, std::string_view file, std::string_view shown, bool whole)
{
    c.file += file;
    c.transcript += shown;
    c.pieces.push_back({file.size(), shown.size(), whole});
}

// Converts input.
inline conversion convert(std::string_view input)
{
    conversion c;
    add(c, ".Head 0 ", ".Head 0", true);
    bool line_started = false;
    bool prev_heading = true;
    std::size_t pos = 0;
    const std::size_t size = input.size();
    for (;;) {
        // LFs where a line would begin belong to no line. When they run up
        // to the end of the input, the line still open is ended by the
        // final line end alone, and the transcript breaks no line.
        std::size_t first = input.find_first_not_of('\n', pos);
        if (first == std::string_view::npos)
            first = size;
        bool skipped = first > pos;
        pos = first;
        if (pos == size && skipped)
            break;

        std::size_t cr = input.find('\r', pos);
        std::size_t end = cr == std::string_view::npos ? size : cr;
        std::size_t spaces = input.find_first_not_of(' ', pos);
        spaces = (spaces == std::string_view::npos || spaces > end ? end : spaces) - pos;

        // The earlier line ends where a new one (or the end of the input)
        // begins; only a plain line after a plain line other than the
        // first gets the TAB, and the end of the input counts as plain.
        if (!line_started)
            add(c, "", "\n", true);
        else if (spaces == 0 && !prev_heading)
            add(c, "\t\r\n", "\n", true);
        else
            add(c, "\r\n", "\n", true);
        if (pos == size)
            break;

        if (spaces > 0) {
            std::string directive = ".HEAD " + std::to_string(spaces) + " ";
            add(c, directive, directive, true);
            prev_heading = true;
        } else if (line_started) {
            prev_heading = false;
        }
        line_started = true;
        std::string_view text = input.substr(pos + spaces, end - pos - spaces);
        if (!text.empty())
            add(c, text, text, false);
        if (cr == std::string_view::npos)
            break;
        pos = cr + 1;
    }
    add(c, "\r\n", "", true);
    return c;
}

// How much of c's transcript shows when the converted file takes only its
// first `written` bytes: every piece those bytes hold whole, and the text
// bytes among them.
inline std::size_t transcript_size_at(const conversion& c, std::size_t written)
{
    std::size_t file_at = 0;
    std::size_t shown = 0;
    for (const piece& p : c.pieces) {
        std::size_t room = written - file_at;
        if (p.whole) {
            if (room < p.file_size)
                break;
            file_at += p.file_size;
            shown += p.transcript_size;
            continue;
        }
        if (room < p.file_size)
            return shown + room;
        file_at += p.file_size;
        shown += p.transcript_size;
    }
    return shown;
}

// What a conversion tells of LFs that pass through as line text.
enum class lf_note {
    none,     // no LF is line text
    one_line, // the input holds no CR, so it is one line, and an LF is in its text
    in_lines, // the input holds a CR, and an LF is in the text of some line
};

// Tells what input's LFs are: an LF is line text unless only LFs stand
// between it and the start of its line (the start of the input, or just
// after a CR).
inline lf_note lf_note_of(std::string_view input)
{
    bool lf_in_text = false;
    for (std::size_t pos = 0; pos <= input.size() && !lf_in_text;) {
        std::size_t cr = input.find('\r', pos);
        std::size_t end = cr == std::string_view::npos ? input.size() : cr;
        std::string_view line = input.substr(pos, end - pos);
        std::size_t first = line.find_first_not_of('\n');
        lf_in_text = first != std::string_view::npos && line.find('\n', first) != std::string_view::npos;
        pos = end + 1;
    }
    if (!lf_in_text)
        return lf_note::none;
    return input.find('\r') == std::string_view::npos ? lf_note::one_line : lf_note::in_lines;
}

} // namespace outline_model

#endif
