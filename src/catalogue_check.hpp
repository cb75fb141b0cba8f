// The catalogue check: what catconv will make of a catalogue, record by record, told as
// findings a user can act on. It reads with the converter's own record reader and judges each
// event on the line the converter's own derivation and editors make of it, so its idea of
// records, events and inherited fields is the converter's. Pure: it is fed windows and never
// does I/O. Reading and accounting are in catalogue_check.cpp, judging an event in
// event_judgement.cpp, the report's forms in check_report.*.
#pragma once

#include "cycle.hpp"
#include "record.hpp"
#include "record_reader.hpp"
#include "units.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace catconv {

enum class finding_kind : std::uint8_t {
    error,    ///< an event is lost
    warning,  ///< an event is changed
};

/// Every finding's code: a stable name for scripts, and its kind.
enum class finding_code : std::uint8_t {
    skipped,
    header,
    text_line,
    spanning,
    merged,
    incomplete,
    nothing_converted,
    second_event,
    inherited,
    trailing_text,
    asterisks,
    inf,
    calendar,
    latitude,
    rounding,
    precision,
    sign_exponent,
    fraction,
    decimal_year,
    year_off,
    rounded_year,
    depth,
    known_format,
};
inline constexpr std::size_t finding_codes = 23;

struct code_info {
    std::string_view name;
    finding_kind kind;
};
/// In the order of finding_code.
inline constexpr code_info code_table[finding_codes] = {
    {"skipped", finding_kind::error},
    {"header", finding_kind::warning},
    {"text-line", finding_kind::warning},
    {"spanning", finding_kind::warning},
    {"merged", finding_kind::error},
    {"incomplete", finding_kind::error},
    {"nothing-converted", finding_kind::error},
    {"second-event", finding_kind::error},
    {"inherited", finding_kind::warning},
    {"trailing-text", finding_kind::warning},
    {"asterisks", finding_kind::warning},
    {"inf", finding_kind::warning},
    {"calendar", finding_kind::warning},
    {"latitude", finding_kind::warning},
    {"rounding", finding_kind::warning},
    {"precision", finding_kind::warning},
    {"sign-exponent", finding_kind::warning},
    {"fraction", finding_kind::warning},
    {"decimal-year", finding_kind::warning},
    {"year-off", finding_kind::warning},
    {"rounded-year", finding_kind::warning},
    {"depth", finding_kind::warning},
    {"known-format", finding_kind::warning},
};

/// A place that a finding refers to besides its own (the line an inherited field was stored
/// on), told after it as a note.
struct finding_note {
    std::uint64_t line;
    std::uint64_t column;
    std::string message;
};

/// One finding, at a 1-based line and byte column of the input.
struct finding {
    finding_kind kind;
    std::uint64_t line;
    std::uint64_t column;
    finding_code id;
    std::string_view code;  ///< code_table[id].name
    std::string message;
    std::string_view field = {};   ///< the field the finding is about, when it is about one value
    std::uint64_t end_line = 0;    ///< the record's last line, when it spans lines; 0 otherwise
    std::string_view source = {};  ///< the input line `line`, while the reader's window holds it
    std::vector<finding_note> notes = {};
};

/// A line catconv writes: its number in fort.11, the input lines of its record (those that hold
/// its values; a field inherited from an earlier record is no part of it) and the record itself.
struct converted_event {
    std::uint64_t output_line;
    std::uint64_t first_line;
    std::uint64_t last_line;
    const char* record;  ///< the 54 characters and the line feed
    bool changed;        ///< it has a warning
    std::uint64_t lost;  ///< events lost with it: lines merged into it, a second event on its line
};

/// The counts of the summary. Every line that holds anything but blanks and tabs is a line of a
/// converted event's record, of a record lost whole (skipped or dropped at the end), or a text
/// line (a header among them). A converted record may lose events besides: values left over on
/// the last line of a record that spans lines (merged), more events' worth on its one line.
struct check_summary {
    std::uint64_t lines = 0;
    std::uint64_t converted = 0;                       ///< the lines catconv writes
    std::uint64_t skipped = 0;                         ///< records rejected after they stored or filled a value
    std::uint64_t merged = 0;                          ///< records spanning lines that leave values on their last line
    std::uint64_t dropped = 0;                         ///< a last record the file ends in the middle of
    std::uint64_t second_events = 0;                   ///< events' worth of values after a record's tenth on its line
    std::uint64_t changed = 0;                         ///< converted events with at least one warning
    std::uint64_t headers = 0;                         ///< a first line of letters, skipped
    std::uint64_t text_lines = 0;                      ///< other lines that are no record (comments, titles), skipped
    std::uint64_t event_lines = 0;                     ///< lines of converted events' records
    std::uint64_t lost_lines = 0;                      ///< lines of records lost whole
    std::uint64_t findings = 0;                        ///< findings reported (ignored codes aside)
    std::uint64_t errors = 0;                          ///< of which errors
    std::uint64_t ignored = 0;                         ///< findings of ignored codes
    bool judged = true;                                ///< events were judged, and `changed` counted
    std::array<std::uint64_t, finding_codes> codes{};  ///< findings by code
    std::uint64_t lost() const noexcept { return skipped + merged + dropped + second_events; }
    /// Adds another file's counts.
    check_summary& operator+=(const check_summary& o) noexcept;
};

