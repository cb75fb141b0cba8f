#include "check_page.hpp"

#include "check_page_parts.hpp"

#include "check_report.hpp"
#include "output_format.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catconv {

namespace {

// The number printed in column c, as an integer of its digits (the point left out, so in units
// of its last decimal); false for asterisks or inf. Fields are right-justified: blanks, a sign,
// digits, and the point of an F field at its place.
[[gnu::always_inline]] inline bool printed(const char* record, std::size_t c, std::int64_t& value) {
    const char* const field = record + column_offsets[c];
    const auto width = static_cast<std::size_t>(output_layout[c].width);
    // The point of an F field stands at a fixed place; blanks come before the number only.
    const std::size_t point = output_layout[c].kind == edit_kind::fixed
                                  ? width - static_cast<std::size_t>(output_layout[c].decimals) - 1
                                  : width;
    std::int64_t v = 0;
    bool negative = false;
    bool other = false;  // asterisks, inf
#pragma GCC unroll 10
    for (std::size_t k = 0; k < width; ++k) {
        if (k == point) continue;
        const char ch = field[k];
        const auto d = static_cast<unsigned>(ch - '0');
        negative |= ch == '-';
        other |= d > 9 && ch != ' ' && ch != '-';
        v = d <= 9 ? v * 10 + d : v;
    }
    value = negative ? -v : v;
    return !other;
}

}  // namespace

using namespace page_parts;

void report_page::event(const converted_event& e) {
    if (months_.empty()) {
        months_.resize(static_cast<std::size_t>(year_count * 12));
        magnitudes_.resize(static_cast<std::size_t>(tenth_count));
    }
    const bool losing = e.lost > 0;
    // Where it is printed, read only for an event the map draws: one in the even sample (each
    // event is in it with the same chance: reservoir sampling) or a mark.
    static_assert(output_layout[column::longitude].decimals == 4 && output_layout[column::latitude].decimals == 4);
    const auto position = [&](point& p) {
        std::int64_t longitude = 0;  // ten-thousandths of a degree, as F10.4 and F9.4 print them
        std::int64_t latitude = 0;
        if (!printed(e.record, column::longitude, longitude) || !printed(e.record, column::latitude, latitude) ||
            std::abs(longitude) > 3600000 || std::abs(latitude) > 900000) {
            return false;
        }
        p = {static_cast<float>(longitude) / 1e4f, static_cast<float>(latitude) / 1e4f};
        return true;
    };
    ++events_;
    point p{};
    if (sample_.size() < sample_size) {
        if (position(p)) sample_.push_back(p);
    } else {
        random_ ^= random_ << 13;  // xorshift64
        random_ ^= random_ >> 7;
        random_ ^= random_ << 17;
        if (const std::uint64_t k = random_ % events_; k < sample_size && position(p)) {
            sample_[static_cast<std::size_t>(k)] = p;
        }
    }
    if ((e.changed || losing) && position(p)) {
        std::vector<point>& marks = losing ? losing_ : changed_;
        if (changed_.size() + losing_.size() < max_marks) {
            marks.push_back(p);
        } else {
            ++marks_left_out_;
        }
    }
    std::int64_t year = 0;
    std::int64_t month = 0;
    if (printed(e.record, column::year, year) && printed(e.record, column::imonth, month) && month >= 1 &&
        month <= 12) {
        period& in = months_[static_cast<std::size_t>((year - lowest_year) * 12 + month - 1)];
        ++in.converted;
        in.changed += e.changed ? 1 : 0;
        in.lost += e.lost;
    } else {
        ++undated_;
    }
    static_assert(output_layout[column::magnitude].decimals == 2);
    std::int64_t hundredths = 0;
    if (printed(e.record, column::magnitude, hundredths)) {
        // To tenths, halves away from zero.
        const std::int64_t tenth = (hundredths >= 0 ? hundredths + 5 : hundredths - 5) / 10;
        ++magnitudes_[static_cast<std::size_t>(std::clamp(tenth, lowest_tenth, lowest_tenth + tenth_count - 1) -
                                               lowest_tenth)];
    } else {
        ++magnitude_asterisks_;
    }
}

void report_page::finding(const struct finding& f) {
    std::vector<quote>& q = quotes_[static_cast<std::size_t>(f.id)];
    if (q.size() < quotes_per_code) q.push_back({f.line, f.column, f.message, std::string(f.source.substr(0, 300))});
}

