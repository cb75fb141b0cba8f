// Free-form (list-directed) reader of event records. Pure: it works on byte windows handed to it
// and never does I/O itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace catconv {

/// The ten single-precision fields of an event. One set lives for the whole run: a field keeps
/// the last value any record stored into it, complete or rejected.
struct event_fields {
    float longitude = 0;
    float latitude = 0;
    float decimal_year = 0;
    float month = 0;
    float day = 0;
    float magnitude = 0;
    float depth = 0;
    float hour = 0;
    float minute = 0;
    float second = 0;
};

inline constexpr int record_values = 10;

/// The order in which a record's values are stored.
inline constexpr float event_fields::*read_order[record_values] = {
    &event_fields::longitude, &event_fields::latitude,  &event_fields::decimal_year, &event_fields::month,
    &event_fields::day,       &event_fields::magnitude, &event_fields::depth,        &event_fields::hour,
    &event_fields::minute,    &event_fields::second,
};

enum class read_status : std::uint8_t {
    ok,           ///< all ten values were read (or a slash ended the record)
    bad_record,   ///< a value failed; the rest of its line has been discarded
    end_of_file,  ///< the input ended before the record was complete
    need_more,    ///< the window ended before anything could be decided
};

struct read_result {
    read_status status;
    std::size_t consumed;  ///< bytes of the window that are done with
};

/// The digits of a decimal significand, as far as they decide its nearest double: the first
/// kept_digits significant ones, whether any non-zero digit after them was dropped, and where
/// the point stands. Fed one character at a time, so a significand may be of any length.
class decimal_significand {
public:
    /// Significant digits kept. A tie between two doubles has at most 767 significant digits,
    /// so these plus one sticky non-zero digit for everything dropped round as the whole would.
    static constexpr std::size_t kept_digits = 800;

    void reset() { *this = decimal_significand{}; }
    void add_point() { after_point_ = true; }
    void add_digit(char c);
    bool has_digits() const { return has_digits_; }
    bool has_point() const { return after_point_; }
    /// The nearest double to the significand times 10^exponent, then the nearest float to that.
    float to_float(bool negative, std::int64_t exponent) const;

private:
    // Counts saturate far beyond any file size; a value with that many digits is 0 or infinite.
    static constexpr std::int64_t count_limit = std::int64_t{1} << 52;
    std::uint64_t w_ = 0;                  // the first 19 significant digits
    std::int64_t significant_ = 0;         // significant digits seen (from the first non-zero)
    std::int64_t fraction_digits_ = 0;     // digits seen after the point
    std::int64_t last_kept_fraction_ = 0;  // fraction digits up to the last kept digit
    std::int64_t integer_dropped_ = 0;     // digits before the point that were not kept
    std::uint16_t kept_ = 0;
    bool dropped_non_zero_ = false;
    bool after_point_ = false;
    bool has_digits_ = false;
    char digits_[kept_digits];  // the kept digits; only the first kept_ are set
};

/// The outcome of scanning one value text.
struct scanned_value {
    enum kind_t : std::uint8_t { number, nulls, error, need_more } kind;
    bool hit_eof;         // end of file ended the value
    std::uint64_t count;  // repeat count, 1 without a prefix (saturated)
    float value;
    const char* stop;  // first byte after the value, or the failing byte for an error
};

/// Scans one value whose text goes on past the window, a character at a time, keeping only what
/// decides the result: the repeat count, the significand's decimal_significand and the exponent.
/// Gives what the whole text at once would give, in constant memory.
class value_scanner {
public:
    void start() {
        state_ = state::start;
        count_ = 0;
        count_digits_ = repeated_ = false;
        minus_ = negative_ = exponent_negative_ = false;
        exponent_ = 0;
        significand_.reset();
    }
    /// Scans text[p, end). need_more: every byte was taken, pass the next ones. Otherwise `stop`
    /// points into [p, end], at the first byte after the value or at the failing byte.
    scanned_value feed(const char* p, const char* end, bool final);

private:
    enum class state : std::uint8_t {
        start,
        prefix,
        after_star,
        number_sign,
        significand,
        exponent_letter,
        exponent_sign,
        exponent_digits
    };
    scanned_value at_end_of_value(const char* stop, bool hit_eof) const;
    state state_ = state::start;
    bool count_digits_ = false;
    bool repeated_ = false;  // a repeat count and "*" came first
    bool minus_ = false;     // a sign before a repeat count's digits
    bool negative_ = false;
    bool exponent_negative_ = false;
    std::uint64_t count_ = 0;
    std::int64_t exponent_ = 0;
    decimal_significand significand_;
};

