// Whether an existing fort.11 is the complete, current conversion of its catalogue: its lines
// read in step with the lines catconv writes, as the check makes them.
#pragma once

#include "catalogue_check.hpp"
#include "check_report.hpp"
#include "units.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace catconv {

/// The codes of what a comparison tells, each a FILE11 that is not the current conversion, and
/// what each means, as the manual's FINDINGS tell it (a test holds the two together).
struct comparison_code {
    std::string_view name;
    std::string_view text;
};
inline constexpr comparison_code comparison_codes[] = {
    {"differs",
     "A line of FILE11 is not the line catconv writes for its record: the first one is told, with the column where it "
     "first differs, the line expected and the line found, and whether it is the line expected with a carriage return "
     "after it (a file with CRLF line ends)."},
    {"missing-lines",
     "FILE11 ends before the last lines that catconv writes: a run cut short (a signal, a full disk, a file-size "
     "limit), or a catalogue that has grown since."},
    {"stale-tail",
     "FILE11 holds lines after the last one that catconv writes: the tail of an older, longer file, or of a catalogue "
     "that has lost records since."},
    {"no-line-feed",
     "The last line of FILE11 has no line feed: a run cut short, or a file that another program wrote."},
};

/// Compares the file read by `found` (any catconv output, or any file at all) with the lines
/// catconv writes, line by line, in constant memory. Tells through `out` of the first line that
/// differs, of lines missing at the end (a run cut short), of lines beyond the end (an older,
/// longer file's tail) and of a last line without its line feed.
class output_comparison {
public:
    /// `found_name` and `catalogue_name` as given (<stdin> for standard input); `options` say
    /// whether the findings are JSON or not printed at all (quiet).
    output_comparison(input_unit& found, std::string found_name, std::string catalogue_name,
                      const report_options& options, report_writer& out)
        : found_(found),
          name_(std::move(found_name)),
          shown_(quoted_name(name_)),
          catalogue_name_(std::move(catalogue_name)),
          catalogue_(quoted_name(catalogue_name_)),
          json_(options.json),
          quiet_(options.quiet),
          out_(out) {}

    /// The next line catconv writes. A failure to read the file comes back.
    io_error expect(const converted_event& e);
    /// After the last line catconv writes: what the file holds beyond it.
    io_error finish();
    bool identical() const noexcept { return differing_ == 0 && missing_ == 0 && beyond_ == 0 && !no_line_feed_; }
    /// The summary line, for standard error.
    std::string summary() const;
    /// The verdict as one JSON object: {"file": FILE11, "catalogue": FILE, "verdict": {"current":
    /// ..., "lines": ..., "expected_lines": ..., "differing": ..., "missing": ..., "beyond": ...,
    /// "no_line_feed": ...}}.
    std::string verdict_json() const;

private:
    /// The file's next line, without its line feed, in `line`: false at its end. A line longer
    /// than the window is given cut, and counts as differing.
    io_error next_line(std::string_view& line, bool& got, bool& cut);
    io_error skip_long_line(std::string_view& line, bool& got, bool& cut);
    /// The bytes of a differing line shown.
    static constexpr std::size_t shown_bytes = 512;
    void tell(std::uint64_t line, std::uint64_t column, std::string_view code, const std::string& message,
              std::string_view expected = {}, std::string_view found = {});

    input_unit& found_;
    std::string name_;
    std::string shown_;
    std::string catalogue_name_;
    std::string catalogue_;  // as the text shows it
    bool json_;
    bool quiet_;
    report_writer& out_;
    std::uint64_t lines_ = 0;  // lines compared
    std::uint64_t expected_lines_ = 0;
    std::uint64_t differing_ = 0;
    std::uint64_t carriage_returns_ = 0;  // differing lines that are the line catconv writes and a CR
    std::uint64_t missing_ = 0;
    std::uint64_t beyond_ = 0;
    bool no_line_feed_ = false;
    std::string long_line_;  // the start of a line longer than the buffer
};

}  // namespace catconv
