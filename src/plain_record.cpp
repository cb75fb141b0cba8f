// The plain-record fast paths: the vector way over the classes of a line's bytes, its cache of
// line shapes, and the scalar way for plain lines of any length.
#include "plain_record.hpp"

#include "decimal.hpp"
#include "record_grammar.hpp"

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <type_traits>
#include <unistd.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace catconv {

// A cached shape's places are plain_line's from, length, point and negative, which lie together;
// cache entries are whole cache lines and, like all their parts, need no destructor, so that the
// zero bytes the cache starts with are entries with no plan made.
static_assert(offsetof(plain_line, length) == offsetof(plain_line, from) + offsetof(plain_shape_cache::places, length));
static_assert(offsetof(plain_line, point) == offsetof(plain_line, from) + offsetof(plain_shape_cache::places, point));
static_assert(offsetof(plain_line, negative) ==
              offsetof(plain_line, from) + offsetof(plain_shape_cache::places, negative));
static_assert(sizeof(plain_shape_cache::places) == offsetof(plain_line, negative) + 2 - offsetof(plain_line, from));
static_assert(sizeof(plain_shape_cache::entry) % 64 == 0 && sizeof(plain_shape_cache::shape) == 64);
static_assert(std::is_trivially_destructible_v<plain_shape_cache::entry>);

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

// The class byte of each byte the cached way looks at: one code a class, the same for every byte
// of the class, 0 for a byte of none (a letter, a control character, a byte from 0x80 up).
// Digits have bit 5, and the '0' and the '9' bits 6 and 7 besides, which a shape leaves out; the
// other codes lie in bits 0 to 4. A byte's code is low_nibble[b & 15] & high_nibble[b >> 4]:
// the bytes 0x0_ have theirs in bits 3 and 4 (tab, line feed, carriage return), the bytes 0x2_
// in bits 0 to 2 (blank, '+', ',', '-', '.'), the digits in bits 5 to 7, so no byte of one row
// takes the code of another row's byte with the same low nibble.
namespace code {
constexpr std::uint8_t blank = 0x01, plus = 0x02, comma = 0x03, minus = 0x04, dot = 0x05;
constexpr std::uint8_t tab = 0x08, newline = 0x10, cr = 0x18;
constexpr std::uint8_t digit = 0x20, zero = 0x40, nine = 0x80;
constexpr std::uint8_t shape = 0x3F;  // what a shape keeps of a code
}  // namespace code

// Each table twice, for the two 16-byte lanes of an AVX2 shuffle.
alignas(32) constexpr std::uint8_t low_nibble[32] = {
#define CATCONV_LOW_NIBBLE                                                                                      \
    code::blank | code::digit | code::zero, /* ' ', '0' */                                                      \
        code::digit, code::digit, code::digit, code::digit, code::digit, code::digit, code::digit, code::digit, \
        code::tab | code::digit | code::nine, /* '\t', '9' */                                                   \
        code::newline, code::plus, code::comma, code::minus | code::cr, /* '-', '\r' */ code::dot, 0
    CATCONV_LOW_NIBBLE, CATCONV_LOW_NIBBLE
#undef CATCONV_LOW_NIBBLE
};
alignas(32) constexpr std::uint8_t high_nibble[32] = {code::tab | code::newline | code::cr,
                                                      0,
                                                      code::blank | code::plus | code::comma | code::minus | code::dot,
                                                      code::digit | code::zero | code::nine,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      code::tab | code::newline | code::cr,
                                                      0,
                                                      code::blank | code::plus | code::comma | code::minus | code::dot,
                                                      code::digit | code::zero | code::nine};
alignas(32) constexpr char low_nibbles[32] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
                                              0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
                                              0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};

// A weight for each byte of a shape, for its hash: the sum of the class codes times the weights of
// their places, taken 16 bits at a time (an exclusive or of the bytes alone would let a class
// move 8 places without changing it).
alignas(64) constexpr std::int8_t shape_weights[64] = {
    7,  87,  11, 89,  59, 73, 9,  31,  121, 31,  17, 97, 7,  121, 25, 35,  83, 85, 65, 67, 99, 29,
    79, 15,  21, 105, 67, 57, 3,  127, 81,  115, 51, 67, 37, 25,  87, 109, 11, 23, 57, 25, 87, 75,
    53, 123, 69, 87,  19, 69, 89, 31,  75,  107, 95, 31, 1,  73,  5,  41,  85, 93, 23, 11};