/// Reads one record from successive windows of the input. Call start() at the beginning of each
/// record (which is always the beginning of a line), then parse() until it returns a status other
/// than need_more. need_more consumes the whole window: pass the bytes that follow it next (or
/// an empty final window at end of file). A value of any length is read in constant memory.
class record_reader {
public:
    void start() {
        phase_ = phase::before_value;
        field_ = 0;
    }

    /// Parses text[0, size). `final` means no byte follows the window (end of file). Values are
    /// stored into `fields` as they are read.
    read_result parse(const char* text, std::size_t size, bool final, event_fields& fields);

private:
    enum class phase : std::uint8_t { before_value, in_long_value, after_value, rest_of_line, rest_of_bad_line };
    /// Stores a scanned value (or its nulls) and moves to the next phase; true when end of file
    /// right after it decides the record, whose status is then in `status`.
    bool take(const scanned_value& v, event_fields& fields, read_status& status);
    phase phase_ = phase::before_value;
    int field_ = 0;             // fields filled so far, by values or nulls
    value_scanner long_value_;  // a value that crosses a window boundary
};

/// Bytes that the plain ways may read past the line feed or past the bytes at hand: they look at
/// a line 64 bytes at a time, and at its values 8 bytes at a time.
inline constexpr std::size_t plain_record_padding = 72;

/// The common shape of a record: ten plain decimals ([sign] digits [. digits], at most 7 digits
/// on each side of the point, no exponent) on one line, separated by blanks, tabs or a single
/// comma. `line` is the start of a record and `line_end` points at the line feed that ends its
/// line; plain_record_padding bytes after it must be readable (their content does not matter).
/// On success stores the ten values and returns line_end + 1. Returns nullptr, storing nothing,
/// for anything else; the general reader then reads the record and gives the same result.
const char* read_plain_record(const char* line, const char* line_end, event_fields& fields);

/// The vector way: the record at text[0, available), the unread bytes, taken if its line ends
/// within them and within 64 bytes. The line is classified whole with vector compares; the line
/// feed is found among those classes, so no separate search is needed. plain_record_padding bytes
/// after the available ones must be readable. nullptr for anything else, and where vector
/// instructions are missing.
const char* read_plain_record_vector(const char* text, std::size_t available, event_fields& fields);

/// The scalar way, value by value, for a line of any length.
const char* read_plain_record_scalar(const char* line, const char* line_end, event_fields& fields);

/// The vector way is built twice: for the x86-64 baseline and for processors with AVX2 and the
/// BMI1 and BMI2 bit instructions; read_plain_record_vector calls the second where
/// processor_has_avx2_bmi2(). Exposed so that tests run both.
const char* read_plain_record_vector_baseline(const char* text, std::size_t available, event_fields& fields);
const char* read_plain_record_vector_avx2(const char* text, std::size_t available, event_fields& fields);
bool processor_has_avx2_bmi2();

/// The nearest double to w * 10^exp10, then the nearest float to that double: a catalogue value
/// is rounded twice, never straight to float. Magnitudes beyond the float range give infinity.
float decimal_to_float(bool negative, std::uint64_t w, int exp10);

/// The same through the standard library's general conversion, for any digit string. Exposed so
/// that tests can compare the two.
double decimal_to_double_general(bool negative, std::uint64_t w, int exp10);

/// Rounds a double to the nearest float, ties to even, giving infinity beyond FLT_MAX's
/// half-way point; spelled out so that no out-of-range conversion happens.
float nearest_float(double d);

}  // namespace catconv
