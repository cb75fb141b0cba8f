// Integer (Iw) and fixed-point (Fw.d) field editors: pure functions over a character buffer.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace catconv {

namespace detail {

inline constexpr std::uint64_t pow10_u64[] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
    100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
};

inline constexpr double pow10_f64[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

inline int decimal_digits(std::uint64_t n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

/// Writes width asterisks: the field does not hold the value.
inline char* overflow_field(char* out, int width) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return out + width;
}

/// Right-justifies text in width characters, or asterisks when it is longer.
char* justify_text(char* out, int width, const char* text, int length);

}  // namespace detail

/// Iw: writes v right-justified in exactly `width` characters (1..11), blanks on the left, a "-"
/// for negative values and never a "+"; `width` asterisks when sign and digits do not fit.
/// Returns out + width.
inline char* edit_integer(char* out, std::int32_t v, int width) {
    const bool negative = v < 0;
    // The magnitude in unsigned arithmetic: exact even for -2147483648.
    std::uint32_t m = negative ? 0U - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    const int length = detail::decimal_digits(m) + (negative ? 1 : 0);
    if (length > width) return detail::overflow_field(out, width);
    char* const end = out + width;
    char* q = end;
    do {
        *--q = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (negative) *--q = '-';
    while (q > out) *--q = ' ';
    return end;
}

/// Fw.d: writes the exact value of v (widened to double) rounded to `decimals` (0..12) digits after
/// the point, ties to the even digit, right-justified in exactly `width` (1..16) characters. At
/// least one digit stands before the point. A "-" is written only when a written digit is non-zero.
/// Infinity is written as "inf" or "-inf", NaN as "nan". `width` asterisks when the text does not
/// fit. Returns out + width.
inline char* edit_fixed(char* out, float v, int width, int decimals) {
    const double x = v;  // widening is exact
    if (!std::isfinite(x)) {
        if (std::isnan(x)) return detail::justify_text(out, width, "nan", 3);
        return x < 0 ? detail::justify_text(out, width, "-inf", 4) : detail::justify_text(out, width, "inf", 3);
    }
    // |x| * 10^d is exact in double: a float has 24 significant bits, 10^d = 2^d * 5^d and
    // 5^12 < 2^28, so the product needs at most 52 bits.
    const double scaled = std::fabs(x) * detail::pow10_f64[decimals];
    // From 10^15 on, the digits alone are wider than any field this editor writes.
    if (!(scaled < 1e15)) return detail::overflow_field(out, width);
    // Below 2^52, adding and removing 2^52 rounds to an integer, ties to even, in the default
    // rounding mode; both operations are exact apart from that rounding.
    const double rounded = (scaled + 0x1p52) - 0x1p52;
    const auto n = static_cast<std::uint64_t>(rounded);
    std::uint64_t whole = n / detail::pow10_u64[decimals];
    std::uint64_t fraction = n % detail::pow10_u64[decimals];
    const bool minus = std::signbit(x) && n != 0;
    const int length = (minus ? 1 : 0) + detail::decimal_digits(whole) + 1 + decimals;
    if (length > width) return detail::overflow_field(out, width);
    char* const end = out + width;
    char* q = end;
    for (int i = 0; i < decimals; ++i) {
        *--q = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    *--q = '.';
    do {
        *--q = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (minus) *--q = '-';
    while (q > out) *--q = ' ';
    return end;
}

}  // namespace catconv
