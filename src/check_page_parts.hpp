// The report page's colours, bins and number texts, shared by the page (check_page.cpp) and its
// charts (check_page_charts.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace catconv::page_parts {

// Colours that stay apart for colour-blind readers (Okabe and Ito).
inline constexpr const char* blue = "#0072B2";
inline constexpr const char* sky = "#56B4E9";
inline constexpr const char* orange = "#E69F00";
inline constexpr const char* vermillion = "#D55E00";

// Periods and magnitudes are counted in fixed arrays: every year an I4 field prints, every tenth
// of a magnitude an F6.2 field prints.
inline constexpr std::int64_t lowest_year = -999, year_count = 9999 - lowest_year + 1;
inline constexpr std::int64_t lowest_tenth = -1000, tenth_count = 10000 - lowest_tenth + 1;

inline std::string number(double v, int decimals = 0) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

inline std::string attribute(const char* name, std::uint64_t v) {
    return std::string(" ") + name + "=\"" + std::to_string(v) + "\"";
}

}  // namespace catconv::page_parts
