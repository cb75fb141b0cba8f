#include "list_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace catconv {

namespace {

inline bool is_digit(char c) { return static_cast<unsigned>(c - '0') <= 9; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
// White space of the record layout. A carriage return is not white space.
inline bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }
inline bool is_exponent_letter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

constexpr std::int64_t max_exponent = 99999999;
// Counts above this fill every field anyway; saturating keeps zero apart from non-zero.
constexpr std::uint64_t count_cap = 1000;
constexpr std::size_t kept_digits = decimal_significand::kept_digits;

constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Converts a significand text "d[ddd...]" with decimal exponent `exp10` (value = digits * 10^exp10)
// to the nearest double. `sci` is the decimal exponent of the first digit (digits are non-zero).
double digits_to_double(bool negative, const char* digits, std::size_t count, std::int64_t exp10) {
    const std::int64_t sci = exp10 + static_cast<std::int64_t>(count) - 1;
    const double inf = std::numeric_limits<double>::infinity();
    // Far outside the double range, the text would only need a huge exponent.
    if (sci > 400) return negative ? -inf : inf;
    if (sci < -400) return negative ? -0.0 : 0.0;
    std::array<char, kept_digits + 40> text{};
    std::size_t n = 0;
    if (negative) text[n++] = '-';
    std::memcpy(text.data() + n, digits, count);
    n += count;
    text[n++] = 'e';
    const auto r = std::to_chars(text.data() + n, text.data() + text.size(), exp10);
    double d = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), r.ptr, d);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // from_chars stores nothing then: the value overflows or underflows the double range.
        d = sci > 0 ? inf : 0.0;
        return negative ? -d : d;
    }
    return d;
}

// The nearest float (through double) to w * 10^e, for w of at most 19 digits (0 included) and e
// of any size: far outside the double range the value is 0 or infinite.
float short_decimal_to_float(bool negative, std::uint64_t w, std::int64_t e) {
    if (w == 0) return negative ? -0.0f : 0.0f;
    if (e > -400 && e < 400) return decimal_to_float(negative, w, static_cast<int>(e));
    return nearest_float(negative ? (e > 0 ? -HUGE_VAL : -0.0) : (e > 0 ? HUGE_VAL : 0.0));
}

// Converts the significand text [begin, end) (digits and at most one point, at least one digit)
// with the exponent already read.
float convert_number(bool negative, const char* begin, const char* end, std::int64_t exponent) {
    // Most significands have at most 19 significant digits: one pass gathers them and the power
    // of ten of the last one, as decimal_significand would.
    std::uint64_t w = 0;
    int significant = 0;
    std::int64_t fraction_digits = 0;
    bool after_point = false;
    for (const char* p = begin; p < end && significant <= 19; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        if (after_point) ++fraction_digits;
        if (significant == 0 && *p == '0') continue;
        if (++significant <= 19) w = w * 10 + static_cast<unsigned>(*p - '0');
    }
    if (significant <= 19) return short_decimal_to_float(negative, w, exponent - fraction_digits);
    decimal_significand s;
    for (const char* p = begin; p < end; ++p) {
        if (*p == '.') {
            s.add_point();
        } else {
            s.add_digit(*p);
        }
    }
    return s.to_float(negative, exponent);
}

