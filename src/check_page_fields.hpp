// The numbers a printed output line shows, read back for the report page: a plain way a
// character at a time, and the way the page takes for every event, eight characters at a time.
#pragma once

#include "output_format.hpp"

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace catconv::page_fields {

/// What a printed field shows.
enum class shown : unsigned char { number, asterisks, infinite };

/// The number printed in column c of a 54-character record, as an integer of its digits (the
/// point left out, so in units of its last decimal). Fields are right-justified: blanks, a sign,
/// digits, and the point of an F field at its place; a field that does not fit is all asterisks,
/// an infinity "inf" or "-inf".
inline shown printed_plain(const char* record, std::size_t c, std::int64_t& value) {
    const char* const field = record + column_offsets[c];
    const auto width = static_cast<std::size_t>(output_layout[c].width);
    const std::size_t point = output_layout[c].kind == edit_kind::fixed
                                  ? width - static_cast<std::size_t>(output_layout[c].decimals) - 1
                                  : width;
    std::int64_t v = 0;
    bool negative = false;
    bool other = false;
    for (std::size_t k = 0; k < width; ++k) {
        if (k == point) continue;
        const char ch = field[k];
        const auto d = static_cast<unsigned>(ch - '0');
        negative |= ch == '-';
        other |= d > 9 && ch != ' ' && ch != '-';
        v = d <= 9 ? v * 10 + d : v;
    }
    value = negative ? -v : v;
    if (!other) return shown::number;
    return field[width - 1] == '*' ? shown::asterisks : shown::infinite;
}

/// The same as printed_plain, eight characters at once. A number's field ends in a digit (an F
/// field has decimals), asterisks in '*', an infinity in 'f'; a number's other characters are
/// blanks, one '-', digits and the point. The eight characters ending the field are read in one
/// load (the record's first ones for a field within them), those of other fields cleared, the
/// point taken out, a '-' found and cleared, and the digits combined in three multiplications. A
/// wider field takes the plain way unless its first characters are blanks and perhaps a '-'.
template <std::size_t c>
[[gnu::always_inline]] inline shown printed(const char* record, std::int64_t& value) {
    constexpr std::size_t offset = column_offsets[c];
    constexpr auto width = static_cast<std::size_t>(output_layout[c].width);
    constexpr std::size_t end = offset + width;
    constexpr std::size_t start = end >= 8 ? end - 8 : 0;
    const char last = record[end - 1];
    if (static_cast<unsigned>(last - '0') > 9) return last == '*' ? shown::asterisks : shown::infinite;
    if constexpr (output_layout[c].kind == edit_kind::integer && width == 3) {
        // The usual I3 of a month, day, hour or minute: "  5" or " 12".
        const auto tens = static_cast<unsigned>(record[offset + 1] - '0');
        if (record[offset] == ' ' && (tens <= 9 || record[offset + 1] == ' ')) {
            value = (tens <= 9 ? tens * 10 : 0) + static_cast<unsigned>(last - '0');
            return shown::number;
        }
        return printed_plain(record, c, value);
    }
    if constexpr (output_layout[c].kind == edit_kind::integer && width == 4) {
        // The usual I4 of a year: four digits.
        const auto d0 = static_cast<unsigned>(record[offset] - '0'),
                   d1 = static_cast<unsigned>(record[offset + 1] - '0'),
                   d2 = static_cast<unsigned>(record[offset + 2] - '0');
        if (d0 <= 9 && d1 <= 9 && d2 <= 9) {
            value = ((d0 * 10 + d1) * 10 + d2) * 10 + static_cast<unsigned>(last - '0');
            return shown::number;
        }
        return printed_plain(record, c, value);
    }
    // A wider field's characters before the eight: blanks, or blanks and the sign just before them.
    bool before_minus = false;
    if constexpr (start > offset) {
        before_minus = record[start - 1] == '-';
        for (std::size_t k = offset; k + 1 < start; ++k) {
            if (record[k] != ' ') return printed_plain(record, c, value);
        }
        if (record[start - 1] != ' ' && !before_minus) return printed_plain(record, c, value);
    }
    std::uint64_t w;
    std::memcpy(&w, record + start, 8);  // little-endian: the first character in the lowest byte
    if constexpr (offset > start) w &= ~std::uint64_t{0} << (8 * (offset - start));  // the field before
    if constexpr (end < 8) w <<= 8 * (8 - end);                                      // the fields after; zeros in front
    if constexpr (output_layout[c].kind == edit_kind::fixed) {
        constexpr std::size_t point = end - static_cast<std::size_t>(output_layout[c].decimals) - 1 - start;
        const std::uint64_t before = w & ((std::uint64_t{1} << (8 * point)) - 1);
        w = (before << 8) | (w >> (8 * (point + 1)) << (8 * (point + 1)));
    }
    w &= 0x0F0F0F0F0F0F0F0FULL;  // digits and blanks to 0-9 and 0; '-' to 13
    const std::uint64_t minus = (w + 0x7676767676767676ULL) & 0x8080808080808080ULL;
    w &= ~((minus >> 7) * 0xFF);
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFULL;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFULL;
    w = (w * 10000 + (w >> 32)) & 0xFFFFFFFFULL;
    const auto v = static_cast<std::int64_t>(w);
    value = minus != 0 || before_minus ? -v : v;
    return shown::number;
}

/// Two F fields whose last eight characters hold their point at the same place, read as
/// printed<a> and printed<b> read them, both at once in the two halves of an SSE2 register (the
/// digits of a pair, then of four, then of eight, combined by multiplying 16-bit, 32-bit and
/// 64-bit lanes). Where either is not a plain number, each takes printed<>.
template <std::size_t a, std::size_t b>
[[gnu::always_inline]] inline void printed_two(const char* record, shown& shown_a, std::int64_t& value_a,
                                               shown& shown_b, std::int64_t& value_b) {
    struct place {
        std::size_t offset, end, start, point;
    };
    constexpr auto at = [](std::size_t c) {
        const std::size_t offset = column_offsets[c];
        const std::size_t end = offset + static_cast<std::size_t>(output_layout[c].width);
        const std::size_t start = end - 8;
        return place{offset, end, start, end - static_cast<std::size_t>(output_layout[c].decimals) - 1 - start};
    };
    constexpr place pa = at(a), pb = at(b);
    static_assert(output_layout[a].kind == edit_kind::fixed && output_layout[b].kind == edit_kind::fixed &&
                  pa.point == pb.point && pa.end >= 8 && pb.end >= 8);
    // The characters of a wide field before its eight: blanks, or blanks and the sign just before.
    const auto before = [&](const place& p, bool& minus) {
        minus = false;
        if (p.start <= p.offset) return true;
        for (std::size_t k = p.offset; k + 1 < p.start; ++k) {
            if (record[k] != ' ') return false;
        }
        minus = record[p.start - 1] == '-';
        return minus || record[p.start - 1] == ' ';
    };
    bool minus_a = false, minus_b = false;
    if (static_cast<unsigned>(record[pa.end - 1] - '0') > 9 || static_cast<unsigned>(record[pb.end - 1] - '0') > 9 ||
        !before(pa, minus_a) || !before(pb, minus_b)) [[unlikely]] {
        shown_a = printed<a>(record, value_a);
        shown_b = printed<b>(record, value_b);
        return;
    }
    std::uint64_t wa, wb;
    std::memcpy(&wa, record + pa.start, 8);
    std::memcpy(&wb, record + pb.start, 8);
    if constexpr (pa.offset > pa.start) wa &= ~std::uint64_t{0} << (8 * (pa.offset - pa.start));
    if constexpr (pb.offset > pb.start) wb &= ~std::uint64_t{0} << (8 * (pb.offset - pb.start));
    __m128i w = _mm_set_epi64x(static_cast<long long>(wb), static_cast<long long>(wa));
    // The point out: the characters before it move up a place, a zero in front.
    constexpr int point = static_cast<int>(pa.point);
    const __m128i low = _mm_set1_epi64x(static_cast<long long>((std::uint64_t{1} << (8 * point)) - 1));
    w = _mm_or_si128(_mm_slli_epi64(_mm_and_si128(w, low), 8),
                     _mm_slli_epi64(_mm_srli_epi64(w, 8 * (point + 1)), 8 * (point + 1)));
    const __m128i minus = _mm_cmpeq_epi8(w, _mm_set1_epi8('-'));
    w = _mm_andnot_si128(minus, _mm_and_si128(w, _mm_set1_epi8(0x0F)));
    const int signs = _mm_movemask_epi8(minus);
    w = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(w, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                      _mm_srli_epi16(w, 8));
    w = _mm_madd_epi16(w, _mm_set1_epi32(0x00010064));  // (first pair) * 100 + second
    w = _mm_add_epi64(_mm_mul_epu32(w, _mm_set1_epi64x(10000)), _mm_srli_epi64(w, 32));
    const std::int64_t va = _mm_cvtsi128_si64(w), vb = _mm_cvtsi128_si64(_mm_unpackhi_epi64(w, w));
    value_a = (signs & 0xFF) != 0 || minus_a ? -va : va;
    value_b = (signs & 0xFF00) != 0 || minus_b ? -vb : vb;
    shown_a = shown_b = shown::number;
}

}  // namespace catconv::page_fields
