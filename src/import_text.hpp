// catconv-import: the decimal texts of a catalogue, checked and moved as texts. A value is never
// parsed to binary and printed back: what the source says is what fort.10 gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace catconv::import {

/// `s` without the blanks, tabs, carriage returns and line feeds around it.
inline std::string_view trim(std::string_view s) noexcept {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

/// Whether two names are the same, ASCII letters compared without case.
bool same_name(std::string_view a, std::string_view b) noexcept;

/// Whether `s` is a decimal number that catconv reads as written: an optional sign, digits with
/// at most one point (a digit on one side at least), an optional exponent `e`/`E`, a sign and at
/// most four digits. Nothing else: no blanks, no `nan`, no Fortran exponent forms.
bool is_number_text(std::string_view s) noexcept;

/// is_number_text for the common shape, an optional sign and digits with at most one point, in
/// line; the others the full way.
inline bool is_number_text_inline(std::string_view s) noexcept {
    std::size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        if (static_cast<unsigned>(s[i] - '0') <= 9U) {
            digits = true;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            return is_number_text(s);
        }
    }
    return digits;
}

/// The value of an integer text: an optional sign, at most nine digits, and optionally a point
/// followed by zeros only ("7", "07", "-3", "7.0"). Empty when `s` is anything else.
std::optional<int> whole_number(std::string_view s) noexcept;

/// Writes the number `s` (an is_number_text) times 10^places into `out`, as a plain decimal
/// without exponent and with the digits it has: "10500" moved -3 places is "10.500". False, `out`
/// unspecified, when `s` is no number or the point would move beyond 60 places.
bool shift_point(std::string_view s, int places, std::string& out);

/// The non-negative number `s` in hundredths, rounded half up in decimal ("59.995" gives 6000).
/// Empty when `s` is no number, negative or not below 10^7.
std::optional<long> hundredths(std::string_view s);

/// The whole part of the number `s`, cut toward zero, as an integer ("2016.99" gives 2016).
/// Empty when `s` is no number or the whole part has more than nine digits.
std::optional<int> whole_part(std::string_view s);

}  // namespace catconv::import
