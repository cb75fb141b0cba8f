// What a printed line shows against the texts it was made from: an F column's digits, its
// field as printed, and whether it shows its value's text rounded to its decimals. Shared by the
// judgements of a converted event (event_judgement.cpp, event_texts.cpp).
#pragma once

#include "decimal.hpp"
#include "output_format.hpp"
#include "plain_record.hpp"
#include "record_grammar.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace catconv::printed {

// The whole part of an F field as printed in text[0, n), n its digits before the point: blanks,
// a sign, digits.
inline int printed_whole(const char* text, std::size_t n) noexcept {
    int v = 0;
    bool negative = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (text[k] == '-') negative = true;
        if (text[k] >= '0' && text[k] <= '9') v = v * 10 + (text[k] - '0');
    }
    return negative ? -v : v;
}

constexpr std::size_t whole_width(std::size_t c) {
    const edit_descriptor& d = output_layout[c];
    return static_cast<std::size_t>(d.width - d.decimals - 1);
}

// The field of column c as printed, without its leading blanks.
inline std::string shown(const char* text, std::size_t c) {
    const char* field = text + column_offsets[c];
    auto width = static_cast<std::size_t>(output_layout[c].width);
    while (width > 0 && *field == ' ') {
        ++field;
        --width;
    }
    return {field, width};
}

// The shortest text that reads back as the float.
inline std::string float_text(float v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return {text, static_cast<std::size_t>(r.ptr - text)};
}

// What an F column prints: its digits as one number in units of its last decimal, and whether
// it shows a minus; false for asterisks and inf. Blanks come before the number only.
inline bool printed_units(const char* text, std::size_t c, std::uint64_t& units, bool& negative) noexcept {
    const char* const field = text + column_offsets[c];
    const auto width = static_cast<std::size_t>(output_layout[c].width);
    if (field[0] == '*' || field[width - 1] == 'f') return false;
    units = 0;
    negative = false;
    for (std::size_t k = 0; k < width; ++k) {
        if (field[k] == '-') negative = true;
        if (field[k] >= '0' && field[k] <= '9') units = units * 10 + static_cast<unsigned>(field[k] - '0');
    }
    return true;
}

// Whether an F column shows what the value's text says, rounded to the column's decimals: with
// halves up or halves to even, either (`scaled` is the text's exact reading in units of the last
// decimal). A zero shows with either sign.
inline bool shows_its_text(const decimal_facts& scaled, const char* text, std::size_t c) noexcept {
    std::uint64_t units = 0;
    bool negative = false;
    if (!printed_units(text, c, units, negative)) return true;  // told as asterisks or inf
    if (scaled.whole >= decimal_facts::whole_limit) return false;
    using part = decimal_facts::fraction_part;
    const std::uint64_t half_up = scaled.whole + (scaled.fraction >= part::half ? 1 : 0);
    const std::uint64_t half_even =
        scaled.whole +
        (scaled.fraction == part::above_half || (scaled.fraction == part::half && scaled.whole % 2 == 1) ? 1 : 0);
    return (units == half_up || units == half_even) && (units == 0 || negative == scaled.negative);
}

// A plain value of at most d decimals and 7 - d digits before the point prints as its text in
// an F column of d decimals: below 10^(7-d), half a float's unit in the last place is below half
// a unit of the d-th decimal (10^3 < 2^10 and 2^-14 < 10^-4; 10^5 < 2^17 and 2^-7 < 10^-2),
// whatever the double rounding adds.
inline bool plain_value_shows_its_text(const plain_line& line, int f, int decimals) noexcept {
    const int length = line.length[f];
    const int point = line.point[f];
    const int fraction_digits = point < length ? length - point - 1 : 0;
    return fraction_digits <= decimals && point <= 7 - decimals;
}

// Each field's bound of plain_value_shows_its_text: the decimals and the digits before the point
// of its F column; no bound for the fields of the I columns.
struct plain_bounds {
    std::array<std::uint8_t, 16> decimals{}, whole{};
};
inline constexpr plain_bounds plain_value_bounds = [] {
    plain_bounds b;
    b.decimals.fill(0xFF);
    b.whole.fill(0xFF);
    for (std::size_t c = 0; c < line_items; ++c) {
        if (output_layout[c].kind != edit_kind::fixed) continue;
        const auto f = static_cast<std::size_t>(output_sources[c].value);
        b.decimals[f] = static_cast<std::uint8_t>(output_layout[c].decimals);
        b.whole[f] = static_cast<std::uint8_t>(7 - output_layout[c].decimals);
    }
    return b;
}();

// plain_value_shows_its_text for all the F columns' values of a line at once.
inline bool plain_values_show_their_texts(const plain_line& line) noexcept {
#if defined(__SSE2__)
    std::uint8_t length[16] = {}, point[16] = {};
    std::memcpy(length, line.length, record_values);
    std::memcpy(point, line.point, record_values);
    const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i at = load(point);
    // Digits after the point: length - point - 1, or none without a point.
    const __m128i fraction = _mm_subs_epu8(load(length), _mm_add_epi8(at, _mm_set1_epi8(1)));
    const __m128i most_decimals = load(plain_value_bounds.decimals.data());
    const __m128i most_whole = load(plain_value_bounds.whole.data());
    const __m128i within = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(fraction, most_decimals), fraction),
                                         _mm_cmpeq_epi8(_mm_min_epu8(at, most_whole), at));
    return (_mm_movemask_epi8(within) & all_fields) == all_fields;
#else
    for (std::size_t c = column::second; c < line_items; ++c) {
        if (!plain_value_shows_its_text(line, output_sources[c].value, output_layout[c].decimals)) return false;
    }
    return true;
#endif
}

// The text of a plain line's value f, its sign included.
inline std::string_view plain_value_text(const plain_line& line, int f) noexcept {
    const std::size_t from = line.from[f];
    const std::size_t sign = from > 0 && is_sign(line.text[from - 1]) ? 1 : 0;
    return {line.text + from - sign, line.length[f] + sign};
}

}  // namespace catconv::printed