// Scans one value starting at p (which is not white space, ",", "/" or the window end).
scanned_value scan_value(const char* p, const char* end, bool final) {
    scanned_value v{scanned_value::number, false, 1, 0.0f, p};
    const auto more = [&] {
        v.kind = scanned_value::need_more;
        return v;
    };
    const auto fail = [&](const char* at) {
        v.kind = scanned_value::error;
        v.stop = at;
        return v;
    };

    // A repeat prefix: a count and "*". A "-" before the count, a zero count or a "*" with no
    // count are errors.
    const char* q = p;
    {
        const char* r = q;
        bool minus = false;
        if (*r == '+' || *r == '-') minus = *r++ == '-';
        const char* digits = r;
        std::uint64_t count = 0;
        while (r < end && is_digit(*r)) {
            count = std::min(count * 10 + static_cast<unsigned>(*r - '0'), count_cap);
            ++r;
        }
        if (r == end && !final) return more();
        if (r < end && *r == '*') {
            if (r == digits || minus || count == 0) return fail(r);
            v.count = count;
            q = r + 1;
            if (q == end) {
                if (!final) return more();
                v.kind = scanned_value::nulls;
                v.hit_eof = true;
                v.stop = q;
                return v;
            }
            if (is_white(*q) || *q == ',' || *q == '/') {
                v.kind = scanned_value::nulls;
                v.stop = q;
                return v;
            }
        }
    }

    // The number: [sign] digits [. digits] [exponent].
    const char* r = q;
    bool negative = false;
    if (*r == '+' || *r == '-') negative = *r++ == '-';
    const char* significand = r;
    bool point = false;
    int digit_count = 0;
    while (r < end) {
        if (is_digit(*r)) {
            ++digit_count;
        } else if (*r == '.' && !point) {
            point = true;
        } else {
            break;
        }
        ++r;
    }
    const char* significand_end = r;
    if (r == end && !final) return more();
    if (digit_count == 0) {
        // A lone sign or point before "," or "/" is a null value.
        if (r < end && (*r == ',' || *r == '/')) {
            v.kind = scanned_value::nulls;
            v.stop = r;
            return v;
        }
        return fail(r);
    }

    std::int64_t exponent = 0;
    if (r < end && (is_exponent_letter(*r) || *r == '+' || *r == '-')) {
        // A letter may carry a sign; a sign alone is the exponent's sign.
        if (is_exponent_letter(*r)) {
            ++r;
            if (r == end && !final) return more();
        }
        bool exponent_negative = false;
        if (r < end && (*r == '+' || *r == '-')) {
            exponent_negative = *r++ == '-';
            if (r == end && !final) return more();
        }
        if (r == end || !is_digit(*r)) return fail(r);
        while (r < end && is_digit(*r)) {
            exponent = std::min<std::int64_t>(exponent * 10 + (*r - '0'), max_exponent + 1);
            ++r;
        }
        if (r == end && !final) return more();
        if (exponent > max_exponent) return fail(r);
        if (exponent_negative) exponent = -exponent;
    }
    v.hit_eof = r == end;
    v.stop = r;
    v.value = convert_number(negative, significand, significand_end, exponent);
    return v;
}

}  // namespace

float nearest_float(double d) {
    // FLT_MAX is 2^128 - 2^104; the half-way point to 2^128 is 2^128 - 2^103 = 0x1.ffffffp+127,
    // and a tie there rounds to the even neighbour, which is infinity.
    if (std::fabs(d) >= 0x1.ffffffp+127) {
        return std::signbit(d) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);  // in range: rounds to nearest, ties to even
}

double decimal_to_double_general(bool negative, std::uint64_t w, int exp10) {
    if (w == 0) return negative ? -0.0 : 0.0;
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, w);
    return digits_to_double(negative, digits, static_cast<std::size_t>(r.ptr - digits), exp10);
}

float decimal_to_float(bool negative, std::uint64_t w, int exp10) {
    // Clinger's fast path: w and 10^|exp10| are exact doubles, so one multiplication or division
    // gives the correctly rounded double.
    if (w <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
        const auto dw = static_cast<double>(w);
        const double d = exp10 >= 0 ? dw * exact_pow10[exp10] : dw / exact_pow10[-exp10];
        return nearest_float(negative ? -d : d);
    }
    return nearest_float(decimal_to_double_general(negative, w, exp10));
}

void decimal_significand::add_digit(char c) {
    has_digits_ = true;
    if (after_point_) fraction_digits_ = std::min(fraction_digits_ + 1, count_limit);
    if (significant_ == 0 && c == '0') return;  // leading zeros
    if (significant_ < 19) w_ = w_ * 10 + static_cast<unsigned>(c - '0');
    if (kept_ < kept_digits) {
        digits_[kept_++] = c;
        last_kept_fraction_ = fraction_digits_;
    } else {
        if (c != '0') dropped_non_zero_ = true;
        if (!after_point_) integer_dropped_ = std::min(integer_dropped_ + 1, count_limit);
    }
    significant_ = std::min(significant_ + 1, count_limit);
}

