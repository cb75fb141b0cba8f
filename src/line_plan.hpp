// What the decimal-domain line editor (decimal_line.cpp) derives once from a line shape, kept by
// the reader's cache of shapes beside each shape, so that lines of a shape seen before are edited
// with a few masks and one shuffle a column.
#pragma once

#include "output_format.hpp"

#include <cstdint>
#include <iterator>

namespace catconv {

struct line_plan {
    bool made = false;                       // made from the entry's shape (the reader resets it for a new one)
    bool in_domain = false;                  // every column's shape is inside the proven domain
    std::uint8_t negatives = 0;              // masks in must_be_non_zero, at most its size
    std::uint8_t src[line_items] = {};       // offset in the line of the column's first digit or point
    std::uint8_t entry[line_items] = {};     // its entry in the column's table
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
