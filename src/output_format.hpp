// The output line: its format text and the column layout derived from it.
#pragma once

#include "record.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace catconv {

/// The format of every output line. Diagnostics print this same text.
inline constexpr std::string_view output_format_text = "(I4,4I3,F6.2,F9.4,F10.4,F7.2,F6.2)";

enum class edit_kind : char { integer = 'I', fixed = 'F' };

/// One edit descriptor: Iw (decimals 0) or Fw.d.
struct edit_descriptor {
    edit_kind kind;
    int width;
    int decimals;
};

inline constexpr std::size_t line_items = 10;
using line_layout = std::array<edit_descriptor, line_items>;

namespace detail {

constexpr int parse_count(std::string_view text, std::size_t& i) {
    int n = 0;
    bool any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        n = n * 10 + (text[i] - '0');
        ++i;
        any = true;
    }
    if (!any) throw std::logic_error("format: number expected");
    return n;
}

}  // namespace detail

/// Parses a format text of the form "(" item {"," item} ")", item = [repeat] ("I" w | "F" w "." d),
/// into exactly line_items descriptors. Anything else is a compile-time error when used in a
/// constant expression.
constexpr line_layout parse_layout(std::string_view text) {
    line_layout layout{};
    std::size_t n = 0;
    std::size_t i = 0;
    if (text.empty() || text[i++] != '(') throw std::logic_error("format: '(' expected");
    for (;;) {
        int repeat = 1;
        if (i < text.size() && text[i] >= '0' && text[i] <= '9') repeat = detail::parse_count(text, i);
        if (i >= text.size()) throw std::logic_error("format: edit descriptor expected");
        const char letter = text[i++];
        edit_descriptor d{};
        if (letter == 'I') {
            d = {edit_kind::integer, detail::parse_count(text, i), 0};
        } else if (letter == 'F') {
            const int w = detail::parse_count(text, i);
            if (i >= text.size() || text[i++] != '.') throw std::logic_error("format: '.' expected");
            d = {edit_kind::fixed, w, detail::parse_count(text, i)};
        } else {
            throw std::logic_error("format: only I and F are known");
        }
        for (int r = 0; r < repeat; ++r) {
            if (n == layout.size()) throw std::logic_error("format: too many items");
            layout[n++] = d;
        }
        if (i >= text.size()) throw std::logic_error("format: ')' expected");
        const char c = text[i++];
        if (c == ')') break;
        if (c != ',') throw std::logic_error("format: ',' expected");
    }
    if (i != text.size() || n != layout.size()) throw std::logic_error("format: wrong item count");
    return layout;
}

constexpr int layout_width(const line_layout& layout) {
    int w = 0;
    for (const auto& d : layout) w += d.width;
    return w;
}

/// The columns of the output line, in output order: year, imonth, iday, ihour, iminute (I),
/// then second, latitude, longitude, depth, magnitude (F).
inline constexpr line_layout output_layout = parse_layout(output_format_text);

/// Characters of a line before its line feed, and the bytes of a whole output record.
inline constexpr int output_line_width = layout_width(output_layout);
inline constexpr std::size_t output_record_size = static_cast<std::size_t>(output_line_width) + 1;

static_assert(output_line_width == 54);

/// Bytes past an output record that the line editors may write (wide stores; their content is
/// unspecified): every buffer a record is edited into has them.
inline constexpr std::size_t output_record_slack = 16;

/// How an output column is made from its field: the integers are derived from the fields.
enum class column_rule : unsigned char {
    f_edited,   ///< Fw.d of the value (F editing: a fixed number of decimals)
    truncated,  ///< Iw of the value cut toward zero (the year)
    rounded,    ///< Iw of the value rounded half away from zero (month, day, hour, minute)
};

/// Each output column: the read position of the field it shows (record.hpp's read_order) and
/// how it is made. The same order and derivation as format_record and derive.
struct column_source {
    int value;
    column_rule rule;
};
inline constexpr column_source output_sources[line_items] = {
    {field::decimal_year, column_rule::truncated},  // year
    {field::month, column_rule::rounded},           // imonth
    {field::day, column_rule::rounded},             // iday
    {field::hour, column_rule::rounded},            // ihour
    {field::minute, column_rule::rounded},          // iminute
    {field::second, column_rule::f_edited},
    {field::latitude, column_rule::f_edited},
    {field::longitude, column_rule::f_edited},
    {field::depth, column_rule::f_edited},
    {field::magnitude, column_rule::f_edited},
};

/// The output columns by name, in output order, and where each starts in the line (the last
/// entry: the line's width).
namespace column {
inline constexpr std::size_t year = 0, imonth = 1, iday = 2, ihour = 3, iminute = 4, second = 5, latitude = 6,
                             longitude = 7, depth = 8, magnitude = 9;
}  // namespace column
static_assert(output_sources[column::year].value == field::decimal_year &&
              output_sources[column::imonth].value == field::month &&
              output_sources[column::iday].value == field::day && output_sources[column::ihour].value == field::hour &&
              output_sources[column::iminute].value == field::minute &&
              output_sources[column::second].value == field::second &&
              output_sources[column::latitude].value == field::latitude &&
              output_sources[column::longitude].value == field::longitude &&
              output_sources[column::depth].value == field::depth &&
              output_sources[column::magnitude].value == field::magnitude);
inline constexpr std::array<std::size_t, line_items + 1> column_offsets = [] {
    std::array<std::size_t, line_items + 1> at{};
    for (std::size_t c = 0; c < line_items; ++c) at[c + 1] = at[c] + static_cast<std::size_t>(output_layout[c].width);
    return at;
}();

}  // namespace catconv