float decimal_significand::to_float(bool negative, std::int64_t exponent) const {
    // w_ holds every significant digit; its last one stands fraction_digits_ after the point.
    if (significant_ <= 19) return short_decimal_to_float(negative, w_, exponent - fraction_digits_);
    // The kept digits, scaled up by the integer digits dropped after them, and a sticky digit
    // below them for any non-zero digit dropped.
    char digits[kept_digits + 1];
    std::memcpy(digits, digits_, kept_);
    std::size_t n = kept_;
    std::int64_t exp10 = exponent - last_kept_fraction_ + integer_dropped_;
    if (dropped_non_zero_) {
        digits[n++] = '1';
        --exp10;
    }
    return nearest_float(digits_to_double(negative, digits, n, exp10));
}

scanned_value value_scanner::at_end_of_value(const char* stop, bool hit_eof) const {
    const std::int64_t exponent = exponent_negative_ ? -exponent_ : exponent_;
    return {scanned_value::number, hit_eof, repeated_ ? count_ : 1, significand_.to_float(negative_, exponent), stop};
}

// The same rules as scan_value, one character at a time: a repeat prefix (whose digits may turn
// out to be the number's own), then [sign] digits [. digits] [exponent].
scanned_value value_scanner::feed(const char* p, const char* const end, bool final) {
    const auto fail = [](const char* at) { return scanned_value{scanned_value::error, false, 1, 0.0f, at}; };
    const auto nulls = [this](const char* at, bool hit_eof) {
        return scanned_value{scanned_value::nulls, hit_eof, repeated_ ? count_ : 1, 0.0f, at};
    };
    for (; p < end; ++p) {
        const char c = *p;
        switch (state_) {
        case state::start:
            state_ = state::prefix;
            if (c == '+' || c == '-') {
                minus_ = negative_ = c == '-';
                continue;
            }
            [[fallthrough]];
        case state::prefix:
            if (is_digit(c)) {
                count_ = std::min(count_ * 10 + static_cast<unsigned>(c - '0'), count_cap);
                count_digits_ = true;
                significand_.add_digit(c);
                continue;
            }
            if (c == '*') {
                if (!count_digits_ || minus_ || count_ == 0) return fail(p);
                significand_.reset();
                negative_ = false;
                repeated_ = true;
                state_ = state::after_star;
                continue;
            }
            state_ = state::significand;  // no repeat count: the prefix began the number
            goto significand;
        case state::after_star:
            if (is_white(c) || c == ',' || c == '/') return nulls(p, false);
            state_ = state::number_sign;
            [[fallthrough]];
        case state::number_sign:
            state_ = state::significand;
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                continue;
            }
            [[fallthrough]];
        case state::significand:
        significand:
            if (is_digit(c)) {
                significand_.add_digit(c);
                continue;
            }
            if (c == '.' && !significand_.has_point()) {
                significand_.add_point();
                continue;
            }
            if (!significand_.has_digits()) return c == ',' || c == '/' ? nulls(p, false) : fail(p);
            if (is_exponent_letter(c)) {
                state_ = state::exponent_letter;
                continue;
            }
            if (c == '+' || c == '-') {
                exponent_negative_ = c == '-';
                state_ = state::exponent_sign;
                continue;
            }
            return at_end_of_value(p, false);
        case state::exponent_letter:
            if (c == '+' || c == '-') {
                exponent_negative_ = c == '-';
                state_ = state::exponent_sign;
                continue;
            }
            [[fallthrough]];
        case state::exponent_sign:
            if (!is_digit(c)) return fail(p);
            state_ = state::exponent_digits;
            [[fallthrough]];
        case state::exponent_digits:
            if (is_digit(c)) {
                exponent_ = std::min<std::int64_t>(exponent_ * 10 + (c - '0'), max_exponent + 1);
                continue;
            }
            if (exponent_ > max_exponent) return fail(p);
            return at_end_of_value(p, false);
        }
    }
    if (!final) return {scanned_value::need_more, false, 1, 0.0f, end};
    // End of file ends the value.
    switch (state_) {
    case state::after_star: return nulls(end, true);
    case state::prefix:
    case state::significand: return significand_.has_digits() ? at_end_of_value(end, true) : fail(end);
    case state::exponent_digits: return exponent_ > max_exponent ? fail(end) : at_end_of_value(end, true);
    default: return fail(end);
    }
}

