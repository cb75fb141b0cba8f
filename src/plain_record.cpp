// The plain-record fast paths: the vector way over the classes of a line's bytes, its cache of
// line shapes, and the scalar way for plain lines of any length.
#include "plain_record.hpp"

#include "decimal.hpp"
#include "record_grammar.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace catconv {

namespace {

constexpr std::uint64_t ascii_zeros = 0x3030303030303030ULL;
constexpr std::uint64_t pow10_int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
constexpr double plus_or_minus_one[] = {1.0, -1.0};

// The float of a plain value: w < 10^14 and 10^decimals (decimals <= 7) are exact doubles, so
// their quotient is the correctly rounded double, as decimal_to_float computes it, and it lies
// far inside the float range. Multiplying by -1 is exact and keeps -0.
inline float plain_float(std::uint64_t w, int decimals, bool negative) noexcept {
    const double d = static_cast<double>(static_cast<std::int64_t>(w)) / exact_pow10[decimals];
    return static_cast<float>(d * plus_or_minus_one[negative ? 1 : 0]);
}

std::uint64_t load8(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;  // little-endian: p[0] is the lowest byte
}

// The number of ASCII digits that v's bytes start with, 0..8. After the xor, digits are the
// bytes 0..9; a byte above 9 gets its high bit from the addition or from itself. A carry out of
// a byte can only mark bytes after it, which lie behind the first non-digit anyway.
int leading_digits(std::uint64_t v) noexcept {
    const std::uint64_t t = v ^ ascii_zeros;
    const std::uint64_t non_digits = ((t + 0x7676767676767676ULL) | t) & 0x8080808080808080ULL;
    return std::countr_zero(non_digits) >> 3;
}

// The value of the first n (1..8) digits of v. They are moved to the top bytes, so that the
// bytes below act as leading zeros, and combined 2, 4 and 8 at a time.
std::uint64_t digits_value(std::uint64_t v, int n) noexcept {
    if (n <= 4) {
        // The same in 32 bits: pairs in bytes 0 and 2, then one multiply.
        std::uint32_t t = (static_cast<std::uint32_t>(v) ^ 0x30303030U) << (8 * (4 - n));
        t = t * 10 + (t >> 8);
        return (t & 0xFF) * 100 + ((t >> 16) & 0xFF);
    }
    std::uint64_t t = (v ^ ascii_zeros) << (8 * (8 - n));
    t = t * 10 + (t >> 8);
    t = (((t & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((t >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    return t;
}

// One plain value at p: [sign] up to 7 digits [. up to 7 digits]. Stores it and returns the byte
// after it, or nullptr when the value is not of that shape.
inline const char* plain_value(const char* p, float& value) noexcept {
    const char c = *p;
    const bool negative = c == '-';
    p += (c == '-' || c == '+') ? 1 : 0;
    std::uint64_t v = load8(p);
    const int whole_digits = leading_digits(v);
    if (whole_digits == 8) return nullptr;
    std::uint64_t w = whole_digits > 0 ? digits_value(v, whole_digits) : 0;
    p += whole_digits;
    int decimals = 0;
    if (*p == '.') {
        v = load8(++p);
        decimals = leading_digits(v);
        if (decimals == 8) return nullptr;
        if (decimals > 0) w = w * pow10_int[decimals] + digits_value(v, decimals);
        p += decimals;
    }
    if (whole_digits + decimals == 0) return nullptr;
    value = plain_float(w, decimals, negative);
    return p;
}

}  // namespace

const char* read_plain_record_scalar(const char* p, const char* const line_end, event_fields& fields) noexcept {
    float values[record_values];
#pragma GCC unroll 10
    for (int i = 0; i < record_values; ++i) {
        while (is_blank(*p)) ++p;  // stops at the line feed at the latest
        p = plain_value(p, values[i]);
        if (p == nullptr) return nullptr;
        // What ends the value must end it plainly. Before the tenth value a line end means the
        // record goes on on the next line, which the general path reads; after it, the rest of
        // the line is discarded, and a line feed or the carriage return of a CRLF line is the
        // common end.
        const char c = *p;
        const bool last = i == record_values - 1;
        if (!(is_blank(c) || c == ',' || (last && (c == '\n' || c == '\r')))) return nullptr;
        while (is_blank(*p)) ++p;
        if (!last && *p == ',') ++p;
    }
    // Nothing but the carriage return of a CRLF line may stand after the tenth value: other
    // text is rare, and the general path reads it (and tells of it).
    if (*p == '\r') ++p;
    if (p != line_end) return nullptr;
    for (int i = 0; i < record_values; ++i) fields.*read_order[i] = values[i];
    return line_end + 1;
}

#if defined(__SSE2__)

namespace {

// One bit per byte of a 64-byte block of a line: bit i stands for line[i].
struct byte_classes {
    std::uint64_t digit = 0;
    std::uint64_t dot = 0;
    std::uint64_t sign = 0;
    std::uint64_t blank = 0;  // blank or tab
    std::uint64_t comma = 0;
    std::uint64_t newline = 0;
    std::uint64_t minus = 0;
    std::uint64_t cr = 0;
    std::uint64_t zero = 0;
    std::uint64_t nine = 0;
};

// Bits first..last (last <= 63).
[[gnu::always_inline]] inline std::uint64_t bit_range(int first, int last) {
    return ((std::uint64_t{2} << last) - 1) & ~((std::uint64_t{1} << first) - 1);  // 2 << 63 wraps to 0
}

// The body of the vector way, given the line's classes; compiled into each of the wrappers below
// with their instruction sets. Finds where each value's digits stand; converts nothing.
[[gnu::always_inline]] inline bool plain_line_vector(const char* line, std::size_t available, const byte_classes& c,
                                                     plain_line& out) noexcept {
    // The line must end, with its line feed, among the bytes at hand and within the block.
    const std::uint64_t at_hand = available >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << available) - 1;
    const std::uint64_t line_feeds = c.newline & at_hand;
    if (line_feeds == 0) return false;
    const int line_length = std::countr_zero(line_feeds);
    // Tokens are runs of bytes other than blanks, tabs and commas before the line feed.
    const std::uint64_t in_line = (std::uint64_t{1} << line_length) - 1;
    const std::uint64_t token = in_line & ~(c.blank | c.comma);
    const std::uint64_t token_starts = token & ~(token << 1);
    std::uint64_t starts = token_starts;
    std::uint64_t ends = token & ~(token >> 1);
    int first[record_values];
    int last[record_values];
    for (int i = 0; i < record_values; ++i) {
        first[i] = std::countr_zero(starts);  // 64 once the tokens run out
        last[i] = std::countr_zero(ends);
        starts &= starts - 1;
        ends &= ends - 1;
    }
    if (first[9] == 64) return false;  // fewer than ten values: the record goes on past this line
    if (starts != 0) return false;     // text after the tenth value: rare, read by the general path
    // A carriage return ending the tenth token (a CRLF line) is discarded with the rest.
    if (line[last[9]] == '\r') --last[9];
    if (last[9] < first[9]) return false;
    // Up to the end of the tenth value: only digits, points and signs in the tokens, signs only
    // at their starts; no comma before the first value and no two commas between two values
    // (those are null values). The first non-blank after each comma is found by letting a carry
    // run through the blanks that follow it.
    const std::uint64_t checked = bit_range(0, last[9]);
    const std::uint64_t plain = c.digit | c.dot | c.sign;
    if ((token & ~plain & checked) != 0 || (c.sign & ~token_starts & checked) != 0) return false;
    const std::uint64_t after_comma = c.comma << 1;
    const std::uint64_t next_non_blank = ((c.blank + (after_comma & c.blank)) & ~c.blank) | (after_comma & ~c.blank);
    const std::uint64_t before_tenth = (std::uint64_t{1} << first[9]) - 1;
    if ((c.comma & ((std::uint64_t{1} << first[0]) - 1)) != 0 || (next_non_blank & c.comma & before_tenth) != 0) {
        return false;
    }
    std::uint16_t negative = 0;
#pragma GCC unroll 10
    for (int i = 0; i < record_values; ++i) {
        const std::uint64_t sign = (c.sign >> first[i]) & 1;
        negative = static_cast<std::uint16_t>(negative | (line[first[i]] == '-' ? 1U << i : 0U));
        const int from = first[i] + static_cast<int>(sign);
        const int length = last[i] + 1 - from;  // digits and points
        if (length < 1) return false;           // a lone sign
        const std::uint64_t points = (c.dot >> from) & ((std::uint64_t{2} << (length - 1)) - 1);
        int point = length;
        if (points == 0) {
            if (length > 7) return false;  // as plain_value: at most 7 digits
        } else {
            if ((points & (points - 1)) != 0) return false;  // two points
            point = std::countr_zero(points);
            if (length == 1 || point > 7 || length - 1 - point > 7) return false;  // a lone point; 7 digits a side
        }
        out.from[i] = static_cast<std::uint8_t>(from);
        out.length[i] = static_cast<std::uint8_t>(length);
        out.point[i] = static_cast<std::uint8_t>(point);
    }
    out.text = line;
    out.next = line + line_length + 1;
    out.negative = negative;
    return true;
}

// The vector way through a cache of line shapes: a line whose bytes fall in the same classes at
// the same places as one seen before has the same tokens and passes the same checks, whatever its
// digits, so its value places are the cached ones. The whole key is compared: a collision only
// costs the full way. Lines the full way rejects are not cached.
[[gnu::always_inline]] inline bool plain_line_cached(const char* line, std::size_t available, const byte_classes& c,
                                                     plain_line& out, plain_shape_cache& cache) noexcept {
    const std::uint64_t at_hand = available >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << available) - 1;
    const std::uint64_t line_feeds = c.newline & at_hand;
    if (line_feeds == 0) return false;
    const auto length = static_cast<std::uint32_t>(std::countr_zero(line_feeds));
    const std::uint64_t in_line = (std::uint64_t{1} << length) - 1;
    const plain_shape_cache::shape key{c.digit & in_line, c.dot & in_line,   c.sign & in_line, c.minus & in_line,
                                       c.blank & in_line, c.comma & in_line, c.cr & in_line,   length};
    // A byte of no class (a letter, a control character) is never part of a plain line.
    if ((in_line & ~(key.digit | key.dot | key.sign | key.blank | key.comma | key.cr)) != 0) return false;
    // Every mask folded into one word, whose product's high bits pick the slot.
    const std::uint64_t folded = key.digit ^ std::rotl(key.dot, 7) ^ std::rotl(key.sign, 13) ^
                                 std::rotl(key.blank, 19) ^ std::rotl(key.comma, 29) ^ std::rotl(key.cr, 37) ^
                                 std::rotl(key.minus, 43) ^ length;
    const std::size_t set = (folded * 0x9E3779B97F4A7C15ULL) >> (64 - plain_shape_cache::set_bits);
    // Which entry of the set holds the shape: 0 or 1; 2: neither.
    std::size_t in_set = cache.entries[2 * set].key == key ? 0 : cache.entries[2 * set + 1].key == key ? 1 : 2;
    if (in_set == 2) {
        plain_line fresh;
        if (!plain_line_vector(line, available, c, fresh)) return false;
        in_set = 1 - cache.used_last[set];
        plain_shape_cache::entry& taken = cache.entries[2 * set + in_set];
        taken.key = key;
        taken.line = fresh;
        taken.plan.made = false;
    }
    cache.used_last[set] = static_cast<std::uint8_t>(in_set);
    plain_shape_cache::entry& e = cache.entries[2 * set + in_set];
    out = e.line;
    out.text = line;
    out.next = line + length + 1;
    out.zeros = c.zero & in_line;
    out.nines = c.nine & in_line;
    out.digits = key.digit;
    out.plan = &e.plan;
    return true;
}

// The instruction sets: the x86-64 baseline's 16-byte compares, and AVX2's 32-byte ones with the
// bit instructions (tzcnt, shlx, blsr) that shorten the rest. The same masks and integer
// operations: the same results.
namespace baseline_way {
struct lanes {
    using vector = __m128i;
    static constexpr int width = 16;
    static vector load(const char* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static vector splat(char c) noexcept { return _mm_set1_epi8(c); }
    static vector equal(vector v, char c) noexcept { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
    static vector greater(vector v, char c) noexcept { return _mm_cmpgt_epi8(v, _mm_set1_epi8(c)); }
    static vector greater(vector a, vector b) noexcept { return _mm_cmpgt_epi8(a, b); }
    static vector both(vector a, vector b) noexcept { return _mm_and_si128(a, b); }
    static vector either(vector a, vector b) noexcept { return _mm_or_si128(a, b); }
    static std::uint64_t bits(vector m) noexcept { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
};
#include "plain_line_classes.inc"
}  // namespace baseline_way

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif
namespace avx2_way {
struct lanes {
    using vector = __m256i;
    static constexpr int width = 32;
    static vector load(const char* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static vector splat(char c) noexcept { return _mm256_set1_epi8(c); }
    static vector equal(vector v, char c) noexcept { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }
    static vector greater(vector v, char c) noexcept { return _mm256_cmpgt_epi8(v, _mm256_set1_epi8(c)); }
    static vector greater(vector a, vector b) noexcept { return _mm256_cmpgt_epi8(a, b); }
    static vector both(vector a, vector b) noexcept { return _mm256_and_si256(a, b); }
    static vector either(vector a, vector b) noexcept { return _mm256_or_si256(a, b); }
    static std::uint64_t bits(vector m) noexcept { return static_cast<std::uint32_t>(_mm256_movemask_epi8(m)); }
};
#include "plain_line_classes.inc"
}  // namespace avx2_way
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace

bool processor_has_avx2_bmi2() noexcept {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                            __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    return has;
}

namespace {

// Each way, for each instruction set, in the order of vector_isa; the chosen one picked at start.
template <class way>
struct ways_of {
    way baseline, avx2, chosen = processor_has_avx2_bmi2() ? avx2 : baseline;
    way operator[](vector_isa isa) const noexcept {
        return isa == vector_isa::chosen ? chosen : isa == vector_isa::avx2 ? avx2 : baseline;
    }
};
const ways_of<bool (*)(const char*, std::size_t, plain_line&) noexcept> vector_ways{baseline_way::line_vector,
                                                                                    avx2_way::line_vector};
const ways_of<bool (*)(const char*, std::size_t, plain_line&, plain_shape_cache&) noexcept> cached_ways{
    baseline_way::line_cached, avx2_way::line_cached};

}  // namespace

bool read_plain_line_vector(const char* text, std::size_t available, plain_line& line, vector_isa isa) noexcept {
    return vector_ways[isa](text, available, line);
}

bool read_plain_line_cached(const char* text, std::size_t available, plain_line& line, plain_shape_cache& cache,
                            vector_isa isa) noexcept {
    return cached_ways[isa](text, available, line, cache);
}

bool read_plain_line_cached(const char* text, std::size_t available, plain_line& line,
                            plain_shape_cache& cache) noexcept {
    return cached_ways.chosen(text, available, line, cache);
}

#else

bool read_plain_line_vector(const char*, std::size_t, plain_line&, vector_isa) noexcept { return false; }
bool read_plain_line_cached(const char*, std::size_t, plain_line&, plain_shape_cache&, vector_isa) noexcept {
    return false;
}
bool read_plain_line_cached(const char*, std::size_t, plain_line&, plain_shape_cache&) noexcept { return false; }
bool processor_has_avx2_bmi2() noexcept { return false; }

#endif

// The float of value i of a plain line.
[[gnu::always_inline]] inline float value_of(const plain_line& line, int i) noexcept {
    const char* const digits = line.text + line.from[i];
    const int length = line.length[i];
    const int point = line.point[i];
    std::uint64_t v = load8(digits);
    std::uint64_t w;
    int decimals = 0;
    if (point == length) {
        w = digits_value(v, length);
    } else {
        decimals = length - 1 - point;
        if (length <= 8) {
            // All in one word: close the gap of the point and convert the digits at once.
            if (decimals > 0) {
                const std::uint64_t below = (std::uint64_t{1} << (8 * point)) - 1;  // point <= 6 here
                v = (v & below) | ((v >> (8 * (point + 1))) << (8 * point));
            }
            w = digits_value(v, length - 1);
        } else {
            w = point > 0 ? digits_value(v, point) : 0;
            if (decimals > 0) w = w * pow10_int[decimals] + digits_value(load8(digits + point + 1), decimals);
        }
    }
    return plain_float(w, decimals, (line.negative >> i & 1U) != 0);
}

void store_plain_line(const plain_line& line, event_fields& fields) noexcept {
    float values[record_values];
#pragma GCC unroll 10
    for (int i = 0; i < record_values; ++i) values[i] = value_of(line, i);
    for (int i = 0; i < record_values; ++i) fields.*read_order[i] = values[i];
}

float plain_line_value(const plain_line& line, int i) noexcept { return value_of(line, i); }

const char* read_plain_record_vector(const char* text, std::size_t available, event_fields& fields,
                                     vector_isa isa) noexcept {
    plain_line line;
    if (!read_plain_line_vector(text, available, line, isa)) return nullptr;
    store_plain_line(line, fields);
    return line.next;
}

}  // namespace catconv