namespace {

// The page's head and style, and its title.
std::string page_head(const std::string& name) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>catconv-check: " + name +
           "</title>\n<style>\nbody { font-family: sans-serif; margin: 2em; max-width: 60em; color: #222; }\n"
           "table { border-collapse: collapse; margin: 0.5em 0 1.5em; }\n"
           "td, th { border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: left; }\n"
           "td.n { text-align: right; }\nsvg { width: 100%; height: auto; font-size: 12px; }\n"
           ".grid { stroke: #ccc; stroke-width: 0.5; }\npre { background: #f4f4f4; padding: 0.4em; overflow-x: auto; "
           "}\n"
           ".key { display: inline-block; width: 0.9em; height: 0.9em; margin: 0 0.3em 0 1em; vertical-align: middle; "
           "}\n"
           "</style>\n</head>\n<body>\n<h1>What catconv makes of " +
           name + "</h1>\n";
}

// The summary's counts, one row each, the warnings by code under "events changed".
std::string summary_table(const check_summary& s) {
    std::string h;
    const auto row = [](const std::string& label, std::uint64_t n, const char* key) {
        return "<tr><th>" + label + "</th><td class=\"n\" data-key=\"" + key + "\">" + with_separators(n) +
               "</td></tr>\n";
    };
    h += "<h2>Summary</h2>\n<table id=\"summary\">\n";
    h += row("lines", s.lines, "lines") + row("events converted", s.converted, "converted") +
         row("events lost", s.lost(), "lost") + row("&nbsp;&nbsp;skipped", s.skipped, "skipped") +
         row("&nbsp;&nbsp;merged", s.merged, "merged") + row("&nbsp;&nbsp;dropped at the end", s.dropped, "dropped") +
         row("&nbsp;&nbsp;second events on a line", s.second_events, "second_events") +
         row("events changed", s.changed, "changed");
    for (std::size_t c = 0; c < finding_codes; ++c) {
        if (code_table[c].kind == finding_kind::warning && s.codes[c] > 0 &&
            c != static_cast<std::size_t>(finding_code::header)) {
            h += row("&nbsp;&nbsp;" + std::string(code_table[c].name), s.codes[c], "changed-by-code");
        }
    }
    h += row("headers", s.headers, "headers") + "</table>\n";
    return h;
}

// A quoted finding: where, what, and the input line with a caret under the column.
std::string quoted(std::uint64_t line, std::uint64_t column, const std::string& message, const std::string& source) {
    std::string h =
        "<p>line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + html_text(message) + "</p>\n";
    if (source.empty()) return h;
    std::string caret;
    for (std::size_t k = 0; k + 1 < column && k < source.size(); ++k) caret += source[k] == '\t' ? '\t' : ' ';
    return h + "<pre>" + html_text(source) + "\n" + caret + "^</pre>\n";
}

}  // namespace

std::string report_page::findings_by_code(const check_summary& s) const {
    std::string h;
    h += "<h2>Findings by code</h2>\n<table id=\"codes\">\n<tr><th>code</th><th>kind</th><th>findings</th></tr>\n";
    std::array<std::size_t, finding_codes> order{};
    for (std::size_t c = 0; c < finding_codes; ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return s.codes[a] > s.codes[b]; });
    for (const std::size_t c : order) {
        if (s.codes[c] == 0) break;
        h += "<tr data-code=\"" + std::string(code_table[c].name) + "\"" + attribute("data-count", s.codes[c]) +
             "><td>" + std::string(code_table[c].name) + "</td><td>" +
             (code_table[c].kind == finding_kind::error ? "error" : "warning") + "</td><td class=\"n\">" +
             with_separators(s.codes[c]) + "</td></tr>\n";
    }
    h += "</table>\n";
    for (const std::size_t c : order) {
        if (s.codes[c] == 0) break;
        h += "<h3>" + std::string(code_table[c].name) + "</h3>\n";
        for (const quote& q : quotes_[c]) h += quoted(q.line, q.column, q.message, q.source);
    }
    return h;
}

std::string report_page::html(std::string_view file, const check_summary& s) const {
    const std::string name = html_text(file);
    return page_head(name) + summary_table(s) + charts() + findings_by_code(s) + "</body>\n</html>\n";
}

}  // namespace catconv
