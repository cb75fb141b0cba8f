// Integer (Iw) and fixed-point (Fw.d) field editors: pure functions over a character buffer.
//
// Each editor has a table path for the small numbers a catalogue holds and a general path for
// everything else; both give the same characters, and the tests compare both with printf.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace catconv {

namespace detail {

// 10^0 .. 10^16.
inline constexpr auto pow10_u64 = [] {
    std::array<std::uint64_t, 17> p{};
    std::uint64_t v = 1;
    for (auto& x : p) {
        x = v;
        v *= 10;
    }
    return p;
}();

inline constexpr double pow10_f64[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// The text of every integer from -9999 to 9999 right-aligned in 7 characters: entry[0] is the
/// text's length (digits and sign), entry[1..7] the blanks and the text.
using small_integer_text = std::array<char, 8>;
inline constexpr int small_integer_limit = 10000;

constexpr std::array<small_integer_text, 2 * small_integer_limit> make_small_integer_texts() {
    std::array<small_integer_text, 2 * small_integer_limit> table{};
    for (int negative = 0; negative < 2; ++negative) {
        for (int m = 0; m < small_integer_limit; ++m) {
            small_integer_text& e = table[static_cast<std::size_t>(negative * small_integer_limit + m)];
            for (auto& c : e) c = ' ';
            int i = 7;
            int rest = m;
            do {
                e[static_cast<std::size_t>(i--)] = static_cast<char>('0' + rest % 10);
                rest /= 10;
            } while (rest != 0);
            if (negative != 0) e[static_cast<std::size_t>(i--)] = '-';
            e[0] = static_cast<char>(7 - i);
        }
    }
    return table;
}

/// Index by negative * small_integer_limit + magnitude; a "-0" entry serves F fields such as -0.50.
/// Not constexpr: clang's compile-time evaluation limit is below what 20000 entries take.
inline const auto small_integer_texts = make_small_integer_texts();

/// Writes the `count` lowest decimal digits of n, zero-padded, into the bytes just before `end`.
/// Returns what is left of n.
inline std::uint64_t put_digits(char* end, std::uint64_t n, int count) noexcept {
    for (; count >= 2; count -= 2) {
        end -= 2;
        std::memcpy(end, digit_pairs + 2 * (n % 100), 2);
        n /= 100;
    }
    if (count == 1) {
        end[-1] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    return n;
}

inline int decimal_digits(std::uint64_t n) noexcept {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

/// Writes width asterisks: the field does not hold the value.
inline char* overflow_field(char* out, int width) noexcept {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return out + width;
}

/// Right-justifies text in width characters, or asterisks when it is longer.
char* justify_text(char* out, int width, const char* text, int length) noexcept;

/// Fw.d of an infinity or NaN ("inf", "-inf" or "nan", right-justified), or asterisks for a
/// finite value too wide for the field.
char* edit_nonfinite_or_wide(char* out, double x, int width) noexcept;

/// The general path of both editors: [sign] whole [. decimals] right-justified, with `decimals`
/// < 0 for an integer (no point). Asterisks when it does not fit.
char* edit_digits(char* out, int width, bool minus, std::uint64_t whole, std::uint64_t fraction, int decimals) noexcept;

}  // namespace detail

/// Iw: writes v right-justified in exactly `width` characters (1..16), blanks on the left, a "-"
/// for negative values and never a "+"; `width` asterisks when sign and digits do not fit.
/// Returns out + width.
inline char* edit_integer(char* out, std::int32_t v, int width) noexcept {
    using namespace detail;
    const bool negative = v < 0;
    // The magnitude in unsigned arithmetic: exact even for -2147483648.
    const std::uint32_t m = negative ? 0U - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    if (m < small_integer_limit && width <= 7) {
        const small_integer_text& e = small_integer_texts[(negative ? small_integer_limit : 0) + m];
        if (e[0] > width) return overflow_field(out, width);
        std::memcpy(out, e.data() + 8 - width, static_cast<std::size_t>(width));
        return out + width;
    }
    return edit_digits(out, width, negative, m, 0, -1);
}

/// Fw.d: writes the exact value of v (widened to double) rounded to `decimals` (0..12) digits after
/// the point, ties to the even digit, right-justified in exactly `width` (1..16) characters. At
/// least one digit stands before the point. A "-" is written only when a written digit is
/// non-zero. Infinity is written as "inf" or "-inf", NaN as "nan". `width` asterisks when the
/// text does not fit. Returns out + width.
inline char* edit_fixed(char* out, float v, int width, int decimals) noexcept {
    using namespace detail;
    const double x = v;  // widening is exact
    // |x| * 10^d is exact in double: a float has 24 significant bits, 10^d = 2^d * 5^d and
    // 5^12 < 2^28, so the product needs at most 52 bits.
    const double scaled = std::fabs(x) * pow10_f64[decimals];
    // Infinity and NaN fail the comparison too; from 10^15 on, the digits alone are wider than
    // any field this editor writes.
    if (!(scaled < 1e15)) return edit_nonfinite_or_wide(out, x, width);
    // Below 2^52, adding and removing 2^52 rounds to an integer, ties to even, in the default
    // rounding mode; both operations are exact apart from that rounding.
    const double rounded = (scaled + 0x1p52) - 0x1p52;
    const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(rounded));  // < 10^15: one instruction
    const bool minus = std::signbit(x) && n != 0;
    const std::uint64_t unit = pow10_u64[static_cast<std::size_t>(decimals)];
    const std::uint64_t whole = n / unit;
    const std::uint64_t fraction = n - whole * unit;
    const int whole_room = width - 1 - decimals;  // the sign and the digits before the point
    if (whole < small_integer_limit && whole_room >= 1 && whole_room <= 7) {
        const small_integer_text& e = small_integer_texts[(minus ? small_integer_limit : 0) + whole];
        if (e[0] > whole_room) return overflow_field(out, width);
        std::memcpy(out, e.data() + 8 - whole_room, static_cast<std::size_t>(whole_room));
        out[whole_room] = '.';
        put_digits(out + width, fraction, decimals);
        return out + width;
    }
    return edit_digits(out, width, minus, whole, fraction, decimals);
}

}  // namespace catconv