bool record_reader::take(const scanned_value& v, event_fields& fields, read_status& status) {
    if (v.kind == scanned_value::error) {
        phase_ = phase::rest_of_bad_line;
        return false;
    }
    const auto copies =
        static_cast<int>(std::min<std::uint64_t>(v.count, static_cast<std::uint64_t>(record_values - field_)));
    if (v.kind == scanned_value::number) {
        for (int k = 0; k < copies; ++k) fields.*read_order[field_ + k] = v.value;
    }
    field_ += copies;
    if (v.hit_eof) {
        // End of file right after the value: only a record whose tenth field this value fills by
        // itself is complete; copies ended by end of file leave fields unfilled.
        const bool complete = field_ == record_values && copies == 1;
        status = complete ? read_status::ok : read_status::end_of_file;
        return true;
    }
    phase_ = phase::after_value;
    return false;
}

read_result record_reader::parse(const char* const text, std::size_t size, bool final, event_fields& fields) {
    const char* p = text;
    const char* const end = text + size;
    const auto result = [&](read_status s) { return read_result{s, static_cast<std::size_t>(p - text)}; };
    for (;;) {
        switch (phase_) {
        case phase::before_value: {
            while (p < end && is_white(*p)) ++p;
            if (p == end) return result(final ? read_status::end_of_file : read_status::need_more);
            if (*p == ',') {  // null value
                ++p;
                if (++field_ == record_values) phase_ = phase::rest_of_line;
                break;
            }
            if (*p == '/') {  // the record ends; later fields keep their values
                ++p;
                phase_ = phase::rest_of_line;
                break;
            }
            const scanned_value v = scan_value(p, end, final);
            if (v.kind == scanned_value::need_more) {
                // The value goes on past the window: scan it on, a character at a time.
                long_value_.start();
                phase_ = phase::in_long_value;
                break;
            }
            p = v.stop;
            read_status status;
            if (take(v, fields, status)) return result(status);
            break;
        }
        case phase::in_long_value: {
            const scanned_value v = long_value_.feed(p, end, final);
            p = v.stop;
            if (v.kind == scanned_value::need_more) return result(read_status::need_more);
            read_status status;
            if (take(v, fields, status)) return result(status);
            break;
        }
        case phase::after_value:
            while (p < end && is_blank(*p)) ++p;
            if (p == end) {
                if (!final) return result(read_status::need_more);
                // End of file after the blanks that follow a value.
                return result(field_ == record_values ? read_status::ok : read_status::end_of_file);
            }
            if (*p == ',') ++p;  // the separator
            phase_ = field_ == record_values ? phase::rest_of_line : phase::before_value;
            break;
        case phase::rest_of_line:
        case phase::rest_of_bad_line: {
            const bool bad = phase_ == phase::rest_of_bad_line;
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            if (nl != nullptr) {
                p = static_cast<const char*>(nl) + 1;
                return result(bad ? read_status::bad_record : read_status::ok);
            }
            p = end;
            if (!final) return result(read_status::need_more);
            // Anything between the last value and end of file (a comma, a carriage return, text)
            // or a slash on the last line leaves the record incomplete; a bad record stays bad.
            return result(bad ? read_status::bad_record : read_status::end_of_file);
        }
        }
    }
}

namespace {

constexpr std::uint64_t ascii_zeros = 0x3030303030303030ULL;
constexpr std::uint64_t pow10_int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
constexpr double plus_or_minus_one[] = {1.0, -1.0};

// The float of a plain value: w < 10^14 and 10^decimals (decimals <= 7) are exact doubles, so
// their quotient is the correctly rounded double, as decimal_to_float computes it, and it lies
// far inside the float range. Multiplying by -1 is exact and keeps -0.
inline float plain_float(std::uint64_t w, int decimals, bool negative) {
    const double d = static_cast<double>(static_cast<std::int64_t>(w)) / exact_pow10[decimals];
    return static_cast<float>(d * plus_or_minus_one[negative ? 1 : 0]);
}

std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;  // little-endian: p[0] is the lowest byte
}

