/*
 * Maps format names to source_format and back, and guesses a source's format from its first bytes.
 * recognise looks for XML, then obeys the options given, and last splits up to 64 lines with
 * split_cells and asks column_field whether their cells name the columns an event needs.
 */
#include "import_detect.hpp"

#include "import_delimited.hpp"
#include "import_text.hpp"

#include <array>
#include <vector>

namespace catconv::import {

namespace {

// In the order of source_format: both lookups below convert between index and enumerator by a
// cast.
constexpr std::array<std::string_view, 6> names = {"auto", "csv", "fdsn-text", "quakeml", "columns", "fixed"};

// Whether `cells` name a latitude, a longitude and a time (or date or year).
bool names_columns(const std::vector<std::string_view>& cells) {
    bool latitude = false, longitude = false, time = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string_view name = cells[i];
        if (i == 0 && !name.empty() && name.front() == '#') name = trim(name.substr(1));
        const std::optional<field> f = column_field(name);
        if (!f) continue;
        latitude = latitude || f == field::latitude;
        longitude = longitude || f == field::longitude;
        time = time || f == field::time || f == field::date || f == field::year || f == field::decimal_year;
    }
    return latitude && longitude && time;
}

// An XML declaration, or a first element named quakeml (with any prefix): not a bulletin's
// "<pre>" before its CSV.
bool is_xml_document(std::string_view start) {
    if (start.substr(0, 5) == "<?xml") return true;
    if (start.empty() || start.front() != '<') return false;
    // For "<q:quakeml xmlns=..." the blank is at 10, so nine characters are taken, "q:quakeml",
    // and the prefix is cut at the colon. Without a delimiter the count stays huge and substr
    // clips it.
    const std::string_view name = start.substr(1, start.find_first_of(" \t\r\n>") - 1);
    const std::size_t colon = name.find(':');
    return same_name(colon == std::string_view::npos ? name : name.substr(colon + 1), "quakeml");
}

}  // namespace

std::optional<source_format> format_named(std::string_view name) noexcept {
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Compared exactly, unlike field names: "CSV" is not found.
        if (name == names[i]) return static_cast<source_format>(i);
    }
    return std::nullopt;
}

std::string_view format_name(source_format f) noexcept { return names[static_cast<std::size_t>(f)]; }

std::optional<source_format> recognise(std::string_view head, bool columns_given, bool fixed_given, std::string& why) {
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);  // a byte-order mark
    const std::string_view start = trim(head.substr(0, 256));
    // XML is tested before the options, so it wins even when --fixed or --columns is given.
    if (is_xml_document(start)) {
        why = "an XML document";
        return source_format::quakeml;
    }
    // The options come before the search for a header, so a table that has one is still read by
    // the layout the user described.
    if (fixed_given) {
        why = "--fixed";
        return source_format::fixed;
    }
    if (columns_given) {
        why = "--columns";
        return source_format::columns;
    }
    std::vector<std::string_view> cells;
    std::string scratch;
    std::size_t line_number = 0;
    while (!head.empty() && ++line_number <= 64) {
        const std::size_t feed = head.find('\n');
        // A cut name could still match an alias, as "longitude" cut to "lon" would. A first line
        // without a line feed is tried all the same.
        if (feed == std::string_view::npos && line_number > 1) break;  // a line cut by the head's end
        const std::string_view line = trim(head.substr(0, feed));
        head = feed == std::string_view::npos ? std::string_view() : head.substr(feed + 1);
        // A line that fails this test goes on to the comma test below.
        if (!line.empty() && line.front() == '#' && line.find('|') != std::string_view::npos) {
            split_cells(line, '|', false, static_cast<std::size_t>(-1), cells, scratch);
            if (names_columns(cells)) {
                why = "line " + std::to_string(line_number) + ": '|'-separated column names after '#'";
                return source_format::fdsn_text;
            }
        }
        split_cells(line, ',', true, static_cast<std::size_t>(-1), cells, scratch);
        if (names_columns(cells)) {
            why = "line " + std::to_string(line_number) + ": comma-separated column names";
            return source_format::csv;
        }
    }
    // No line named the columns; why is left untouched.
    return std::nullopt;
}

}  // namespace catconv::import
