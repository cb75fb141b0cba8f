// Decimal numbers to single precision: the significand's digits as far as they decide the
// result, and the exact conversion through the nearest double that the record layout asks for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace catconv {

/// 10^0 .. 10^22: every one an exact double.
inline constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/// What a value's decimal text says exactly, before any rounding to binary: its whole part and
/// how its fraction compares with one half. For a reporter that tells what single precision
/// changes; the conversion never needs it.
struct decimal_facts {
    enum class fraction_part : std::uint8_t { none, below_half, half, above_half };
    bool negative = false;
    std::uint64_t whole = 0;  ///< the magnitude's whole part, at most whole_limit
    fraction_part fraction = fraction_part::none;
    static constexpr std::uint64_t whole_limit = std::uint64_t{1} << 62;  ///< larger ones saturate
    /// The value cut toward zero, and rounded with halves away from zero, saturated.
    std::int64_t truncated() const noexcept {
        const auto w = static_cast<std::int64_t>(whole);
        return negative ? -w : w;
    }
    std::int64_t rounded() const noexcept {
        const auto w = static_cast<std::int64_t>(whole + (fraction >= fraction_part::half ? 1 : 0));
        return negative ? -w : w;
    }
};

/// The digits of a decimal significand, as far as they decide its nearest double: the first
/// kept_digits significant ones, whether any non-zero digit after them was dropped, and where
/// the point stands. Fed one character at a time, so a significand may be of any length. This is
/// the one place where a value's digits are gathered.
class decimal_significand {
public:
    /// Significant digits kept. A tie between two doubles has at most 767 significant digits,
    /// so these plus one sticky non-zero digit for everything dropped round as the whole would.
    static constexpr std::size_t kept_digits = 800;

    /// Forgets every digit; the kept digits' storage is left as it is, only kept_ counts.
    void reset() noexcept {
        w_ = 0;
        significant_ = fraction_digits_ = last_kept_fraction_ = integer_dropped_ = 0;
        kept_ = 0;
        dropped_non_zero_ = after_point_ = has_digits_ = false;
    }
    void add_point() noexcept { after_point_ = true; }
    void add_digit(char c) noexcept {
        has_digits_ = true;
        if (after_point_) fraction_digits_ = std::min(fraction_digits_ + 1, count_limit);
        if (significant_ == 0 && c == '0') return;  // leading zeros
        if (significant_ < 19) w_ = w_ * 10 + static_cast<unsigned>(c - '0');
        if (kept_ < kept_digits) {
            digits_[kept_++] = c;
            last_kept_fraction_ = fraction_digits_;
        } else {
            if (c != '0') dropped_non_zero_ = true;
            if (!after_point_) integer_dropped_ = std::min(integer_dropped_ + 1, count_limit);
        }
        significant_ = std::min(significant_ + 1, count_limit);
    }
    bool has_digits() const noexcept { return has_digits_; }
    bool has_point() const noexcept { return after_point_; }
    /// The nearest double to the significand times 10^exponent, then the nearest float to that.
    float to_float(bool negative, std::int64_t exponent) const noexcept;
    /// The exact whole part and fraction of the significand times 10^exponent. A fraction that
    /// starts beyond the kept digits counts as below one half.
    decimal_facts facts(bool negative, std::int64_t exponent) const noexcept;

private:
    // Counts saturate far beyond any file size; a value with that many digits is 0 or infinite.
    static constexpr std::int64_t count_limit = std::int64_t{1} << 52;
    std::uint64_t w_ = 0;                  // the first 19 significant digits
    std::int64_t significant_ = 0;         // significant digits seen (from the first non-zero)
    std::int64_t fraction_digits_ = 0;     // digits seen after the point
    std::int64_t last_kept_fraction_ = 0;  // fraction digits up to the last kept digit
    std::int64_t integer_dropped_ = 0;     // digits before the point that were not kept
    std::uint16_t kept_ = 0;
    bool dropped_non_zero_ = false;
    bool after_point_ = false;
    bool has_digits_ = false;
    char digits_[kept_digits];  // the kept digits; only the first kept_ are set
};

/// The nearest double to w * 10^exp10, then the nearest float to that double: a catalogue value
/// is rounded twice, never straight to float. Magnitudes beyond the float range give infinity.
float decimal_to_float(bool negative, std::uint64_t w, int exp10) noexcept;

/// The same through the standard library's general conversion, for any digit string. Exposed so
/// that tests can compare the two.
double decimal_to_double_general(bool negative, std::uint64_t w, int exp10) noexcept;

/// Rounds a double to the nearest float, ties to even, giving infinity beyond FLT_MAX's
/// half-way point; spelled out so that no out-of-range conversion happens.
float nearest_float(double d) noexcept;

}  // namespace catconv
