// Judging a converted event's values against their texts: the F columns that single precision
// moves from their texts' rounding, and the numbers read with a sign exponent and no letter.
#include "catalogue_check.hpp"
#include "printed_values.hpp"

#include <array>
#include <charconv>
#include <string>

namespace catconv {

using namespace printed;

namespace {

// The decimal text of `units` in units of the d-th decimal: 4600 with 2 decimals is 46.00.
std::string units_text(bool negative, std::uint64_t units, int decimals) {
    std::string digits = std::to_string(units);
    if (digits.size() <= static_cast<std::size_t>(decimals)) {
        digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
    return (negative && units != 0 ? "-" : "") + digits;
}

// A float with nine significant digits: enough to tell it from its neighbours' decimals.
std::string float_digits(float v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 9);
    return {text, static_cast<std::size_t>(r.ptr - text)};
}

// The output column of each field.
constexpr std::array<std::size_t, record_values> column_of = [] {
    std::array<std::size_t, record_values> c{};
    for (std::size_t k = 0; k < line_items; ++k) c[static_cast<std::size_t>(output_sources[k].value)] = k;
    return c;
}();

}  // namespace

// The F columns that single precision moves from their texts' rounding, and the values read
// with a sign exponent and no letter (two columns that touch: -116.5000-33.9000).
void catalogue_checker::judge_values_against_texts(const read_result& r, const record_place& at, const char* text) {
    const auto said = [&](int f) {
        const value_span span = span_of(r, f);
        const std::string_view t = text_at(span.at, span.length, at);
        return t.empty() || t.size() > 40 ? "(as stored " + float_text(fields_.*read_order[f]) + ")" : std::string(t);
    };
    for (std::size_t c = column::second; c < line_items; ++c) {
        const int f = output_sources[c].value;
        if ((r.stored >> f & 1U) == 0) continue;
        const int decimals = output_layout[c].decimals;
        decimal_facts scaled;
        if (r.pending != nullptr) {
            if (plain_value_shows_its_text(*r.pending, f, decimals)) continue;
            const std::string_view value = plain_value_text(*r.pending, f);
            scaled = read_value_facts(value.data(), value.size(), decimals);
        } else if ((values_.facts_known >> f & 1U) != 0) {
            scaled = values_.scaled[f];
        } else {
            continue;
        }
        if (shows_its_text(scaled, text, c)) continue;
        emit(
            finding_code::precision, [&] { return value_place(r, f); },
            [&] {
                const std::uint64_t half_up =
                    scaled.whole + (scaled.fraction >= decimal_facts::fraction_part::half ? 1 : 0);
                return std::string(field_names[f]) + " " + said(f) + " is stored as " +
                       float_digits(fields_.*read_order[f]) + " and prints as " + shown(text, c) + ", not " +
                       units_text(scaled.negative, half_up, decimals);
            },
            f);
    }
    const auto letterless =
        static_cast<std::uint16_t>(r.pending != nullptr ? 0 : values_.letterless_exponent & r.stored);
    for (int f = 0; f < record_values; ++f) {
        if ((letterless >> f & 1U) == 0) continue;
        emit(
            finding_code::sign_exponent, [&] { return value_place(r, f); },
            [&] {
                const std::size_t c = column_of[static_cast<std::size_t>(f)];
                return std::string(field_names[f]) + " " + said(f) +
                       " has an exponent with a sign and no letter: it is read as " +
                       float_digits(fields_.*read_order[f]) + " and prints as " + (c == column::year ? "year " : "") +
                       shown(text, c) + " (two columns that touch?)";
            },
            f);
    }
}

}  // namespace catconv
