// What the decimal-domain line editor (decimal_line.cpp) derives once from a line shape, kept by
// the reader's cache of shapes beside each shape, so that a line of a shape seen before is edited
// with a few masks and one permutation of its bytes.
#pragma once

#include "output_format.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace catconv {

/// The bytes of the output record a plan builds at once: the record and the editors' slack.
inline constexpr std::size_t line_plan_bytes = 64;
static_assert(line_plan_bytes >= output_record_size && line_plan_bytes <= output_record_size + output_record_slack);

struct alignas(32) line_plan {
    /// Output byte k is line byte source[k] (0 to 63), or, where source[k] is `fixed_byte`,
    /// fixed[k]: a blank, a sign, a point, a padding zero or the line feed (0 past the record).
    static constexpr std::uint8_t fixed_byte = 0x80;
    std::uint8_t source[line_plan_bytes];
    std::uint8_t fixed[line_plan_bytes];

    bool made = false;                       // made from the entry's shape (the reader resets it for a new one)
    bool in_domain = false;                  // every column's shape is inside the proven domain
    std::uint8_t negatives = 0;              // masks in must_be_non_zero, at most its size
    std::uint64_t leads = 0;                 // first digits of whole parts of two digits or more: no leading '0'
    std::uint64_t year_nines = 0;            // the year's first three decimals: not all '9'
    std::uint64_t fractions = 0;             // decimals of the rounded columns: all '0'
    std::uint64_t must_be_non_zero[4] = {};  // the digits of each negative column: not all '0'

    /// Adds the digits of a negative column; false when the plan holds masks for no more (a line
    /// with more negative columns goes to the exact editors).
    bool add_negative(std::uint64_t digits) noexcept {
        if (negatives >= std::size(must_be_non_zero)) return false;
        must_be_non_zero[negatives++] = digits;
        return true;
    }
};

}  // namespace catconv