// The number of ASCII digits that v's bytes start with, 0..8. After the xor, digits are the
// bytes 0..9; a byte above 9 gets its high bit from the addition or from itself. A carry out of
// a byte can only mark bytes after it, which lie behind the first non-digit anyway.
int leading_digits(std::uint64_t v) {
    const std::uint64_t t = v ^ ascii_zeros;
    const std::uint64_t non_digits = ((t + 0x7676767676767676ULL) | t) & 0x8080808080808080ULL;
    return std::countr_zero(non_digits) >> 3;
}

// The value of the first n (1..8) digits of v. They are moved to the top bytes, so that the
// bytes below act as leading zeros, and combined 2, 4 and 8 at a time.
std::uint64_t digits_value(std::uint64_t v, int n) {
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
inline const char* plain_value(const char* p, float& value) {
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

const char* read_plain_record_scalar(const char* p, const char* const line_end, event_fields& fields) {
    float values[record_values];
#pragma GCC unroll 10
    for (int i = 0; i < record_values; ++i) {
        while (is_blank(*p)) ++p;  // stops at the line feed at the latest
        p = plain_value(p, values[i]);
        if (p == nullptr) return nullptr;
        // What ends the value must end it plainly. Before the tenth value a line end means the
        // record goes on on the next line; after it, the rest of the line is discarded anyway.
        const char c = *p;
        const bool last = i == record_values - 1;
        if (!(is_blank(c) || c == ',' || (last && (c == '\n' || c == '\r')))) return nullptr;
        if (!last) {
            while (is_blank(*p)) ++p;
            if (*p == ',') ++p;
        }
    }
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
};

[[gnu::always_inline]] inline byte_classes classify(const char* line) {
    byte_classes c;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 16 * k));
        const auto bits = [k](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
        };
        const auto is = [&v](char ch) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(ch)); };
        // Signed byte compares: bytes from 0x80 up are negative, so never digits.
        c.digit |=
            bits(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1))));
        c.dot |= bits(is('.'));
        c.sign |= bits(_mm_or_si128(is('-'), is('+')));
        c.blank |= bits(_mm_or_si128(is(' '), is('\t')));
        c.comma |= bits(is(','));
        c.newline |= bits(is('\n'));
    }
    return c;
}

// The same with 32-byte compares, for code built for AVX2.
[[gnu::always_inline, gnu::target("avx2")]] inline byte_classes classify_wide(const char* line) {
    byte_classes c;
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 32 * k));
        const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                               _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
        const __m256i dot = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'));
        const __m256i sign =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('-')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+')));
        const __m256i blank =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')));
        const __m256i comma = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(','));
        const __m256i newline = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
        const int at = 32 * k;
        c.digit |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(digit))) << at;
        c.dot |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(dot))) << at;
        c.sign |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(sign))) << at;
        c.blank |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(blank))) << at;
        c.comma |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(comma))) << at;
        c.newline |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(newline))) << at;
    }
    return c;
}

// Bits first..last (last <= 63).
[[gnu::always_inline]] inline std::uint64_t bit_range(int first, int last) {
    return ((std::uint64_t{2} << last) - 1) & ~((std::uint64_t{1} << first) - 1);  // 2 << 63 wraps to 0
}

// The body of the vector way, given the line's classes; compiled into each of the wrappers below
// with their instruction sets.
[[gnu::always_inline]] inline const char* plain_record_vector(const char* line, std::size_t available,
                                                              const byte_classes& c, event_fields& fields) {
    // The line must end, with its line feed, among the bytes at hand and within the block.
    const std::uint64_t at_hand = available >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << available) - 1;
    const std::uint64_t line_feeds = c.newline & at_hand;
    if (line_feeds == 0) return nullptr;
    const int line_length = std::countr_zero(line_feeds);
    const char* const line_end = line + line_length;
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
    if (first[9] == 64) return nullptr;  // fewer than ten values: the record goes on past this line
    // A carriage return ending the tenth token (a CRLF line) is discarded with the rest.
    if (line[last[9]] == '\r') --last[9];
    if (last[9] < first[9]) return nullptr;
    // Up to the end of the tenth value: only digits, points and signs in the tokens, signs only
    // at their starts; no comma before the first value and no two commas between two values
    // (those are null values). The first non-blank after each comma is found by letting a carry
    // run through the blanks that follow it.
    const std::uint64_t checked = bit_range(0, last[9]);
    const std::uint64_t plain = c.digit | c.dot | c.sign;
    if ((token & ~plain & checked) != 0 || (c.sign & ~token_starts & checked) != 0) return nullptr;
    const std::uint64_t after_comma = c.comma << 1;
    const std::uint64_t next_non_blank = ((c.blank + (after_comma & c.blank)) & ~c.blank) | (after_comma & ~c.blank);
    const std::uint64_t before_tenth = (std::uint64_t{1} << first[9]) - 1;
    if ((c.comma & ((std::uint64_t{1} << first[0]) - 1)) != 0 || (next_non_blank & c.comma & before_tenth) != 0) {
        return nullptr;
    }
    float values[record_values];
