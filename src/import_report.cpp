/*
 * Prints findings as they come and keeps the counts that the summary line is made of. Each
 * finding's code and severity come from one table, and quiet silences the lines without touching
 * the counts.
 */
#include "import_report.hpp"

#include <array>
#include <cinttypes>

namespace catconv::import {

namespace {

struct code_entry {
    std::string_view code;
    bool error;
};

// Indexed by the value of the finding, so the order must be that of the enum: finding::carry is 5
// and finds the sixth entry. A new finding needs its entry at the same position.
constexpr std::array<code_entry, 9> codes = {{
    {"missing", true},
    {"invalid", true},
    {"two-digit-year", true},
    {"offset", true},
    {"not-an-event", true},
    {"carry", false},
    {"fill", false},
    {"century", false},
    {"choice", false},
}};

}  // namespace

std::string_view code_of(finding f) noexcept { return codes[static_cast<std::size_t>(f)].code; }
bool is_error(finding f) noexcept { return codes[static_cast<std::size_t>(f)].error; }

import_report::import_report(std::string file, bool quiet, std::FILE* out)
    : file_(std::move(file)), quiet_(quiet), out_(out) {}

void import_report::tell(std::uint64_t line, finding f, std::string_view message) {
    // Counted before the quiet test, so that the summary is the same either way.
    choices_ += f == finding::choice ? 1 : 0;
    centuries_ += f == finding::century ? 1 : 0;
    if (quiet_) return;
    std::fprintf(out_, "%s:%" PRIu64 ": %s: %.*s [%.*s]\n", file_.c_str(), line, is_error(f) ? "error" : "warning",
                 static_cast<int>(message.size()), message.data(), static_cast<int>(code_of(f).size()),
                 code_of(f).data());
}

void import_report::note(std::string_view message) {
    if (quiet_) return;
    std::fprintf(out_, "catconv-import: %s: %.*s\n", file_.c_str(), static_cast<int>(message.size()), message.data());
}

void import_report::event_written(bool carried, bool filled) {
    ++written_;
    carried_ += carried ? 1 : 0;
    filled_ += filled ? 1 : 0;
    // An event both carried and filled counts once here but in both of the other counts, so
    // changed can be less than their sum.
    changed_ += carried || filled ? 1 : 0;
}

void import_report::event_not_written() { ++not_written_; }

std::string import_report::summary() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  ": %" PRIu64 " events, %" PRIu64 " written, %" PRIu64 " not written, %" PRIu64 " changed (%" PRIu64
                  " carried, %" PRIu64 " filled), %" PRIu64 " choices made, %" PRIu64 " centuries given",
                  events(), written_, not_written_, changed_, carried_, filled_, choices_, centuries_);
    // The file name is joined on outside the fixed buffer, so its length cannot cut the counts
    // short.
    return file_ + text;
}

}  // namespace catconv::import
