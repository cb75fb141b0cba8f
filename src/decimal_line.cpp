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

void make_plan(const plain_line& line, line_plan& plan) noexcept {
    plan = {};
    plan.made = true;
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
        const std::size_t index = entry_index(negative, int_len, frac_len);
        if (!(*tables.of_column[c])[index].fits) return;
        plan.src[c] = static_cast<std::uint8_t>(from);
        plan.entry[c] = static_cast<std::uint8_t>(index);
    }
    plan.in_domain = true;
}

// A column's digits and the shuffle that edits them; no entry: outside the proven domain.
struct column_text {
    const char* digits;
    const shuffle_entry* entry;
};

// The output line, column after column from `column_of(c)`; false at the first column without an
// entry, when a column `may_fail`. Left to right: each column's 16-byte store runs into the next
// column, which overwrites it.
template <bool may_fail, class column_at>
[[gnu::always_inline, CATCONV_SHUFFLES]] inline bool put_line(char* out, column_at column_of) noexcept {
    char* p = out;
#pragma GCC unroll 10
    for (std::size_t c = 0; c < line_items; ++c) {
        const column_text col = column_of(c);
        if (may_fail && col.entry == nullptr) return false;
        put_column(col.digits, *col.entry, p);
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

}  // namespace

bool decimal_lines_supported() noexcept { return have_ssse3; }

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

[[CATCONV_SHUFFLES]] bool edit_plain_line(const plain_line& line, char* out) noexcept {
    if (!have_ssse3) return false;
    if (line.plan != nullptr) {
        // A line of a cached shape: its plan, made at the shape's first line, and the checks on
        // the line's digits; then one shuffle a column.
        line_plan& plan = *line.plan;
        if (!plan.made) make_plan(line, plan);
        if (digits_fit_plan(plan, line)) {
            return put_line<false>(out, [&](std::size_t c) {
                return column_text{line.text + plan.src[c], &(*tables.of_column[c])[plan.entry[c]]};
            });
        }
    }
    return put_line<true>(out, [&](std::size_t c) {
        const int v = output_sources[c].value;
        const char* digits = line.text + line.from[v];  // moved past leading zeros by column_entry
        const shuffle_entry* e = column_entry(digits, line.length[v], line.point[v], (line.negative >> v & 1U) != 0,
                                              output_sources[c].rule, output_layout[c], *tables.of_column[c]);
        return column_text{digits, e};
    });
}

}  // namespace catconv