#pragma GCC unroll 10
    for (int i = 0; i < record_values; ++i) {
        const std::uint64_t sign = (c.sign >> first[i]) & 1;
        const bool negative = line[first[i]] == '-';
        const int from = first[i] + static_cast<int>(sign);
        const int length = last[i] + 1 - from;  // digits and points
        if (length < 1) return nullptr;         // a lone sign
        const std::uint64_t points = (c.dot >> from) & ((std::uint64_t{2} << (length - 1)) - 1);
        std::uint64_t v = load8(line + from);
        std::uint64_t w;
        int decimals = 0;
        if (points == 0) {
            if (length > 7) return nullptr;  // as plain_value: at most 7 digits
            w = digits_value(v, length);
        } else {
            if ((points & (points - 1)) != 0) return nullptr;  // two points
            const int point = std::countr_zero(points);
            decimals = length - 1 - point;
            if (length - 1 == 0) return nullptr;  // a lone point
            if (length <= 8) {
                // All in one word: close the gap of the point and convert the digits at once.
                if (decimals > 0) {
                    const std::uint64_t below = (std::uint64_t{1} << (8 * point)) - 1;  // point <= 6 here
                    v = (v & below) | ((v >> (8 * (point + 1))) << (8 * point));
                }
                w = digits_value(v, length - 1);
            } else {
                if (point > 7 || decimals > 7) return nullptr;
                w = point > 0 ? digits_value(v, point) : 0;
                if (decimals > 0) w = w * pow10_int[decimals] + digits_value(load8(line + from + point + 1), decimals);
            }
        }
        values[i] = plain_float(w, decimals, negative);
    }
    for (int i = 0; i < record_values; ++i) fields.*read_order[i] = values[i];
    return line_end + 1;
}

}  // namespace

const char* read_plain_record_vector_baseline(const char* text, std::size_t available, event_fields& fields) {
    return plain_record_vector(text, available, classify(text), fields);
}

// AVX2 halves the compares, and the bit instructions (tzcnt, shlx, blsr) shorten the rest.
// The same masks, integer operations and one IEEE division: the same results as the baseline.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) const char* read_plain_record_vector_avx2(const char* text,
                                                                                          std::size_t available,
                                                                                          event_fields& fields) {
    return plain_record_vector(text, available, classify_wide(text), fields);
}

bool processor_has_avx2_bmi2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                            __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    return has;
}

namespace {
const auto chosen_vector_way =
    processor_has_avx2_bmi2() ? read_plain_record_vector_avx2 : read_plain_record_vector_baseline;
}  // namespace

const char* read_plain_record_vector(const char* text, std::size_t available, event_fields& fields) {
    return chosen_vector_way(text, available, fields);
}

#else

const char* read_plain_record_vector(const char*, std::size_t, event_fields&) { return nullptr; }
const char* read_plain_record_vector_baseline(const char*, std::size_t, event_fields&) { return nullptr; }
const char* read_plain_record_vector_avx2(const char*, std::size_t, event_fields&) { return nullptr; }
bool processor_has_avx2_bmi2() { return false; }

#endif

const char* read_plain_record(const char* line, const char* line_end, event_fields& fields) {
    const auto available = static_cast<std::size_t>(line_end - line) + 1;
    if (const char* next = read_plain_record_vector(line, available, fields)) return next;
    return read_plain_record_scalar(line, line_end, fields);
}

}  // namespace catconv
