// The decimal-domain fast path of the line editors: the output line of a plain record built
// straight from its input digits, never through a float, wherever that provably gives the very
// bytes the I and F editors give for the floats those digits read as.
//
// Why it is exact. Let a value's text be x = +-N * 10^-k, and f the nearest float to the nearest
// double to x, with 2^E <= |x| < 2^(E+1). Then |f - x| <= 2^(E-24) * (1 + 2^-29). The F edit of
// f (its exact value rounded to d decimals) prints exactly x's digits, zero-padded to d places,
// when k <= d and that bound is below half a unit of the d-th decimal: x is then the only
// d-decimal number within half a unit of f. For d = 4 that holds for |x| < 2^10 = 1024, for d = 2
// for |x| < 2^17 = 131072; the path takes at most 3 and 5 whole digits. A minus shows only with a
// non-zero digit, so negative values whose digits are all zero go to the editors, as do values
// too wide for their field.
// The year (the decimal year cut toward zero) is the text's whole part unless f rounded up to the
// next integer: below 2^14 that needs a fraction of at least 1 - 2^-11, so fractions starting
// "999", and negative years above -1, go to the editors. Month, day, hour and minute (rounded
// half away from zero) print as their whole part when the text is an integer (a fraction of
// zeros only) below 2^23 in magnitude, where every integer is an exact float.
// Anything else returns false, and the caller edits the line the exact way.
#pragma once

#include "output_format.hpp"
#include "plain_record.hpp"
#include "record.hpp"

#include <cstddef>
#include <cstdint>

namespace catconv {

/// Bytes past the output record that edit_plain_line may write (their content is unspecified).
inline constexpr std::size_t decimal_line_slack = output_record_slack;

/// The ways a plain line can be edited from its digits. A line of a cached shape whose digits
/// pass its plan's checks is one permutation of its bytes, with byte shuffles of AVX2 or of
/// SSSE3; any other line (or every line, `columns`) is edited a column at a time, one shuffle
/// each (SSSE3). `chosen`: the permutation of the widest set the processor has.
enum class line_way : std::uint8_t { chosen, columns, ssse3, avx2 };

/// Whether the processor can run a way.
bool line_way_supported(line_way way) noexcept;

/// Edits the output record (the 54 characters and the line feed) of a plain line into out, from
/// its digits. False when any field is outside the domain proven above; out then holds garbage.
/// out must have decimal_line_slack writable bytes after the record, and the line's 64 bytes
/// from its start must be readable. Returns false always where the processor lacks SSSE3.
bool edit_plain_line(const plain_line& line, char* out) noexcept;
/// The same the way a test names (one the processor supports).
bool edit_plain_line(const plain_line& line, char* out, line_way way) noexcept;

/// One column from one value's text: `digits` [0, length) are its digits and point, the point at
/// `point` (length: none), with a minus sign before them when `negative`. Writes 16 bytes at out,
/// the field in the first width. Exposed for the tests that check it over its whole domain.
bool edit_decimal_column(const char* digits, int length, int point, bool negative, column_rule rule,
                         edit_descriptor field, char* out) noexcept;

/// Whether the processor can run the path (SSSE3's byte shuffle).
bool decimal_lines_supported() noexcept;

}  // namespace catconv
