#include "decimal.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace catconv {

namespace {

constexpr std::size_t kept_digits = decimal_significand::kept_digits;

// Converts a significand text "d[ddd...]" with decimal exponent `exp10` (value = digits * 10^exp10)
// to the nearest double. `sci` is the decimal exponent of the first digit (digits are non-zero).
double digits_to_double(bool negative, const char* digits, std::size_t count, std::int64_t exp10) noexcept {
    const std::int64_t sci = exp10 + static_cast<std::int64_t>(count) - 1;
    const double inf = std::numeric_limits<double>::infinity();
    // Far outside the double range, the text would only need a huge exponent.
    if (sci > 400) return negative ? -inf : inf;
    if (sci < -400) return negative ? -0.0 : 0.0;
    std::array<char, kept_digits + 40> text{};
    std::size_t n = 0;
    if (negative) text[n++] = '-';
    std::memcpy(text.data() + n, digits, count);
    n += count;
    text[n++] = 'e';
    const auto r = std::to_chars(text.data() + n, text.data() + text.size(), exp10);
    double d = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), r.ptr, d);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // from_chars stores nothing then: the value overflows or underflows the double range.
        d = sci > 0 ? inf : 0.0;
        return negative ? -d : d;
    }
    return d;
}

// The nearest float (through double) to w * 10^e, for w of at most 19 digits (0 included) and e
// of any size: far outside the double range the value is 0 or infinite.
float short_decimal_to_float(bool negative, std::uint64_t w, std::int64_t e) noexcept {
    if (w == 0) return negative ? -0.0f : 0.0f;
    if (e > -400 && e < 400) return decimal_to_float(negative, w, static_cast<int>(e));
    return nearest_float(negative ? (e > 0 ? -HUGE_VAL : -0.0) : (e > 0 ? HUGE_VAL : 0.0));
}

}  // namespace

float nearest_float(double d) noexcept {
    // FLT_MAX is 2^128 - 2^104; the half-way point to 2^128 is 2^128 - 2^103 = 0x1.ffffffp+127,
    // and a tie there rounds to the even neighbour, which is infinity.
    if (std::fabs(d) >= 0x1.ffffffp+127) {
        return std::signbit(d) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);  // in range: rounds to nearest, ties to even
}

double decimal_to_double_general(bool negative, std::uint64_t w, int exp10) noexcept {
    if (w == 0) return negative ? -0.0 : 0.0;
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, w);
    return digits_to_double(negative, digits, static_cast<std::size_t>(r.ptr - digits), exp10);
}

float decimal_to_float(bool negative, std::uint64_t w, int exp10) noexcept {
    // Clinger's fast path: w and 10^|exp10| are exact doubles, so one multiplication or division
    // gives the correctly rounded double.
    if (w <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
        const auto dw = static_cast<double>(w);
        const double d = exp10 >= 0 ? dw * exact_pow10[exp10] : dw / exact_pow10[-exp10];
        return nearest_float(negative ? -d : d);
    }
    return nearest_float(decimal_to_double_general(negative, w, exp10));
}

float decimal_significand::to_float(bool negative, std::int64_t exponent) const noexcept {
    // w_ holds every significant digit; its last one stands fraction_digits_ after the point.
    if (significant_ <= 19) return short_decimal_to_float(negative, w_, exponent - fraction_digits_);
    // The kept digits, scaled up by the integer digits dropped after them, and a sticky digit
    // below them for any non-zero digit dropped.
    char digits[kept_digits + 1];
    std::memcpy(digits, digits_, kept_);
    std::size_t n = kept_;
    std::int64_t exp10 = exponent - last_kept_fraction_ + integer_dropped_;
    if (dropped_non_zero_) {
        digits[n++] = '1';
        --exp10;
    }
    return nearest_float(digits_to_double(negative, digits, n, exp10));
}

decimal_facts decimal_significand::facts(bool negative, std::int64_t exponent) const noexcept {
    decimal_facts f;
    f.negative = negative;
    if (kept_ == 0) return f;  // zero
    // Kept digit j stands at the decimal place `last_place - j` (place 0: the units).
    const std::int64_t last_place = exponent - last_kept_fraction_ + integer_dropped_;
    const std::int64_t whole_digits = std::clamp<std::int64_t>(last_place + kept_, 0, kept_);
    for (std::int64_t j = 0; j < whole_digits; ++j) {
        f.whole = f.whole >= decimal_facts::whole_limit / 10 ? decimal_facts::whole_limit
                                                             : f.whole * 10 + static_cast<unsigned>(digits_[j] - '0');
    }
    // Whole digits beyond the kept ones are zeros (or dropped digits of a huge value).
    for (std::int64_t zeros = std::max<std::int64_t>(last_place, 0); zeros > 0 && f.whole < decimal_facts::whole_limit;
         --zeros) {
        f.whole = f.whole >= decimal_facts::whole_limit / 10 ? decimal_facts::whole_limit : f.whole * 10;
    }
    // The fraction: its first digit decides against one half, any later non-zero one breaks a tie.
    const std::int64_t first_fraction = last_place + kept_;  // index of the digit at place -1
    bool later_non_zero = dropped_non_zero_;
    char first = '0';
    for (std::int64_t j = std::max<std::int64_t>(first_fraction, 0); j < kept_; ++j) {
        if (j == first_fraction) {
            first = digits_[j];
        } else if (digits_[j] != '0') {
            later_non_zero = true;
        }
    }
    if (first > '5' || (first == '5' && later_non_zero)) {
        f.fraction = decimal_facts::fraction_part::above_half;
    } else if (first == '5') {
        f.fraction = decimal_facts::fraction_part::half;
    } else if (first != '0' || later_non_zero) {
        f.fraction = decimal_facts::fraction_part::below_half;
    }
    return f;
}

}  // namespace catconv
