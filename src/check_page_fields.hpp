// The numbers a printed output line shows, read back for the report page: a plain way a
// character at a time, a way eight characters at a time, and the page's common way, which reads
// the whole line in two vector registers (AVX2, where the processor has it).
#pragma once

#include "output_format.hpp"

#include <cstdint>
#include <cstring>
#include <immintrin.h>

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

/// Constants of the common way. Each has one byte that no result depends on set apart (the
/// date's 16th, or the 17th, a byte the shuffle of the F fields zeroes), so that the compiler
/// loads it from memory as an operand rather than building it in a register.
struct alignas(32) bytes32 {
    std::int8_t b[32];
};
constexpr bytes32 all_bytes(int c, std::size_t apart, int other) {
    bytes32 r{};
    for (std::int8_t& x : r.b) x = static_cast<std::int8_t>(c);
    r.b[apart] = static_cast<std::int8_t>(other);
    return r;
}
inline constexpr bytes32 date_zeros = all_bytes('0', 15, 0), date_nines = all_bytes(9, 15, 0),
                         field_zeros = all_bytes('0', 16, 0), field_nines = all_bytes(9, 16, 0),
                         field_fours = all_bytes('4', 16, 0), field_minuses = all_bytes('-', 16, 1);
[[gnu::target("avx2")]] inline __m256i load32(const bytes32& c) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(c.b));
}
[[gnu::target("avx2")]] inline __m128i load16(const bytes32& c) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(c.b));
}

/// What the page's common way reads from a line.
struct common_line {
    /// 32-bit lanes: the latitude, the longitude, the longitude within [0, 360) (a negative one
    /// plus 360 degrees) and the latitude again, in ten-thousandths of a degree.
    __m128i where;
    std::int64_t depth_tenth;      ///< tenths of a kilometre, halves away from zero
    std::int64_t magnitude_tenth;  ///< tenths, halves away from zero
    std::int64_t months;           ///< year * 12 + month - 1
    std::int64_t hour;
};

