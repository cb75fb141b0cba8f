#include "check_page.hpp"

#include "check_page_fields.hpp"
#include "check_page_parts.hpp"

#include "check_report.hpp"
#include "output_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace catconv {

namespace {

using page_fields::printed;
using page_fields::shown;

}  // namespace

using namespace page_parts;

report_page::report_page()
    : months_(static_cast<std::size_t>(year_count * 12)),
      month_blocks_(months_.size()),
      month_changes_(months_.size()),
      magnitudes_(static_cast<std::size_t>(tenth_count)),
      coarse_depths_() {
    static_assert(100000 + 10000 + 1 == depth_tenth_count && (depth_tenth_count - 1) / 10 + 1 == 11001);
}

report_page::period report_page::month_period(std::size_t index) const {
    const auto carried = month_carries_.find(index);
    const month_changes c = month_changes_.get(index);
    return {months_.get(index) + (carried == month_carries_.end() ? 0 : carried->second << 32), c.changed, c.lost};
}

std::uint64_t report_page::depth_count(std::size_t index) const {
    const std::int64_t tenth = static_cast<std::int64_t>(index) + lowest_depth_tenth;
    std::uint64_t n = 0;
    if (tenth >= fine_low && tenth < fine_high) {
        n = fine_depths_[static_cast<std::size_t>(tenth - fine_low)];
    } else if ((tenth - lowest_depth_tenth) % 10 == 0) {
        n = coarse_depths_[static_cast<std::size_t>((tenth - lowest_depth_tenth) / 10)];
    }
    const auto carried = depth_carries_.find(tenth);
    return n + (carried == depth_carries_.end() ? 0 : carried->second << 32);
}
report_page::~report_page() = default;

void report_page::set_ignored(const std::array<bool, finding_codes>& ignored) { ignored_ = ignored; }

double report_page::uniform() {
    random_ ^= random_ << 13;  // xorshift64
    random_ ^= random_ >> 7;
    random_ ^= random_ << 17;
    return (static_cast<double>(random_ >> 11) + 0.5) * 0x1p-53;  // within (0, 1)
}

void report_page::skip_to_next_sample() {
    // Li's algorithm L: the reservoir of sample_size takes each event with the same chance, and
    // the events between two it takes are skipped at once, a geometric number of them.
    skip_weight_ *= std::exp(std::log(uniform()) / static_cast<double>(sample_size));
    const double skipped = std::floor(std::log(uniform()) / std::log1p(-skip_weight_));
    next_sample_ = events_ + 1 + static_cast<std::uint64_t>(std::min(skipped, 1e18));
}

