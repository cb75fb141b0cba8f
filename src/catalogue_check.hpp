// The catalogue check: what catconv will make of a catalogue, record by record, told as
// findings a user can act on. It reads with the converter's own record reader and judges the
// output lines with the converter's own derivation and editors, so its idea of records, events
// and inherited fields is the converter's. Pure: it is fed windows and never does I/O.
#pragma once

#include "record.hpp"
#include "record_reader.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace catconv {

enum class finding_kind : std::uint8_t {
    error,    ///< an event is lost
    warning,  ///< an event is changed
};

/// One finding, at a 1-based line and byte column of the input.
struct finding {
    finding_kind kind;
    std::uint64_t line;
    std::uint64_t column;
    std::string_view code;  ///< a stable name for scripts: "skipped", "spanning", ...
    std::string message;
};

/// The counts of the summary line.
struct check_summary {
    std::uint64_t lines = 0;
    std::uint64_t events = 0;     ///< records converted: the lines catconv writes
    std::uint64_t skipped = 0;    ///< records rejected
    std::uint64_t spanning = 0;   ///< converted records on more than one line
    std::uint64_t inherited = 0;  ///< converted records with fields from earlier records
    std::uint64_t findings = 0;
};

/// The names of the ten fields, in read order.
inline constexpr std::array<std::string_view, record_values> field_names = {
    "longitude", "latitude", "decimal year", "month", "day", "magnitude", "depth", "hour", "minute", "second"};

class catalogue_checker {
public:
    using sink = std::function<void(const finding&)>;
    explicit catalogue_checker(sink report) : report_(std::move(report)) {}

    /// Reads on from `w`, the input's unread bytes, as record_reader::read does, telling of the
    /// record it ends; end_of_file also ends the check. Returns the read, whose `consumed` bytes
    /// the caller drops and whose need_more asks for more bytes after the unread ones.
    read_result step(input_window w);

    const check_summary& summary() const noexcept { return summary_; }

private:
    void record_ended(const read_result& r, std::uint64_t first_line, std::uint64_t last_line);
    void converted(const read_result& r, std::uint64_t first_line, std::uint64_t last_line);
    void skipped(const read_result& r, std::uint64_t first_line);
    void dropped_at_end(const read_result& r);
    void nothing_converted();
    void check_output_line(const read_result& r, std::uint64_t line);
    void emit(finding_kind kind, std::uint64_t line, std::uint64_t column, std::string_view code, std::string message);
    std::string inherited_from(std::uint16_t fields) const;

    sink report_;
    record_reader reader_{record_reader::values::pending};
    event_fields fields_;
    check_summary summary_;
    std::uint64_t line_ = 1;     // line of the first byte not yet read into a record
    std::uint64_t records_ = 0;  // records ended so far
    bool last_was_line_feed_ = false;
    bool any_byte_ = false;
    // The line each field's value was last stored from; 0: never stored (it reads as 0).
    std::array<std::uint64_t, record_values> stored_on_line_{};
    std::string head_;  // the first bytes of the input, for the likely cause of a failed catalogue
};

/// A finding as compilers and editors print one: "FILE:LINE:COLUMN: KIND: message".
std::string finding_text(std::string_view file, const finding& f);

/// A finding as one JSON object with the members file, line, column, kind, code and message.
std::string finding_json(std::string_view file, const finding& f);

/// `s` as a JSON string: valid UTF-8 whatever its bytes, a byte that is no character as U+FFFD,
/// control characters escaped.
std::string json_string(std::string_view s);

/// A file name as a text finding or message shows it: as it is, or, when it holds a control
/// character (a line feed would split a finding in two), quoted as the shell reads it back:
/// 'a'$'\n''b'.
std::string quoted_name(std::string_view name);

/// The summary line, for example "fort.10: 5000 lines, 4839 events converted, 161 records
/// skipped, 84 spanning several lines, 12 with inherited fields".
std::string summary_text(std::string_view file, const check_summary& s);

}  // namespace catconv
