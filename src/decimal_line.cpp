// The decimal-domain line editor: each column's table of shuffles, the plan of a line shape, and
// the output line of a plain line from its digits (why it is exact: decimal_line.hpp).
#include "decimal_line.hpp"

#include <array>
#include <cstdint>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace catconv {

namespace {

// Whole digits the path takes: below 2^10 for 4 decimals, 2^17 for 2, 2^14 for the year, 2^23
// for the rounded integers (see the header).
constexpr int max_whole_digits(column_rule rule, int decimals) {
    switch (rule) {
    case column_rule::f_edited: return decimals >= 4 ? 3 : 5;
    case column_rule::truncated: return 4;
    case column_rule::rounded: return 6;
    }
    return 0;
}

constexpr int max_int_len = 7;  // table sizes: whole digits 0..7, fraction digits 0..4
constexpr int max_frac_len = 4;

// How one column's 16 output bytes come from the 16 bytes at its first significant digit: a byte
// shuffle (0x80: zero) plus constant bytes (blanks, sign, point, padding zeros).
struct alignas(16) shuffle_entry {
    std::uint8_t mask[16];
    std::uint8_t add[16];
    bool fits;
};

using column_table = std::array<shuffle_entry, 2 * (max_int_len + 1) * (max_frac_len + 1)>;

constexpr std::size_t entry_index(bool negative, int int_len, int frac_len) {
    return static_cast<std::size_t>(((negative ? 1 : 0) * (max_int_len + 1) + int_len) * (max_frac_len + 1) + frac_len);
}

// The right-justified text [-]whole[.fraction, zero-padded to d] in the field's width.
column_table make_table(column_rule rule, edit_descriptor field) {
    column_table table{};
    const bool fixed = rule == column_rule::f_edited;
    for (int neg = 0; neg < 2; ++neg) {
        for (int int_len = 0; int_len <= max_int_len; ++int_len) {
            for (int frac_len = 0; frac_len <= max_frac_len; ++frac_len) {
                shuffle_entry& e = table[entry_index(neg != 0, int_len, frac_len)];
                for (auto& m : e.mask) m = 0x80;
                const int text = neg + (int_len == 0 ? 1 : int_len) + (fixed ? 1 + field.decimals : 0);
                e.fits = text <= field.width && (!fixed || frac_len <= field.decimals);
                if (!e.fits) continue;
                int pos = 0;
                while (pos < field.width - text) e.add[pos++] = ' ';
                if (neg != 0) e.add[pos++] = '-';
                if (int_len == 0) e.add[pos++] = '0';
                for (int k = 0; k < int_len; ++k) e.mask[pos++] = static_cast<std::uint8_t>(k);
                if (fixed) {
                    e.add[pos++] = '.';
                    for (int k = 0; k < field.decimals; ++k) {
                        if (k < frac_len) {
                            e.mask[pos++] = static_cast<std::uint8_t>(int_len + 1 + k);
                        } else {
                            e.add[pos++] = '0';
                        }
                    }
                }
            }
        }
    }
    return table;
}

// One table per distinct edit of the line, shared by the columns that have it.
struct line_tables {
    column_table tables[line_items];
    const column_table* of_column[line_items];
    line_tables() {
        for (std::size_t c = 0; c < line_items; ++c) {
            of_column[c] = nullptr;
            for (std::size_t k = 0; k < c; ++k) {
                if (output_sources[k].rule == output_sources[c].rule &&
                    output_layout[k].width == output_layout[c].width &&
                    output_layout[k].decimals == output_layout[c].decimals) {
                    of_column[c] = of_column[k];
                }
            }
            if (of_column[c] == nullptr) {
                tables[c] = make_table(output_sources[c].rule, output_layout[c]);
                of_column[c] = &tables[c];
            }
        }
    }
};

const line_tables tables;

// Any non-zero digit in the whole part [0, int_len), or in the fraction after the point.
inline bool whole_non_zero(const char* digits, int int_len) noexcept {
    for (int k = 0; k < int_len; ++k) {
        if (digits[k] != '0') return true;
    }
    return false;
}
inline bool fraction_non_zero(const char* digits, int int_len, int frac_len) noexcept {
    for (int k = 0; k < frac_len; ++k) {
        if (digits[int_len + 1 + k] != '0') return true;
    }
    return false;
}

// The table entry for a value's text, or nullptr when the value is outside the proven domain.
// `digits` moves past leading zeros of the whole part.
[[gnu::always_inline]] inline const shuffle_entry* column_entry(const char*& digits, int length, int point,
                                                                bool negative, column_rule rule, edit_descriptor field,
                                                                const column_table& table) noexcept {
    int int_len = point;
    int frac_len = point < length ? length - point - 1 : 0;
    while (int_len > 1 && digits[0] == '0') {
        ++digits;
        --int_len;
    }
    if (int_len > max_whole_digits(rule, field.decimals)) return nullptr;
    switch (rule) {
    case column_rule::f_edited:
        if (frac_len > max_frac_len) return nullptr;
        if (negative && !whole_non_zero(digits, int_len) && !fraction_non_zero(digits, int_len, frac_len)) {
            return nullptr;  // prints without its sign
        }
        break;
    case column_rule::truncated:
        // A fraction from .999 on may have rounded up to the next integer.
        if (frac_len >= 3 && digits[int_len + 1] == '9' && digits[int_len + 2] == '9' && digits[int_len + 3] == '9') {
            return nullptr;
        }
        if (negative && !whole_non_zero(digits, int_len)) return nullptr;  // -0.x cuts to 0
        frac_len = 0;
        break;
    case column_rule::rounded:
        if (fraction_non_zero(digits, int_len, frac_len)) return nullptr;  // not an integer
        if (negative && !whole_non_zero(digits, int_len)) return nullptr;  // -0 rounds to 0
        frac_len = 0;
        break;
    }
    const shuffle_entry& e = table[entry_index(negative, int_len, frac_len)];
    return e.fits ? &e : nullptr;
}

#if defined(__SSE2__)

// Code that shuffles is built for SSSE3 and run only where the processor has it.
#define CATCONV_SHUFFLES gnu::target("ssse3")

[[gnu::always_inline, CATCONV_SHUFFLES]] inline void put_column(const char* digits, const shuffle_entry& e,
                                                                char* out) noexcept {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(e.mask));
    const __m128i add = _mm_load_si128(reinterpret_cast<const __m128i*>(e.add));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(text, mask), add));
}