void report_page::event(const converted_event& e) {
    ++events_;
    const char* const r = e.record;
    static_assert(output_layout[column::longitude].decimals == 4 && output_layout[column::latitude].decimals == 4 &&
                  output_layout[column::depth].decimals == 2 && output_layout[column::magnitude].decimals == 2);
    printed_event p;

    // Where: longitudes any F10.4 prints are taken to their equal within (-180, 180].
    // (Tested as they come back, not as stored: two bytes stored and read back as one word stall
    // the processor.)
    shown x, y;  // ten-thousandths of a degree
    page_fields::printed_two<column::longitude, column::latitude>(r, x, p.longitude, y, p.latitude);
    p.x = x;
    p.y = y;
    const bool placed = x == shown::number && y == shown::number && std::abs(p.latitude) <= 900000;
    p.placed = placed;
    if (placed) [[likely]] {
        if (p.longitude > 1800000 || p.longitude <= -1800000) [[unlikely]] {
            p.longitude %= 3600000;
            if (p.longitude > 1800000) p.longitude -= 3600000;
            if (p.longitude <= -1800000) p.longitude += 3600000;
            ++wrapped_;
        }
        ++placed_;
        // The extent in ten-thousandths of a degree, and east of the dateline in [0, 360).
        west_ = std::min(west_, p.longitude);
        east_ = std::max(east_, p.longitude);
        const std::int64_t around = p.longitude < 0 ? p.longitude + 3600000 : p.longitude;
        west_360_ = std::min(west_360_, around);
        east_360_ = std::max(east_360_, around);
        south_ = std::min(south_, p.latitude);
        north_ = std::max(north_, p.latitude);
    }

    // When: the month; the hour of day.
    const bool dated = printed<column::year>(r, p.year) == shown::number &&
                       printed<column::imonth>(r, p.month) == shown::number && p.month >= 1 && p.month <= 12;
    const bool has_hour = printed<column::ihour>(r, p.hour) == shown::number && p.hour >= 0 && p.hour <= 23;
    p.dated = dated;
    p.has_hour = has_hour;
    if (has_hour) [[likely]] {
        ++hours_of_day_[static_cast<std::size_t>(p.hour)];
    } else {
        ++no_hour_;
    }
    if (dated) [[likely]] {
        p.month_index = static_cast<std::size_t>((p.year - lowest_year) * 12 + p.month - 1);
        std::uint32_t& in = months_.at(p.month_index);
        if (in == 0 && months_seen_ <= max_blocks) new_month(p.month_index);
        if (++in == 0) [[unlikely]]
            ++month_carries_[p.month_index];
        if (!blocks_.empty()) [[unlikely]] {
            if (const std::uint32_t block = month_blocks_.get(p.month_index); block != 0) hour_of_month(e, r, p, block);
        }
    } else {
        ++undated_;
    }

    // How deep, how large: to tenths, halves away from zero.
    const auto tenths = [](std::int64_t hundredths) {
        return (hundredths >= 0 ? hundredths + 5 : hundredths - 5) / 10;
    };
    shown z, m;
    page_fields::printed_two<column::depth, column::magnitude>(r, z, p.depth, m, p.magnitude);
    p.z = z;
    if (z == shown::number) [[likely]] {
        const std::int64_t tenth = tenths(p.depth);
        if (tenth >= fine_low && tenth < fine_high) [[likely]] {
            if (++fine_depths_[static_cast<std::size_t>(tenth - fine_low)] == 0) [[unlikely]]
                ++depth_carries_[tenth];
        } else {
            // lowest_depth_tenth is a whole kilometre: its multiples of ten are too.
            const std::int64_t km = (tenth - lowest_depth_tenth) / 10;
            if (++coarse_depths_[static_cast<std::size_t>(km)] == 0) [[unlikely]]
                ++depth_carries_[km * 10 + lowest_depth_tenth];
        }
    } else {
        ++(z == shown::asterisks ? depth_asterisks_ : depth_infinite_);
    }
    p.m = m;
    if (m == shown::number) [[likely]] {
        ++magnitudes_[static_cast<std::size_t>(
            std::clamp(tenths(p.magnitude), lowest_tenth, lowest_tenth + tenth_count - 1) - lowest_tenth)];
    } else {
        ++(m == shown::asterisks ? magnitude_asterisks_ : magnitude_infinite_);
    }
    if (e.changed || e.lost > 0 || !placed || events_ == next_sample_) [[unlikely]]
        rare(e, r, p);
}

void report_page::new_month(std::size_t month_index) {
    // A block for each of the first max_blocks months with events. Events spread over more
    // months than that: a chart of days or hours is out of reach, and the blocks go (writes to
    // them all would cost more than the check).
    if (++months_seen_ <= max_blocks) {
        blocks_.push_back(std::make_unique<hour_counts[]>(block_hours));
        month_blocks_.at(month_index) = static_cast<std::uint32_t>(blocks_.size());
    } else {
        blocks_.clear();
    }
}

void report_page::hour_of_month(const converted_event& e, const char* r, printed_event& p, std::uint32_t block) {
    read_day(r, p);
    // Counts of an hour saturate (2^32 events in one hour of a catalogue).
    hour_counts& h =
        blocks_[block - 1][static_cast<std::size_t>((p.has_day ? p.day - 1 : 0) * 24 + (p.has_hour ? p.hour : 0))];
    const auto add = [](std::uint32_t& n, std::uint64_t more) {
        n = static_cast<std::uint32_t>(std::min<std::uint64_t>(0xFFFFFFFFu, n + more));
    };
    add(h.converted, 1);
    add(h.changed, e.changed ? 1 : 0);
    add(h.lost, e.lost);
}

void report_page::read_day(const char* r, printed_event& p) {
    p.has_day = printed<column::iday>(r, p.day) == shown::number && p.day >= 1 && p.day <= 31;
}