struct derived_integers;

class catalogue_checker {
public:
    using sink = std::function<void(const finding&)>;
    using event_sink = std::function<void(const converted_event&)>;
    /// `report` gets each finding as it is made; `events`, when given, each line catconv writes.
    explicit catalogue_checker(sink report, event_sink events = {});
    catalogue_checker(const catalogue_checker&) = delete;  // its reader reports into it
    catalogue_checker& operator=(const catalogue_checker&) = delete;

    /// The reader and the fields that the cycle reads the catalogue with (see check_all).
    record_reader& reader() noexcept { return reader_; }
    event_fields& fields() noexcept { return fields_; }
    /// Tells of the read `r` that the cycle just made from `w`, the input's unread bytes, and of
    /// the record it ended: `line` is the line the cycle edited of its event (status ok), else
    /// nullptr. end_of_file ends the check.
    void record_read(input_window w, const read_result& r, const char* line);

    const check_summary& summary() const noexcept { return summary_; }

    /// Findings of this code are neither reported nor counted as findings, nor do they make an
    /// event changed; summary().ignored counts them.
    void ignore(finding_code code) noexcept { ignored_[static_cast<std::size_t>(code)] = true; }

    /// Only reads and counts: converted events are not judged, so that no warning is found and
    /// none is counted as changed (for a caller that wants only the lines catconv writes).
    void count_only() noexcept { summary_.judged = false; }

    /// How many findings of each kind, per code, the sink is given with their message and source
    /// line (the first ones); later findings come with neither and cost only their counting.
    /// Every one, unless told otherwise.
    static constexpr std::uint64_t every = ~std::uint64_t{0};
    void messages_for(std::uint64_t errors_per_code, std::uint64_t warnings_per_code) noexcept {
        for (std::size_t c = 0; c < finding_codes; ++c) {
            messages_left_[c] = code_table[c].kind == finding_kind::error ? errors_per_code : warnings_per_code;
        }
    }

private:
    /// Where in the input a record that just ended stands.
    struct record_place {
        input_window window;          // the window it ended in
        std::uint64_t window_offset;  // input offset of window.data[0]
        std::uint64_t first_line;
        std::uint64_t last_line;
    };
    /// A line and column of the input.
    struct position {
        std::uint64_t line;
        std::uint64_t column;
    };

    // Reading and accounting (catalogue_check.cpp).
    void record_ended(const read_result& r, const record_place& at, const char* line);
    void skipped(const read_result& r, const record_place& at);
    void dropped_at_end(const read_result& r, const record_place& at);
    void nothing_converted();
    /// The lines on which the record's values, nulls, slash or failing value begin: the lines it
    /// holds that are not blank.
    std::uint64_t value_lines(const read_result& r) const noexcept {
        return r.pending != nullptr ? 1 : values_.value_lines;  // a plain line: one
    }
    std::string_view rest_of_line(const read_result& r, const record_place& at) const noexcept;
    std::uint64_t further_events(const read_result& r, const record_place& at) const;
    std::uint64_t values_left_over(const read_result& r, const record_place& at) const noexcept;
    position place_of(std::uint64_t offset, const read_result& r, const record_place& at) const;
    /// Where the record's flaw (its failing byte, or its trailing text) stands.
    position flaw_place(const record_account& a) const {
        return {line_ + a.line_feeds_before_flaw, a.flaw - a.flaw_line_start + 1};
    }
    std::string_view text_at(std::uint64_t offset, std::uint64_t length, const record_place& at) const;
    std::string inherited_from(std::uint16_t fields) const;
    std::vector<finding_note> inherited_notes(std::uint16_t fields) const;

    /// Where the text of the value stored into field f stands.
    struct value_span {
        std::uint64_t at;
        std::uint64_t length;
    };

