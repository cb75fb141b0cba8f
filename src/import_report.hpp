// catconv-import: what it tells on standard error. Each finding is one line,
// FILE:LINE: KIND: message [code], as catconv-check writes them: an error is an event not
// written, a warning an event written other than its source says it (a carry, a fill) or a
// choice made for it. The summary line counts them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace catconv::import {

/// The finding codes, with their kinds.
enum class finding : std::uint8_t {
    missing,         // error: a field the source leaves empty or has not
    invalid,         // error: a number, date or time that is none
    two_digit_year,  // error: a two-digit year without --century
    offset,          // error: a time with an offset from UTC
    not_an_event,    // error: a line or element that holds no event
    carry,           // warning: a second of 60.00 carried into the next minute
    fill,            // warning: a missing value filled with --missing's
    century,         // warning: a two-digit year given its century
    choice,          // warning: one of several magnitudes or origins taken
};

/// The code of a finding, as the messages print it ("two-digit-year").
std::string_view code_of(finding f) noexcept;
/// Whether a finding is an error (its event is not written).
bool is_error(finding f) noexcept;

class import_report {
public:
    /// Findings on `out` (standard error), each with `file`; with `quiet` only the summary.
    import_report(std::string file, bool quiet, std::FILE* out = stderr);

    /// Tells a finding on line `line` of the source.
    void tell(std::uint64_t line, finding f, std::string_view message);
    /// A note without a line (the format chosen), unless quiet.
    void note(std::string_view message);

    /// Counts an event read: written or not, and whether it was changed (carried, filled).
    void event_written(bool carried, bool filled);
    void event_not_written();
    /// The output failed: no event counts as written.
    void output_failed() noexcept {
        not_written_ += written_;
        written_ = carried_ = filled_ = changed_ = 0;
    }

    std::uint64_t events() const noexcept { return written_ + not_written_; }
    std::uint64_t written() const noexcept { return written_; }
    std::uint64_t not_written() const noexcept { return not_written_; }
    std::uint64_t carried() const noexcept { return carried_; }
    std::uint64_t filled() const noexcept { return filled_; }
    /// Whether an event was not written or was changed: the exit status is then 1.
    bool any_lost_or_changed() const noexcept { return not_written_ + carried_ + filled_ != 0; }

    /// The summary line: "FILE: 12 events, 9 written, 3 not written, 2 changed (1 carried,
    /// 1 filled), 1 choices made, 0 centuries given".
    std::string summary() const;
    const std::string& file() const noexcept { return file_; }

private:
    std::string file_;
    bool quiet_;
    std::FILE* out_;
    std::uint64_t written_ = 0;
    std::uint64_t not_written_ = 0;
    std::uint64_t carried_ = 0;
    std::uint64_t filled_ = 0;
    std::uint64_t changed_ = 0;
    std::uint64_t choices_ = 0;    // choice findings
    std::uint64_t centuries_ = 0;  // century findings
};

}  // namespace catconv::import