// A shape's mask for a line of n bytes before its line feed: 64 bytes from shape_bits + 63 - n,
// code::shape through the line feed, then 0.
alignas(64) constexpr unsigned char shape_bits[128] = {
#define CATCONV_SHAPE_8 \
    code::shape, code::shape, code::shape, code::shape, code::shape, code::shape, code::shape, code::shape
    CATCONV_SHAPE_8, CATCONV_SHAPE_8, CATCONV_SHAPE_8, CATCONV_SHAPE_8,
    CATCONV_SHAPE_8, CATCONV_SHAPE_8, CATCONV_SHAPE_8, CATCONV_SHAPE_8,
#undef CATCONV_SHAPE_8
};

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
    static vector load_aligned(const char* p) noexcept { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store_aligned(char* p, vector v) noexcept { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static vector exclusive(vector a, vector b) noexcept { return _mm_xor_si128(a, b); }
    static vector add(vector a, vector b) noexcept { return _mm_add_epi8(a, b); }
    static vector shift_left_2(vector v) noexcept { return _mm_slli_epi16(v, 2); }
    static bool is_zero(vector v) noexcept {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
    }
    // The weighted sums of pairs of bytes (pmaddubsw's, which never saturates here: codes are
    // below 64, weights below 128), added up as 16-bit words into one 64-bit word.
    static std::uint64_t fold(const vector* part) noexcept {
        vector sum = _mm_setzero_si128();
        const __m128i low_bytes = _mm_set1_epi16(0xFF);
        for (int k = 0; k < 4; ++k) {
            const vector w = _mm_load_si128(reinterpret_cast<const __m128i*>(shape_weights + 16 * k));
            const vector even =
                _mm_mullo_epi16(_mm_and_si128(part[k], low_bytes), _mm_srai_epi16(_mm_slli_epi16(w, 8), 8));
            const vector odd = _mm_mullo_epi16(_mm_srli_epi16(part[k], 8), _mm_srai_epi16(w, 8));
            sum = _mm_add_epi16(sum, _mm_add_epi16(even, odd));
        }
        sum = _mm_add_epi16(sum, _mm_unpackhi_epi64(sum, sum));
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum));
    }
    // Without a byte shuffle: each class's compare, its code kept where it matched.
    static vector classes(vector v) noexcept {
        const auto is = [v](char ch, std::uint8_t c) {
            return _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(ch)), _mm_set1_epi8(static_cast<char>(c)));
        };
        const vector digit = both(greater(v, '0' - 1), greater(splat('9' + 1), v));
        vector c = _mm_and_si128(digit, _mm_set1_epi8(code::digit));
        c = either(c, either(is('0', code::zero), is('9', code::nine)));
        c = either(c, either(is(' ', code::blank), is('+', code::plus)));
        c = either(c, either(is(',', code::comma), is('-', code::minus)));
        c = either(c, either(is('.', code::dot), is('\t', code::tab)));
        return either(c, either(is('\n', code::newline), is('\r', code::cr)));
    }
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
    static vector load_aligned(const char* p) noexcept {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store_aligned(char* p, vector v) noexcept { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static vector exclusive(vector a, vector b) noexcept { return _mm256_xor_si256(a, b); }
    static vector add(vector a, vector b) noexcept { return _mm256_add_epi8(a, b); }
    static vector shift_left_2(vector v) noexcept { return _mm256_slli_epi16(v, 2); }
    static bool is_zero(vector v) noexcept { return _mm256_testz_si256(v, v) != 0; }
    static std::uint64_t fold(const vector* part) noexcept {
        const vector w0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(shape_weights));
        const vector w1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(shape_weights + 32));
        const vector sums = _mm256_add_epi16(_mm256_maddubs_epi16(part[0], w0), _mm256_maddubs_epi16(part[1], w1));
        __m128i x = _mm_add_epi16(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        x = _mm_add_epi16(x, _mm_unpackhi_epi64(x, x));
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
    }
    // Two byte shuffles, on the low and the high nibble (pshufb gives 0 for a byte from 0x80 up).
    static vector classes(vector v) noexcept {
        const vector high_nibbles = _mm256_and_si256(_mm256_srli_epi16(v, 4), load(low_nibbles));
        return _mm256_and_si256(_mm256_shuffle_epi8(load(reinterpret_cast<const char*>(low_nibble)), v),
                                _mm256_shuffle_epi8(load(reinterpret_cast<const char*>(high_nibble)), high_nibbles));
    }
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
const ways_of<bool (*)(const char*, std::size_t, plain_shape_cache::shape&) noexcept> shape_ways{
    baseline_way::line_shape, avx2_way::line_shape};

}  // namespace

