// The output line of an event by the exact editors: the five integers derived from the fields
// (cut and rounded the single-precision way), and the 54-character record edited from them and
// the fields with the I and F editors of field_edit.hpp.
#pragma once

#include "record.hpp"

#include <cstdint>

namespace catconv {

/// The five integers of an output line.
struct derived_integers {
    std::int32_t year;
    std::int32_t imonth;
    std::int32_t iday;
    std::int32_t ihour;
    std::int32_t iminute;
};

/// The result of a float-to-integer conversion whose value is infinite, NaN or outside int32.
inline constexpr std::int32_t out_of_range_integer = INT32_MIN;

/// Truncates toward zero; out_of_range_integer for infinity, NaN or a whole part outside int32.
inline std::int32_t truncate_to_int(float v) noexcept {
    // -2^31 and 2^31 are exact floats; a NaN fails both comparisons.
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<std::int32_t>(v);
    return out_of_range_integer;
}

/// Rounds halves away from zero the single-precision way: v + 0.5f (v - 0.5f when v < 0 or NaN),
/// rounded to float, then truncated. So 0.49999997f gives 1.
inline std::int32_t round_to_int(float v) noexcept {
    const float half_away = v >= 0.0f ? v + 0.5f : v - 0.5f;  // float arithmetic, rounded to float
    return truncate_to_int(half_away);
}

inline derived_integers derive(const event_fields& f) noexcept {
    return {truncate_to_int(f.decimal_year), round_to_int(f.month), round_to_int(f.day), round_to_int(f.hour),
            round_to_int(f.minute)};
}

/// Edits one output record: the 54-character line and its line feed, at out[0, 55).
void format_record(char* out, const event_fields& f, const derived_integers& d) noexcept;

/// The same, with the integers derived from `f`.
inline void format_record(char* out, const event_fields& f) noexcept {
    const derived_integers d = derive(f);
    format_record(out, f, d);
}

}  // namespace catconv
