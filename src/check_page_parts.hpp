// The report page's colours, bins, axes and number texts, shared by the page (check_page.cpp) and
// its charts (check_page_charts.cpp, check_page_depth.cpp).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace catconv::page_parts {

// One colour for one meaning on every chart, apart for colour-blind readers (Okabe and Ito).
// They are the page's CSS variables, so that a dark scheme can give lighter shades of each.
inline constexpr const char* converted_colour = "var(--converted)";  // events, and their counts
inline constexpr const char* changed_colour = "var(--changed)";      // events catconv changes
inline constexpr const char* lost_colour = "var(--lost)";            // events lost, and those that lose them
inline constexpr const char* estimate_colour = "var(--estimate)";    // completeness, fits, fixed depths

// Periods, magnitudes and depths are counted in fixed arrays: every year an I4 field prints,
// every tenth of a magnitude an F6.2 field prints, every tenth of a kilometre of an F7.2 depth.
inline constexpr std::int64_t lowest_year = -999, year_count = 9999 - lowest_year + 1;
inline constexpr std::int64_t lowest_tenth = -1000, tenth_count = 10000 - lowest_tenth + 1;
inline constexpr std::int64_t lowest_depth_tenth = -10000, depth_tenth_count = 100000 - lowest_depth_tenth + 1;

/// n / 10 for every depth tenth from lowest_depth_tenth, in a multiplication.
constexpr std::uint64_t tenth_of(std::uint64_t n) { return n * 0xCCCD >> 19; }
constexpr bool tenth_of_is_exact() {
    for (std::uint64_t n = 0; n < static_cast<std::uint64_t>(depth_tenth_count); ++n) {
        if (tenth_of(n) != n / 10) return false;
    }
    return true;
}
static_assert(tenth_of_is_exact());

// The charts' frame, in the SVG's own units: every chart is this wide, its plot starts at `left`.
inline constexpr double chart_width = 840, plot_left = 80, plot_width = 700;  // room on the right for a label

/// `v` with `decimals` decimals, never "-0".
/// (std::to_chars rounds the exact binary value as printf's "%.*f" does, halves to even, at a
/// fraction of its cost; the page writes some 30,000 numbers.)
inline std::string number(double v, int decimals = 0) {
    char text[400];  // the longest double with 20 decimals, and its sign
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
    std::string s(text, r.ptr);
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

inline std::string attribute(const char* name, std::uint64_t v) {
    return std::string(" ") + name + "=\"" + std::to_string(v) + "\"";
}

/// A count in a few characters, for an axis: 950, 1.2k, 35k, 2M.
std::string compact(double n);

/// Ticks at 1, 2 or 5 times a power of ten over [low, high], at most `most` of them (at least
/// two where the span allows), with the decimals their step needs.
struct ticks {
    std::vector<double> at;
    int decimals = 0;
};
ticks linear_ticks(double low, double high, int most);

/// The SVG of a chart: its element with its id, title and size, and the closing tag.
std::string chart_open(const char* id, const std::string& title, double height, const std::string& attributes = "");

/// An axis label: a text element at (x, y), anchored as `anchor`; every other tick of an axis is
/// "alt", which a narrow screen hides while it doubles the text.
std::string label(double x, double y, const std::string& text, const char* anchor, const char* cls = "");

/// Points in a plot, (x, y) in the SVG's units: dots while they are few enough to tell apart,
/// else cells shaded by how many fall in each (a logarithmic ramp of `colour`'s opacity).
struct plot_point {
    double x;
    double y;
};
std::string scatter(const std::vector<plot_point>& points, const char* colour, const char* cls);
/// The same appended to `s`, with room made for it at once (a page's large strings are written
/// once each, not grown and copied: fresh memory costs a page fault a page).
void append_scatter(std::string& s, const std::vector<plot_point>& points, const char* colour, const char* cls);

/// A table of the chart's numbers beside it, in a box that scrolls on a screen and prints whole.
std::string numbers_table(const char* id, const std::string& caption, const std::vector<std::string>& heads,
                          const std::vector<std::vector<std::string>>& rows);

}  // namespace catconv::page_parts

namespace catconv::page_parts {

/// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back (Hinnant's
/// algorithms), for any year an I4 field prints.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
struct civil_date {
    std::int64_t year;
    unsigned month;
    unsigned day;
};
constexpr civil_date civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}
static_assert(days_from_civil(1970, 1, 1) == 0 && days_from_civil(2000, 3, 1) == 11017);
static_assert(civil_from_days(days_from_civil(-999, 2, 28)).day == 28 && civil_from_days(-1).year == 1969);

/// Hours from 1970-01-01 00:00 to the start of month `index` (months from January of lowest_year).
constexpr double month_start_hours(std::int64_t index) {
    const std::int64_t year = lowest_year + index / 12;
    return static_cast<double>(days_from_civil(year, static_cast<unsigned>(index % 12 + 1), 1) * 24);
}

}  // namespace catconv::page_parts

namespace catconv::page_parts {

/// Of occupied keys in ascending order with their counts, the range the chart shows: groups at
/// either end that lie farther from the rest than the rest spans (and at least `least_gap` away),
/// of at most `most_apart` events in all, are left out and counted.
struct kept_range {
    std::int64_t low = 0, high = -1;
    std::uint64_t below = 0, above = 0;
};
kept_range main_range(const std::vector<std::pair<std::int64_t, std::uint64_t>>& occupied, std::int64_t least_gap,
                      std::uint64_t most_apart);
/// A twentieth of the events counted, none of fewer than 20.
std::uint64_t most_apart(const std::vector<std::pair<std::int64_t, std::uint64_t>>& occupied);

}  // namespace catconv::page_parts