const bool have_ssse3 = __builtin_cpu_supports("ssse3");

#else

#define CATCONV_SHUFFLES

inline void put_column(const char* digits, const shuffle_entry& e, char* out) noexcept {
    for (int k = 0; k < 16; ++k) {
        out[k] = static_cast<char>(((e.mask[k] & 0x80) != 0 ? 0 : digits[e.mask[k]]) | e.add[k]);
    }
}

const bool have_ssse3 = true;

#endif

constexpr std::uint64_t bits(int from, int count) {
    return count <= 0 ? 0 : (count >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << count) - 1)) << from;
}

// The plan of a line's shape: the checks that depend on its digits, and where each output byte
// comes from: the column's table entry, moved to the value's place in the line.
static_assert(column_offsets[line_items - 1] + 16 <= line_plan_bytes, "each column's 16 bytes within the plan");
void make_plan(const plain_line& line, line_plan& plan) noexcept {
    plan.made = true;
    plan.in_domain = false;
    plan.negatives = 0;
    plan.leads = plan.year_nines = plan.fractions = 0;
    for (auto& m : plan.must_be_non_zero) m = 0;
    for (std::size_t c = 0; c < line_items; ++c) {
        const int v = output_sources[c].value;
        const int from = line.from[v];
        const int length = line.length[v];
        const int point = line.point[v];
        const bool negative = (line.negative >> v & 1U) != 0;
        const column_rule rule = output_sources[c].rule;
        const int int_len = point;
        int frac_len = point < length ? length - point - 1 : 0;
        if (int_len > max_whole_digits(rule, output_layout[c].decimals)) return;
        if (rule == column_rule::f_edited && frac_len > max_frac_len) return;
        if (int_len > 1) plan.leads |= bits(from, 1);
        std::uint64_t digits = bits(from, int_len);
        switch (rule) {
        case column_rule::f_edited: digits |= bits(from + point + 1, frac_len); break;
        case column_rule::truncated:
            if (frac_len >= 3) plan.year_nines = bits(from + point + 1, 3);
            frac_len = 0;
            break;
        case column_rule::rounded:
            plan.fractions |= bits(from + point + 1, frac_len);
            frac_len = 0;
            break;
        }
        if (negative && !plan.add_negative(digits)) return;
        const shuffle_entry& e = (*tables.of_column[c])[entry_index(negative, int_len, frac_len)];
        if (!e.fits) return;
        // The entry's 16 bytes moved to the value's place, left to right: each column's bytes
        // past its width are overwritten by the next column (a value's digits lie before the
        // line feed, within the line's first 64 bytes).
        const std::size_t at = column_offsets[c];
#if defined(__SSE2__)
        const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(e.mask));
        const __m128i moved =
            _mm_andnot_si128(_mm_cmplt_epi8(mask, _mm_setzero_si128()), _mm_set1_epi8(static_cast<char>(from)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.source + at), _mm_add_epi8(mask, moved));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.fixed + at),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(e.add)));