void report_page::rare(const converted_event& e, const char* r, printed_event& p) {
    const bool losing = e.lost > 0;
    const point at = {static_cast<float>(p.longitude) / 1e4f, static_cast<float>(p.latitude) / 1e4f};
    if (!p.placed) {
        ++off_map_;
        if (off_map_lines_.size() < off_map_listed) {
            const char* why = p.x == shown::asterisks   ? "longitude prints as asterisks"
                              : p.x == shown::infinite  ? "longitude prints as inf"
                              : p.y == shown::asterisks ? "latitude prints as asterisks"
                              : p.y == shown::infinite  ? "latitude prints as inf"
                                                        : "latitude beyond 90 degrees";
            off_map_lines_.push_back({e.first_line, why});
        }
    }
    if ((e.changed || losing) && p.placed) {
        if (changed_.size() + losing_.size() < max_marks) {
            (losing ? losing_ : changed_).push_back(at);
        } else {
            ++marks_left_out_;
        }
    }
    if ((e.changed || losing) && p.dated) {
        month_changes& c = month_changes_.at(p.month_index);
        c.changed += e.changed ? 1 : 0;
        c.lost += e.lost;
    }
    if (events_ != next_sample_) return;

    // The even sample: the first sample_size events, then one in place of a random one at each
    // event skip_to_next_sample picks.
    std::size_t slot = sample_.size();
    if (sample_.size() < sample_size) {
        sample_.emplace_back();
        next_sample_ = events_ + 1;
        if (sample_.size() == sample_size) skip_to_next_sample();
    } else {
        slot = std::min(sample_size - 1, static_cast<std::size_t>(uniform() * static_cast<double>(sample_size)));
        skip_to_next_sample();
    }
    read_day(r, p);
    std::int64_t minute = 0;
    const bool has_minute = printed<column::iminute>(r, minute) == shown::number && minute >= 0 && minute <= 59;
    sample_[slot] = {at.longitude,
                     at.latitude,
                     static_cast<float>(p.depth) / 100.0f,
                     static_cast<float>(p.magnitude) / 100.0f,
                     p.dated ? month_start_hours(static_cast<std::int64_t>(p.month_index)) +
                                   (p.has_day ? static_cast<double>(p.day - 1) * 24 : 0) +
                                   (p.has_hour ? static_cast<double>(p.hour) : 0) +
                                   (has_minute ? static_cast<double>(minute) / 60 : 0)
                             : 0,
                     p.placed,
                     p.z == shown::number,
                     p.m == shown::number,
                     p.dated && p.has_day && p.has_hour};
}

void report_page::finding(const struct finding& f) {
    std::vector<quote>& q = quotes_[static_cast<std::size_t>(f.id)];
    if (q.size() < quotes_per_code) q.push_back({f.line, f.column, f.message, std::string(f.source.substr(0, 300))});
}

magnitude_statistics report_page::magnitude_estimates() const {
    return estimate_magnitude_statistics({static_cast<int>(lowest_tenth), magnitudes_});
}

