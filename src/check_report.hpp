// The forms of the check's report: a finding as text or JSON, the summary, the statistics, and
// the writer that applies the caps of the text form. File names are any bytes: the text form
// quotes those with control characters, the JSON form is valid UTF-8 whatever they hold.
#pragma once

#include "catalogue_check.hpp"
#include "magnitude_statistics.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace catconv {

/// A finding as compilers print one: "FILE:LINE:COLUMN: KIND: message [code]".
std::string finding_text(std::string_view file, const finding& f);

/// A finding as one JSON object: file, line, column, kind, code, message, and field and
/// end_line when they apply.
std::string finding_json(std::string_view file, const finding& f);

/// The summary line, for example "fort.10: 5000 lines, 4839 events converted, 163 lost (77
/// skipped, 84 merged, 1 dropped at the end, 1 second event on a line), 35 changed, 1 header".
std::string summary_text(std::string_view file, const check_summary& s);

/// The summary as one JSON object: {"file": ..., "summary": {"lines": ..., "codes": {...}}}.
/// `more`: further members of the summary object, as JSON.
std::string summary_json(std::string_view file, const check_summary& s, std::string_view more = {});

/// The completeness magnitude and the b-value of the page, with their methods, as members of the
/// JSON summary: "completeness" (null without one) and "b_value" (or why it is left out).
std::string magnitudes_json(const magnitude_statistics& m);

/// The counts alone as a JSON object, {"lines": ..., "codes": {...}}; "changed" only when events
/// were judged.
std::string summary_members_json(const check_summary& s);

/// What a finding of `code` means, as the manual's FINDINGS tell it: one paragraph of plain text.
std::string_view code_explanation(finding_code code);

/// The entry that --explain prints for `code`: its name and kind, then its explanation wrapped
/// within 80 columns.
std::string explanation_text(finding_code code);
/// The same of a code of another kind (--against's): `kind` as "an error (...)".
std::string explanation_text(std::string_view code, std::string_view kind, std::string_view text);

/// `s` as a JSON string: valid UTF-8 whatever its bytes, a byte that is no character as U+FFFD,
/// control characters escaped.
std::string json_string(std::string_view s);

/// A file name as a text finding or message shows it: as it is, or, when it holds a control
/// character (a line feed would split a finding in two), quoted as the shell reads it back:
/// 'a'$'\n''b'.
std::string quoted_name(std::string_view name);

/// Text for an HTML page: valid UTF-8 whatever its bytes (a byte that is no character as U+FFFD),
/// control characters as '?', and &, <, >, " and ' escaped.
std::string html_text(std::string_view s);

/// A line of input or output as a terminal may show it: control characters but tabs as '?'.
std::string printable(std::string_view line);

/// A count with thousands separators: 12,578.
std::string with_separators(std::uint64_t n);

/// How the findings of a run are written.
struct report_options {
    bool quiet = false;       ///< no findings at all
    bool json = false;        ///< one JSON object a finding, and the summary as one at the end
    bool all = false;         ///< the text form shows every warning, not the first per_code_cap of a code
    bool statistics = false;  ///< a count per code after the findings
    bool source = false;      ///< the text form shows the input line and a caret after each finding
    bool color = false;       ///< the text form is coloured as compilers colour theirs
    bool several = false;     ///< several files are checked: each one's statistics are labelled
};

/// Writes the findings of one file to `out` as they come, then what closes the file's report.
/// The first failed write is kept in error(); nothing more is written after it.
class report_writer {
public:
    /// Warnings of one code the text form shows per file, unless `all`.
    static constexpr std::uint64_t per_code_cap = 20;

    report_writer(const report_options& options, std::FILE* out, std::string_view name)
        : options_(options), out_(out), name_(name), shown_(quoted_name(name)) {}

    void write(const finding& f);
    /// The lines of the warnings not shown, the statistics and the JSON summary.
    /// `more_summary`: further members of the JSON summary.
    void finish(const check_summary& s, std::string_view more_summary = {});
    /// One line per code that occurred, most frequent first, after a line `label` when it is
    /// not empty (several files, their total).
    void statistics(const check_summary& s, std::string_view label);
    /// One line of another kind (a map line, a comparison), written as it is with a line feed.
    void put(std::string_view line);
    /// Writes out what is buffered, so that a message on standard error comes after it.
    void flush();
    /// The errno of the first failed write; 0: none.
    int error() const noexcept { return error_; }

private:
    void source_line(std::string_view line, std::uint64_t column);

    report_options options_;
    std::FILE* out_;
    std::string name_;       // the file's name as given
    std::string shown_;      // as the text form shows it
    std::string json_name_;  // as a JSON string, once there is a finding to write
    std::array<std::uint64_t, finding_codes> written_{};
    int error_ = 0;
};

}  // namespace catconv