#else
        for (std::size_t k = 0; k < 16; ++k) {
            plan.source[at + k] = static_cast<std::uint8_t>(e.mask[k] + ((e.mask[k] & 0x80) != 0 ? 0 : from));
            plan.fixed[at + k] = e.add[k];
        }
#endif
    }
    for (std::size_t k = output_record_size - 1; k < line_plan_bytes; ++k) {
        plan.source[k] = line_plan::fixed_byte;
        plan.fixed[k] = k == output_record_size - 1 ? '\n' : 0;
    }
    plan.in_domain = true;
}

// A column's digits and the shuffle that edits them; no entry: outside the proven domain.
struct column_text {
    const char* digits;
    const shuffle_entry* entry;
};

// The output line a column at a time, from column_entry; false at the first column without an
// entry. Left to right: each column's 16-byte store runs into the next column, which overwrites
// it.
[[gnu::noinline, CATCONV_SHUFFLES]] bool put_columns(const plain_line& line, char* out) noexcept {
    char* p = out;
#pragma GCC unroll 10
    for (std::size_t c = 0; c < line_items; ++c) {
        const int v = output_sources[c].value;
        const char* digits = line.text + line.from[v];  // moved past leading zeros by column_entry
        const shuffle_entry* e = column_entry(digits, line.length[v], line.point[v], (line.negative >> v & 1U) != 0,
                                              output_sources[c].rule, output_layout[c], *tables.of_column[c]);
        if (e == nullptr) return false;
        put_column(digits, *e, p);
        p += output_layout[c].width;
    }
    *p = '\n';
    return true;
}

// The checks of column_entry that depend on digit values, on the whole line at once.
inline bool digits_fit_plan(const line_plan& plan, const plain_line& line) noexcept {
    const std::uint64_t non_zero = line.digits & ~line.zeros;
    bool ok = plan.in_domain && (line.zeros & plan.leads) == 0 && (non_zero & plan.fractions) == 0 &&
              (plan.year_nines == 0 || (line.nines & plan.year_nines) != plan.year_nines);
    for (int k = 0; k < plan.negatives; ++k) ok = ok && (non_zero & plan.must_be_non_zero[k]) != 0;
    return ok;
}

#if defined(__SSE2__)