namespace {

// The page's head and style, and its title. Colours are variables with a dark scheme of their
// own, so that neither a dark preference nor a browser's forced dark mode loses a label; a narrow
// screen doubles the charts' text and hides every other tick; print keeps each chart with its
// heading and prints every table whole.
std::string page_head(const std::string& name) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n<title>catconv-check: " +
           name +
           "</title>\n<style>\n"
           ":root { color-scheme: light dark; --fg: #222; --bg: #fff; --muted: #666; --panel: #f6f6f6; --grid: #d0d0d0;"
           " --converted: #0072B2; --changed: #E69F00; --lost: #D55E00; --estimate: #009E73; }\n"
           "@media (prefers-color-scheme: dark) { :root { --fg: #e6e6e6; --bg: #121212; --muted: #aaa; --panel: "
           "#1e1e1e;"
           " --grid: #444; --converted: #56B4E9; --changed: #F0B030; --lost: #FF7A3D; --estimate: #2CC39A; } }\n"
           "body { font-family: sans-serif; margin: 2em auto; padding: 0 1em; max-width: 60em; color: var(--fg);"
           " background: var(--bg); }\n"
           "h1 { overflow-wrap: anywhere; }\n"  // a long file name wraps on a narrow screen
           "table { border-collapse: collapse; margin: 0.5em 0 1em; }\n"
           "td, th { border: 1px solid var(--grid); padding: 0.2em 0.6em; text-align: left; }\n"
           "td.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
           "figure { margin: 1.5em 0 0.5em; break-inside: avoid; page-break-inside: avoid; }\n"
           "h2, h3 { break-after: avoid; page-break-after: avoid; }\n"
           "svg.chart { display: block; width: 100%; height: auto; font-size: 13px; }\n"
           "svg.chart text { fill: var(--fg); }\nsvg.chart .paper { fill: var(--bg); }\nsvg.chart .frame { fill: "
           "var(--panel); stroke: var(--muted); }\n"
           "svg.chart .grid { stroke: var(--grid); stroke-width: 0.6; }\n"
           "svg.chart .axis { stroke: var(--muted); }\nsvg.chart .line { fill: none; stroke: var(--fg); stroke-width: "
           "1.5; }\n"
           ".numbers { max-height: 16em; overflow: auto; display: inline-block; max-width: 100%; }\n"
           ".numbers table { margin: 0; }\n.numbers caption { text-align: left; font-weight: bold; }\n"
           "pre { background: var(--panel); padding: 0.4em; overflow-x: auto; }\n"
           ".key { display: inline-block; width: 0.9em; height: 0.9em; margin: 0 0.3em 0 1em; vertical-align: middle;"
           " border: 1px solid var(--muted); }\n"
           ".estimates { font-weight: bold; }\n"
           "@media (max-width: 800px) { body { margin: 1em auto; padding: 0 0.5em; }"
           " svg.chart { font-size: 18px; } svg.chart .alt { display: none; } }\n"
           "@media (max-width: 560px) { svg.chart { font-size: 26px; } }\n"
           "@media print { body { margin: 0; max-width: none; } .numbers { max-height: none; overflow: visible; }"
           " pre { white-space: pre-wrap; } }\n"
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
    h += row("headers", s.headers, "headers");
    if (s.ignored > 0) h += row("findings ignored", s.ignored, "ignored");
    return h + "</table>\n";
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

// A file name as a shell word: quoted unless it is plain.
std::string shell_word(std::string_view file) {
    if (!file.empty() &&
        file.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-+,=") ==
            std::string_view::npos &&
        file[0] != '-') {
        return std::string(file);
    }
    std::string w = "'";
    for (const char c : file) w += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return w + "'";
}

}  // namespace

std::string report_page::ignored_note(const check_summary& s) const {
    std::string names;
    for (std::size_t c = 0; c < finding_codes; ++c) {
        if (!ignored_[c]) continue;
        names += std::string(names.empty() ? "" : ", ") + "<code>" + std::string(code_table[c].name) + "</code>";
    }
    if (names.empty() && s.ignored == 0) return "";
    std::string h = "<p id=\"ignored\"" + attribute("data-ignored", s.ignored) + ">";
    if (!names.empty()) h += "Codes ignored (<code>--ignore</code>): " + names + ". ";
    return h + with_separators(s.ignored) + (s.ignored == 1 ? " finding" : " findings") +
           " of ignored codes neither reported nor counted: the events they change are not in \"events changed\", "
           "nor are they marked on the charts.</p>\n";
}

std::string report_page::findings_by_code(const check_summary& s, std::string_view file) const {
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
        const std::uint64_t shown_here = quotes_[c].size();
        if (s.codes[c] > shown_here) {
            h += "<p class=\"more\"" + attribute("data-more", s.codes[c] - shown_here) + ">" +
                 with_separators(s.codes[c] - shown_here) + " more; <code>catconv-check --all " +
                 html_text(shell_word(file)) + "</code> lists them.</p>\n";
        }
    }
    return h;
}

std::string report_page::html(std::string_view file, const check_summary& s) const {
    const std::string name = html_text(file);
    const magnitude_statistics m = magnitude_estimates();
    std::string estimates = "<p class=\"estimates\" id=\"estimates\">";
    if (m.has_completeness) {
        estimates += "Magnitude of completeness Mc = " + number(m.completeness, 1) + " (" + m.completeness_method +
                     "; the most events at " + number(m.maximum_curvature, 1) + ")";
        estimates += m.b_value.estimated
                         ? "; b-value " + number(m.b_value.b, 2) + " &plusmn; " + number(m.b_value.error, 2) +
                               " from " + with_separators(m.b_value.events) + " events at or above Mc (" +
                               m.b_value_method + ")."
                         : "; no b-value: " + m.left_out + ".";
    } else {
        estimates += "No magnitude of completeness nor b-value: " + m.left_out + ".";
    }
    estimates += "</p>\n";
    return page_head(name) + summary_table(s) + estimates + ignored_note(s) + map_section() + depth_sections() +
           time_section() + magnitude_section() + hour_section() + findings_by_code(s, file) + "</body>\n</html>\n";
}

}  // namespace catconv