    // Judging a converted event (event_judgement.cpp).
    value_span span_of(const read_result& r, int f) const noexcept;
    position value_place(const read_result& r, int f) const noexcept;
    bool text_has_fraction(const read_result& r, int f) const noexcept;
    /// What the first look at a line found: nothing to tell, only a decimal year to weigh
    /// against the date, or anything else, for the full judgement.
    enum class first_look : std::uint8_t { nothing, decimal_year, everything };
    /// A decimal year's value, and the days it lies after the date and time printed beside it,
    /// taken with the second as printed.
    struct decimal_year_look {
        float decimal_year;
        double apart;
    };
    first_look worth_a_look(const read_result& r, const char* text, decimal_year_look& seen) noexcept;
    /// The date and time a line prints.
    struct printed_date {
        int year, month, day, hour, minute;
    };
    void judge_decimal_year_alone(const read_result& r, const record_place& at, const char* text,
                                  const decimal_year_look& seen);
    template <class apart_t>
    void tell_decimal_year(const read_result& r, const record_place& at, float decimal_year, const printed_date& when,
                           double roughly, const apart_t& apart);
    bool values_show_their_texts(const read_result& r, const char* text) const noexcept;
    void judge_values_against_texts(const read_result& r, const record_place& at, const char* text);
    void converted(const read_result& r, const record_place& at, const char* line);
    /// The full judgement of a line the first look sends on.
    void judge_printed_line(const read_result& r, const record_place& at, const char* text);
    void judge_time_fields(const read_result& r, const record_place& at, const derived_integers& d);
    void judge_date(const read_result& r, const record_place& at, const derived_integers& d, const char* text);

    /// Counts a finding of `code` and, where its message is wanted, builds it with `message()`
    /// and tells the sink; elsewhere the sink is not told, and the message costs nothing.
    /// `where` is a position, or what gives one.
    template <class place_t = position, class message_t>
    void emit(finding_code code, const place_t& where, const message_t& message, int about_field = -1,
              std::uint64_t end_line = 0) {
        if (!counted(code) || !message_wanted(code)) return;
        if constexpr (std::is_invocable_v<const place_t&>) {
            tell(code, where(), message(), about_field, end_line);
        } else {
            tell(code, where, message(), about_field, end_line);
        }
    }
    bool counted(finding_code code) noexcept;
    bool message_wanted(finding_code code) const noexcept {
        return messages_left_[static_cast<std::size_t>(code)] != 0;
    }
    void tell(finding_code code, position where, std::string message, int about_field, std::uint64_t end_line);

    std::string_view source_line(std::uint64_t line) const noexcept;

    sink report_;
    event_sink events_;
    std::array<bool, finding_codes> ignored_{};
    std::array<std::uint64_t, finding_codes> messages_left_ = [] {
        std::array<std::uint64_t, finding_codes> all{};
        all.fill(every);
        return all;
    }();
    // The record being told of, while it is: its read and where it stands.
    const read_result* record_ = nullptr;
    const record_place* place_ = nullptr;
    value_report values_;
    record_reader reader_{record_reader::values::pending};
    event_fields fields_;
    check_summary summary_;
    std::uint64_t line_ = 1;     // line of the first byte not yet read into a record
    std::uint64_t records_ = 0;  // records ended so far
    std::uint64_t warned_ = 0;   // warnings of the event being judged
    bool last_was_line_feed_ = false;
    bool any_byte_ = false;
    // The line each field's value was last stored from, 0: never stored (it reads as 0): the later
    // of the last record that stored them all and the last that stored it alone.
    std::array<std::uint64_t, record_values> stored_on_line_{};
    std::uint64_t all_stored_on_line_ = 0;
    std::uint64_t stored_on_line(int i) const noexcept {
        return std::max(all_stored_on_line_, stored_on_line_[static_cast<std::size_t>(i)]);
    }
    std::string head_;                 // the first bytes of the input, for the likely cause of a failed catalogue
    std::vector<finding_note> notes_;  // of the finding being told
    // Decimal years seen with a fraction and without one, of the events judged.
    std::uint64_t fractional_years_ = 0;
    std::uint64_t whole_years_ = 0;
};

/// Reads an input to its end through `checker`, with the converter's own cycle: windows from `in`
/// (as input_unit has them), until the end, a failure to read more (returned), or until `done()`,
/// asked after each read, says so. The lines the cycle edits go to the checker, and no further.
template <class source, class stop_t>
io_error check_all(source& in, catalogue_checker& checker, stop_t done) {
    struct watch {
        catalogue_checker& checker;
        stop_t& done;
        void read(input_window w, const read_result& r, const char* line) { checker.record_read(w, r, line); }
        bool stopped() { return done(); }
    } told{checker, done};
    scratch_line out;
    no_chunks_ahead none;
    const cycle_end end = run_cycle(in, out, none, checker.reader(), checker.fields(), told);
    return end.why == cycle_end::cause::input_failed ? end.error : io_error{};
}

}  // namespace catconv