// The plan's permutation with SSSE3: each 16 bytes of the record are the OR of one shuffle of
// each 16-byte lane of the line, whose indexes are the sources moved down by the lane's start
// and raised by 0x70 with saturation, so that only the lane's own bytes keep bit 7 clear
// (a fixed byte's 0x80 stays at 0xc0 or above), plus the fixed bytes.
[[gnu::always_inline, CATCONV_SHUFFLES]] inline void permute_ssse3(const line_plan& plan, const char* text,
                                                                   char* out) noexcept {
    const auto* lanes = reinterpret_cast<const __m128i*>(text);
    const __m128i line[4] = {_mm_loadu_si128(lanes), _mm_loadu_si128(lanes + 1), _mm_loadu_si128(lanes + 2),
                             _mm_loadu_si128(lanes + 3)};
    const __m128i raise = _mm_set1_epi8(0x70);
#pragma GCC unroll 4
    for (std::size_t q = 0; q < line_plan_bytes / 16; ++q) {
        const __m128i source = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.source) + q);
        __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.fixed) + q);
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m) {
            const __m128i index = _mm_adds_epu8(_mm_sub_epi8(source, _mm_set1_epi8(static_cast<char>(16 * m))), raise);
            bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(line[m], index));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + q, bytes);
    }
}

#define CATCONV_AVX2 gnu::target("avx2")

// The plan's permutation with AVX2: for each 32 bytes of the record, one shuffle of each of the
// line's four 16-byte lanes (broadcast to both halves, as the shuffle works within halves) by
// the sources' low four bits, blended by their bits 4 and 5 (the lane), plus the fixed bytes
// (a fixed byte's 0x80 makes every shuffle give 0).
[[gnu::always_inline, CATCONV_AVX2]] inline void permute_avx2(const line_plan& plan, const char* text,
                                                              char* out) noexcept {
    const auto* lanes = reinterpret_cast<const __m128i*>(text);
    const __m256i l0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(lanes));
    const __m256i l1 = _mm256_broadcastsi128_si256(_mm_loadu_si128(lanes + 1));
    const __m256i l2 = _mm256_broadcastsi128_si256(_mm_loadu_si128(lanes + 2));
    const __m256i l3 = _mm256_broadcastsi128_si256(_mm_loadu_si128(lanes + 3));
#pragma GCC unroll 2
    for (std::size_t h = 0; h < line_plan_bytes / 32; ++h) {
        const __m256i source = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.source) + h);
        const __m256i odd = _mm256_slli_epi16(source, 3);   // bit 4 to bit 7: lanes 1 and 3
        const __m256i high = _mm256_slli_epi16(source, 2);  // bit 5 to bit 7: lanes 2 and 3
        const __m256i low_lanes =
            _mm256_blendv_epi8(_mm256_shuffle_epi8(l0, source), _mm256_shuffle_epi8(l1, source), odd);
        const __m256i high_lanes =
            _mm256_blendv_epi8(_mm256_shuffle_epi8(l2, source), _mm256_shuffle_epi8(l3, source), odd);
        const __m256i bytes = _mm256_or_si256(_mm256_blendv_epi8(low_lanes, high_lanes, high),
                                              _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.fixed) + h));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + h, bytes);
    }
}

const bool have_avx2 = __builtin_cpu_supports("avx2");

#else

#define CATCONV_AVX2

inline void permute_ssse3(const line_plan& plan, const char* text, char* out) noexcept {
    for (std::size_t k = 0; k < line_plan_bytes; ++k) {
        out[k] = static_cast<char>(plan.source[k] == line_plan::fixed_byte ? plan.fixed[k] : text[plan.source[k]]);
    }
}
inline void permute_avx2(const line_plan& plan, const char* text, char* out) noexcept {
    permute_ssse3(plan, text, out);
}

const bool have_avx2 = false;

#endif