/// The usual line, read in one pass: a year of four digits; a month from 1 to 12 and an hour from
/// 0 to 23, each a blank and then a blank or a digit and a digit; a latitude within 90 degrees and
/// a longitude within (-180, 180], each with a blank first; a depth and a magnitude that are
/// numbers. False for any other line (nothing is read then), which printed<> and printed_two<>
/// read. The values are those of printed_plain, the depth's and magnitude's hundredths rounded to
/// tenths (halves away from zero).
///
/// The date's 16 characters are classified (digits, blanks) at once, and the digits of the year,
/// month and hour gathered into pairs. The four F fields go into the four 64-bit lanes of an AVX2
/// register, eight characters each, their points left out by one byte shuffle: a latitude's nine
/// characters with its first over the longitude's point, a longitude's last nine with its
/// first over the latitude's point, the tenths of a depth and a magnitude with their hundredths
/// apart in the last byte. Each lane's digits are combined in three multiplications (pairs, then
/// fours, then the whole), a hundredths digit from 5 on adds one, and a lane with a '-' is
/// negated.
[[gnu::target("avx2")]] inline bool read_common(const char* r, common_line& out) {
    static_assert(column_offsets[column::imonth] == 4 && column_offsets[column::iday] == 7 &&
                  column_offsets[column::ihour] == 10 && column_offsets[column::iminute] == 13 &&
                  column_offsets[column::latitude] == 22 && column_offsets[column::longitude] == 31 &&
                  column_offsets[column::depth] == 41 && column_offsets[column::magnitude] == 48 &&
                  column_offsets[line_items] == 54 && output_layout[column::latitude].decimals == 4 &&
                  output_layout[column::longitude].decimals == 4 && output_layout[column::depth].decimals == 2 &&
                  output_layout[column::magnitude].decimals == 2 && output_layout[column::year].width == 4);
    if (r[31] != ' ') return false;  // a longitude of ten characters
    // The date: digits at 0-3 (the year), 6 and 12 (the month's and hour's last), blanks at 4 and
    // 10, a digit or a blank at 5 and 11. A blank's 0x10 bit set turns it to '0' (and '-' or '*'
    // to no digit) at 5 and 11; flipped, it turns a blank to '0' and a digit to no digit at 4
    // and 10.
    const __m128i date =
        _mm_xor_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)),
                                   _mm_setr_epi8(0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0)),
                      _mm_setr_epi8(0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0));
    const __m128i date_digits = _mm_sub_epi8(date, load16(date_zeros));
    const int date_ok = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(date_digits, load16(date_nines)), date_digits));
    if ((date_ok & 0x1C7F) != 0x1C7F) return false;
    // The year's two pairs, the month, the hour, and year * 12.
    const __m128i date_values =
        _mm_shuffle_epi8(date_digits, _mm_setr_epi8(0, 1, 2, 3, 5, 6, 11, 12, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m128i pairs =
        _mm_maddubs_epi16(date_values, _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0));
    const auto month = static_cast<unsigned>(_mm_extract_epi16(pairs, 2));
    const auto hour = static_cast<unsigned>(_mm_extract_epi16(pairs, 3));
    if (month - 1 > 11 || hour > 23) return false;
    const int year12 = _mm_cvtsi128_si32(_mm_madd_epi16(pairs, _mm_setr_epi16(1200, 12, 0, 0, 0, 0, 0, 0)));

    // The F fields: characters 23-30 and 33-40 with 32 and 22 over the points at 26 and 36;
    // 38-53.
    std::uint64_t latitude8, longitude8;
    std::memcpy(&latitude8, r + 23, 8);
    std::memcpy(&longitude8, r + 33, 8);
    __m128i low = _mm_set_epi64x(static_cast<long long>(longitude8), static_cast<long long>(latitude8));
    low = _mm_insert_epi8(low, r[32], 3);
    low = _mm_insert_epi8(low, r[22], 11);
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 38));
    const __m256i text =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1),
                            _mm256_setr_epi8(11, 0, 1, 2, 4, 5, 6, 7,           // latitude: 22-25, 27-30
                                             3, 8, 9, 10, 12, 13, 14, 15,       // longitude: 32-35, 37-40
                                             -1, -1, 3, 4, 5, 6, 8, 9,          // depth: 41-44, 46; 47 apart
                                             -1, -1, -1, 10, 11, 12, 14, 15));  // magnitude: 48-50, 52; 53 apart
    // Each field's last character a digit (not '*' nor the 'f' of "inf").
    const __m256i less = _mm256_sub_epi8(text, load32(field_zeros));
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(less, load32(field_nines)), less);
    if ((static_cast<unsigned>(_mm256_movemask_epi8(digit)) & 0x80808080u) != 0x80808080u) return false;
    // Blanks, a '-' and the shuffle's zeros count as zeros.
    __m256i v = _mm256_subs_epu8(text, load32(field_zeros));
    v = _mm256_maddubs_epi16(v, _mm256_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1,  //
                                                 10, 1, 10, 1, 10, 1, 1, 0, 10, 1, 10, 1, 10, 1, 1, 0));
    v = _mm256_madd_epi16(v, _mm256_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 10, 1, 100, 1, 10, 1));
    v = _mm256_add_epi64(_mm256_mul_epu32(v, _mm256_setr_epi64x(10000, 10000, 1000, 1000)), _mm256_srli_epi64(v, 32));
    const __m256i half = _mm256_srli_epi64(_mm256_cmpgt_epi8(text, load32(field_fours)), 63);
    v = _mm256_add_epi64(v, _mm256_and_si256(half, _mm256_setr_epi64x(0, 0, 1, 1)));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i positive = _mm256_cmpeq_epi64(_mm256_cmpeq_epi8(text, load32(field_minuses)), zero);
    v = _mm256_blendv_epi8(_mm256_sub_epi64(zero, v), v, positive);
    // Latitude, longitude, the longitude within [0, 360), latitude; within +-90 and (-180, 180].
    __m128i where = _mm_shuffle_epi32(_mm256_castsi256_si128(v), _MM_SHUFFLE(0, 2, 2, 0));
    where = _mm_add_epi32(where, _mm_and_si128(_mm_srai_epi32(where, 31), _mm_setr_epi32(0, 0, 3600000, 0)));
    const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(where, _mm_setr_epi32(900000, 1800000, 3600000, 900000)),
                                         _mm_cmpgt_epi32(_mm_setr_epi32(-900000, -1799999, -1, -900000), where));
    if (_mm_testz_si128(outside, outside) == 0) return false;
    const __m128i depth_magnitude = _mm256_extracti128_si256(v, 1);
    out.where = where;
    out.depth_tenth = _mm_cvtsi128_si64(depth_magnitude);
    out.magnitude_tenth = _mm_extract_epi64(depth_magnitude, 1);
    out.months = year12 + static_cast<int>(month) - 1;
    out.hour = hour;
    return true;
}

}  // namespace catconv::page_fields
