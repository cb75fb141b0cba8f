// The event record as the reader gives it: the ten fields, the statuses of a read and what a
// read tells about the record it read.
#pragma once

#include "decimal.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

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
inline constexpr std::uint16_t all_fields = (1U << record_values) - 1;

/// The order in which a record's values are stored.
inline constexpr float event_fields::*read_order[record_values] = {
    &event_fields::longitude, &event_fields::latitude,  &event_fields::decimal_year, &event_fields::month,
    &event_fields::day,       &event_fields::magnitude, &event_fields::depth,        &event_fields::hour,
    &event_fields::minute,    &event_fields::second,
};

/// The fields' names, in read order.
inline constexpr std::string_view field_names[record_values] = {
    "longitude", "latitude", "decimal_year", "month", "day", "magnitude", "depth", "hour", "minute", "second"};

/// The read positions of the fields the checks name.
namespace field {
inline constexpr int longitude = 0, latitude = 1, decimal_year = 2, month = 3, day = 4, magnitude = 5, depth = 6,
                     hour = 7, minute = 8, second = 9;
}  // namespace field
static_assert(read_order[field::decimal_year] == &event_fields::decimal_year &&
              read_order[field::month] == &event_fields::month && read_order[field::day] == &event_fields::day &&
              read_order[field::hour] == &event_fields::hour && read_order[field::minute] == &event_fields::minute &&
              read_order[field::second] == &event_fields::second &&
              read_order[field::latitude] == &event_fields::latitude &&
              read_order[field::longitude] == &event_fields::longitude &&
              read_order[field::depth] == &event_fields::depth &&
              read_order[field::magnitude] == &event_fields::magnitude);

enum class read_status : std::uint8_t {
    ok,           ///< all ten values were read (or a slash ended the record)
    bad_record,   ///< a value failed; the rest of its line has been discarded
    end_of_file,  ///< the input ended before the record was complete
    need_more,    ///< the window ended before anything could be decided
};

/// Why a value failed.
enum class reject_reason : std::uint8_t {
    none,
    bad_character,            ///< a byte that cannot begin a value: a letter, a carriage return, ...
    lone_sign_or_point,       ///< a sign or point without digits, not before "," or "/"
    bad_repeat_count,         ///< "*" after no count, after a zero count or after one with "-"
    exponent_without_digits,  ///< an exponent letter or sign with no digit after it
    exponent_too_large,       ///< an exponent above 99999999
};

/// Unread input. `final`: no byte follows it (end of file was met). `full`: the buffer holding
/// it has no room for more, so a line that does not end within it cannot be waited for.
/// plain_record_padding readable bytes must follow data + size (their content does not matter).
struct input_window {
    const char* data;
    std::size_t size;
    bool final;
    bool full;
};

struct plain_line;

/// What a read tells a reporter (the catalogue check) of the record it read, besides what the
/// cycle needs. Offsets count bytes from the start of the input; line feeds are counted from the
/// record's first byte (the first byte after the previous record).
struct record_account {
    reject_reason reason = reject_reason::none;  ///< bad_record: why the value failed
    char byte = 0;                               ///< bad_record: the byte it failed at (0: end of file)
    std::uint8_t first_line_fields = 0;          ///< fields its first line filled, by values or nulls
    std::uint8_t fields_filled = 0;              ///< fields it filled in all, by values or nulls
    bool ended_by_slash = false;                 ///< a slash ended it
    bool trailing_text = false;  ///< text after its end on its line, but blanks, commas and a carriage return
    std::uint64_t start = 0;     ///< offset of the start of the line of its first value, null or slash
    /// The byte a report points at: bad_record, the failing byte; trailing_text, where that text
    /// begins.
    std::uint64_t flaw = 0;
    std::uint64_t line_feeds = 0;               ///< line feeds it consumed in all
    std::uint64_t line_feeds_before_start = 0;  ///< line feeds before `start`
    std::uint64_t line_feeds_before_flaw = 0;   ///< line feeds before `flaw`
    std::uint64_t flaw_line_start = 0;          ///< offset of the start of the line holding `flaw`
};

/// The outcome of one read: what the cycle acts on, then the account for a reporter.
struct read_result {
    read_status status;
    std::size_t consumed = 0;  ///< bytes of the window that are done with
    std::uint16_t stored = 0;  ///< bit i: the record stored a value into field i (read order)
    /// A reader with pending values: the plain line whose values are not stored yet (see
    /// record_reader::settle); nullptr when the record's values are in the fields.
    const plain_line* pending = nullptr;
    record_account account{};
};

/// What a reporter (the catalogue check) learns of each record of the general grammar besides its
/// read_result, when it hands a reader one of these: where each value stands and what its text
/// says exactly. The conversion never asks for it.
struct value_report {
    /// Offset of the text that filled field i: its value, a null (the comma, or the repeated
    /// nulls), or the slash that ended the record before it; `length` 0 for a comma, 1 for a slash.
    std::uint64_t at[record_values] = {};
    std::uint64_t length[record_values] = {};             ///< its bytes (a repeated value's text includes its count)
    std::uint64_t line_start[record_values] = {};         ///< offset of the start of the line it stands on
    std::uint64_t line_feeds_before[record_values] = {};  ///< line feeds from the record's first byte to it
    /// The exact reading of the value's text, for the values stored (bit i of facts_known): the
    /// text may be gone afterwards, in an earlier window.
    decimal_facts facts[record_values];
    std::uint16_t facts_known = 0;
    /// Set by the reporter: for field i, the decimal places of `scaled[i]`.
    std::int8_t scale[record_values] = {};
    /// The exact reading of the value times 10^scale[i] (its whole part is the value cut to
    /// scale[i] decimals), for the values of facts_known.
    decimal_facts scaled[record_values];
    /// Bit i: the value's exponent is a sign and digits with no letter before them (1.5-3).
    std::uint16_t letterless_exponent = 0;
    std::uint64_t value_lines = 0;  ///< lines on which the record's values, nulls or slash begin
};

/// Bytes that the plain ways may read past the bytes at hand: they look at a line 64 bytes at a
/// time, and at its values 8 bytes at a time.
inline constexpr std::size_t plain_record_padding = 72;

}  // namespace catconv
