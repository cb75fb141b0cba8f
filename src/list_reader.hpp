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
    &event_fields::longitude, &event_fields::latitude, &event_fields::decimal_year, &event_fields::month,
    &event_fields::day,       &event_fields::magnitude, &event_fields::depth,       &event_fields::hour,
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

/// Reads one record from successive windows of the input. Call start() at the beginning of each
/// record (which is always the beginning of a line), then parse() until it returns a status other
/// than need_more. After need_more, pass a window that begins at the first byte not consumed and
/// holds more bytes than before, or is final.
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
    enum class phase : std::uint8_t { before_value, after_value, rest_of_line, rest_of_bad_line };
    phase phase_ = phase::before_value;
    int field_ = 0;  // fields filled so far, by values or nulls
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
