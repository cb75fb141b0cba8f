/*
 * Checks and converts decimal numbers as text, without floating point, so no digit is altered by
 * binary rounding. One splitter defines what a number is, and the conversions work on the digit
 * runs it finds, moving the point within the text where an exponent or a change of unit asks for
 * it. Names are compared here too, ignoring ASCII case.
 */
#include "import_text.hpp"

#include <cstddef>

namespace catconv::import {

namespace {

// A character below '0' wraps to a huge unsigned value, so one comparison covers both ends.
bool is_digit(char c) noexcept { return static_cast<unsigned>(c - '0') <= 9U; }

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The parts of a number text: sign, the digits before and after the point, the exponent.
struct number_parts {
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
    int exponent = 0;
};

// Accepts "5", "5.", ".5" and "+1e-3", and refuses ".", "1e" and surrounding spaces. The parts are
// views into s, and p must be freshly made, since parts that are absent are not reset.
bool split_number(std::string_view s, number_parts& p) noexcept {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) p.negative = s[i++] == '-';
    const std::size_t whole_begin = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    p.whole = s.substr(whole_begin, i - whole_begin);
    if (i < s.size() && s[i] == '.') {
        const std::size_t fraction_begin = ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
        p.fraction = s.substr(fraction_begin, i - fraction_begin);
    }
    if (p.whole.empty() && p.fraction.empty()) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative_exponent = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
        const std::size_t exponent_begin = i;
        // At most four exponent digits are read, which keeps the int small; a fifth is left over
        // and fails the final test.
        int exponent = 0;
        while (i < s.size() && is_digit(s[i]) && i - exponent_begin < 4) exponent = exponent * 10 + (s[i++] - '0');
        if (i == exponent_begin) return false;
        p.exponent = negative_exponent ? -exponent : exponent;
    }
    return i == s.size();
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_number_text(std::string_view s) noexcept {
    // The common shape first: digits with a point, an optional sign; anything else the full way.
    std::size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Only a text with an exponent can stop the loop early and still be a number, so the splitter
    // is needed just then.
    if (i == s.size()) return digits > 0;
    number_parts p;
    return split_number(s, p);
}

std::optional<int> whole_number(std::string_view s) noexcept {
    number_parts p;
    if (!split_number(s, p) || p.exponent != 0 || p.whole.empty() || p.whole.size() > 9) return std::nullopt;
    // Catches "5e0", whose exponent of zero passes the test above. "12.00" gives 12, while "12.5"
    // and "1e2" give nothing.
    if (s.find_first_of("eE") != std::string_view::npos) return std::nullopt;
    for (char c : p.fraction) {
        if (c != '0') return std::nullopt;
    }
    int value = 0;
    for (char c : p.whole) value = value * 10 + (c - '0');  // nine digits fit in 32 bits
    return p.negative ? -value : value;
}

// Multiplies by a power of ten by moving the point, keeping trailing zeros: "8000" by -3 gives
// "8.000", and "5" by -3 gives "0.005". On failure out is left as it was.
bool shift_point(std::string_view s, int places, std::string& out) {
    number_parts p;
    if (!split_number(s, p)) return false;
    // The point stands `point` digits into whole + fraction.
    const long point = static_cast<long>(p.whole.size()) + p.exponent + places;
    const long digits = static_cast<long>(p.whole.size() + p.fraction.size());
    // Limits the zeros added to 60 on either side, so that an exponent like 9999 cannot make a
    // huge text.
    if (point < -60 || point > digits + 60) return false;
    std::string all;
    all.reserve(static_cast<std::size_t>(digits));
    all.append(p.whole).append(p.fraction);
    std::string whole;
    std::string fraction;
    if (point <= 0) {
        whole.assign(1, '0');
        fraction.assign(static_cast<std::size_t>(-point), '0');
        fraction += all;
    } else if (point >= digits) {
        whole = all;
        whole.append(static_cast<std::size_t>(point - digits), '0');
    } else {
        whole = all.substr(0, static_cast<std::size_t>(point));
        fraction = all.substr(static_cast<std::size_t>(point));
    }
    const std::size_t first = whole.find_first_not_of('0');
    // Drops leading zeros but leaves one when there is nothing else, so "000" becomes "0".
    whole.erase(0, first == std::string::npos ? whole.size() - 1 : first);
    if (whole.empty()) whole.assign(1, '0');
    out.clear();
    if (p.negative) out += '-';
    out += whole;
    if (!fraction.empty()) out.append(".").append(fraction);
    return true;
}

// Gives the number times 100, rounded by its third decimal alone: "59.995" gives 6000 and "2.3449"
// gives 234. Negative numbers are refused.
std::optional<long> hundredths(std::string_view s) {
    number_parts p;
    if (!split_number(s, p) || p.negative) return std::nullopt;
    std::string plain;
    std::string_view whole = p.whole;
    std::string_view fraction = p.fraction;
    if (p.exponent != 0) {
        // Rare: move the point by the exponent first.
        if (!shift_point(s, 0, plain)) return std::nullopt;
        const std::size_t point = plain.find('.');
        whole = std::string_view(plain).substr(0, point);
        fraction = point == std::string::npos ? std::string_view() : std::string_view(plain).substr(point + 1);
    }
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    // Seven digits and two decimals stay below 1000000000, which fits a 32-bit long. Only rounding
    // up 9999999.995 can reach that bound, and the last test refuses it.
    if (whole.size() > 7) return std::nullopt;
    long value = 0;
    for (char c : whole) value = value * 10 + (c - '0');
    for (std::size_t i = 0; i < 2; ++i) value = value * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    if (fraction.size() > 2 && fraction[2] >= '5') ++value;  // half up
    if (value >= 1000000000L) return std::nullopt;
    return value;
}

// Cuts towards zero after applying the exponent: "1.25e1" becomes "12.5" and gives 12, and "-0.5"
// gives 0. More than nine whole digits give nothing.
std::optional<int> whole_part(std::string_view s) {
    std::string plain;
    if (!shift_point(s, 0, plain)) return std::nullopt;
    const std::string_view text = plain;
    return whole_number(text.substr(0, text.find('.')));
}

}  // namespace catconv::import