// The plan of a line whose shape is cached and whose digits pass its checks, made at the shape's
// first line; nullptr for any other line, which is edited a column at a time.
[[gnu::always_inline]] inline const line_plan* plan_for(const plain_line& line) noexcept {
    if (line.plan == nullptr) return nullptr;
    line_plan& plan = *line.plan;
    if (!plan.made) make_plan(line, plan);
    return digits_fit_plan(plan, line) ? &plan : nullptr;
}

// Whether a line is edited by the plan of its shape, made before (the common case, kept free of
// calls: the rest is a function apart).
[[gnu::always_inline]] inline const line_plan* made_plan_for(const plain_line& line) noexcept {
    const line_plan* plan = line.plan;
    return plan != nullptr && plan->made && digits_fit_plan(*plan, line) ? plan : nullptr;
}

// Each permutation: a line of a made plan, then the rest (a plan to make, or a column at a time).
[[gnu::noinline, CATCONV_AVX2]] bool edit_other_line_avx2(const plain_line& line, char* out) noexcept {
    if (const line_plan* plan = plan_for(line)) {
        permute_avx2(*plan, line.text, out);
        return true;
    }
    return put_columns(line, out);
}
[[CATCONV_AVX2]] bool edit_line_avx2(const plain_line& line, char* out) noexcept {
    if (const line_plan* plan = made_plan_for(line)) {
        permute_avx2(*plan, line.text, out);
        return true;
    }
    return edit_other_line_avx2(line, out);
}
[[gnu::noinline, CATCONV_SHUFFLES]] bool edit_other_line_ssse3(const plain_line& line, char* out) noexcept {
    if (const line_plan* plan = plan_for(line)) {
        permute_ssse3(*plan, line.text, out);
        return true;
    }
    return put_columns(line, out);
}
[[CATCONV_SHUFFLES]] bool edit_line_ssse3(const plain_line& line, char* out) noexcept {
    if (const line_plan* plan = made_plan_for(line)) {
        permute_ssse3(*plan, line.text, out);
        return true;
    }
    return edit_other_line_ssse3(line, out);
}
[[CATCONV_SHUFFLES]] bool edit_line_columns(const plain_line& line, char* out) noexcept {
    return put_columns(line, out);
}
bool edit_line_never(const plain_line&, char*) noexcept { return false; }

using line_editor = bool (*)(const plain_line&, char*) noexcept;
const line_editor chosen_editor = have_avx2 ? edit_line_avx2 : have_ssse3 ? edit_line_ssse3 : edit_line_never;

}  // namespace

bool decimal_lines_supported() noexcept { return have_ssse3; }

bool line_way_supported(line_way way) noexcept { return have_ssse3 && (way != line_way::avx2 || have_avx2); }

[[CATCONV_SHUFFLES]] bool edit_decimal_column(const char* digits, int length, int point, bool negative,
                                              column_rule rule, edit_descriptor field, char* out) noexcept {
    if (!have_ssse3) return false;
    for (std::size_t c = 0; c < line_items; ++c) {
        if (output_sources[c].rule != rule || output_layout[c].width != field.width ||
            output_layout[c].decimals != field.decimals) {
            continue;
        }
        const shuffle_entry* e = column_entry(digits, length, point, negative, rule, field, *tables.of_column[c]);
        if (e == nullptr) return false;
        put_column(digits, *e, out);
        return true;
    }
    return false;  // no column of the line is edited so
}

bool edit_plain_line(const plain_line& line, char* out) noexcept { return chosen_editor(line, out); }

bool edit_plain_line(const plain_line& line, char* out, line_way way) noexcept {
    if (!line_way_supported(way)) return false;
    switch (way) {
    case line_way::chosen: return chosen_editor(line, out);
    case line_way::columns: return edit_line_columns(line, out);
    case line_way::ssse3: return edit_line_ssse3(line, out);
    case line_way::avx2: return edit_line_avx2(line, out);
    }
    return false;
}

}  // namespace catconv