bool read_plain_line_vector(const char* text, std::size_t available, plain_line& line, vector_isa isa) noexcept {
    return vector_ways[isa](text, available, line);
}

bool read_plain_line_cached(const char* text, std::size_t available, plain_line& line, plain_shape_cache& cache,
                            vector_isa isa) noexcept {
    return cached_ways[isa](text, available, line, cache);
}

bool (*const chosen_plain_line_cached)(const char*, std::size_t, plain_line&,
                                       plain_shape_cache&) noexcept = cached_ways.chosen;

bool plain_line_shape(const char* text, std::size_t available, plain_shape_cache::shape& shape,
                      vector_isa isa) noexcept {
    return shape_ways[isa](text, available, shape);
}

#else

bool read_plain_line_vector(const char*, std::size_t, plain_line&, vector_isa) noexcept { return false; }
bool read_plain_line_cached(const char*, std::size_t, plain_line&, plain_shape_cache&, vector_isa) noexcept {
    return false;
}
namespace {
bool no_plain_line_cached(const char*, std::size_t, plain_line&, plain_shape_cache&) noexcept { return false; }
}  // namespace
bool (*const chosen_plain_line_cached)(const char*, std::size_t, plain_line&,
                                       plain_shape_cache&) noexcept = no_plain_line_cached;
bool plain_line_shape(const char*, std::size_t, plain_shape_cache::shape&, vector_isa) noexcept { return false; }
bool processor_has_avx2_bmi2() noexcept { return false; }

#endif

// One allocation, zero bytes from the system where it is large (calloc touches none of them), so
// that only the pages of shapes kept are ever touched. A failure goes through the new-handler, as
// operator new's does.
namespace {
constexpr std::size_t cache_line = 64;
constexpr std::size_t cache_memory_size =
    cache_line + plain_shape_cache::slots * (sizeof(plain_shape_cache::shape) + sizeof(plain_shape_cache::entry)) +
    plain_shape_cache::slots / 2;
}  // namespace

plain_shape_cache::plain_shape_cache() {
    constexpr std::size_t line = cache_line;
    constexpr std::size_t size = cache_memory_size;
    while ((memory_ = std::calloc(1, size)) == nullptr) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
    // Shapes and entries start on a cache line, as their types are aligned.
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(memory_) + line - 1) & ~std::uintptr_t{line - 1};
    auto* bytes = static_cast<unsigned char*>(memory_) + (start - reinterpret_cast<std::uintptr_t>(memory_));
    shapes = reinterpret_cast<shape*>(bytes);
    entries = reinterpret_cast<entry*>(bytes + slots * sizeof(shape));
    used_last = bytes + slots * (sizeof(shape) + sizeof(entry));
}

plain_shape_cache::~plain_shape_cache() { std::free(memory_); }

void plain_shape_cache::touch_all() noexcept {
    // The whole pages of the memory (a large calloc is pages of its own, never written yet).
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const auto size = static_cast<std::uintptr_t>(page);
    const auto begin = reinterpret_cast<std::uintptr_t>(memory_);
    const std::uintptr_t first = (begin + size - 1) & ~(size - 1);
    const std::uintptr_t last = (begin + cache_memory_size) & ~(size - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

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
