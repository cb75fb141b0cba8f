/*
 * Turns a column layout into a zero-based index for each field, then reads text records through
 * that map and hands them to the event builder. The map from parse_columns must come first, since
 * read_columns finds the latitude through it to tell headers from events. The separator is chosen
 * line by line: a comma anywhere in the line selects comma splitting, otherwise runs of blanks and
 * tabs separate the cells.
 */
#include "import_columns.hpp"

#include "import_delimited.hpp"
#include "import_text.hpp"

#include <cstring>
#include <vector>

namespace catconv::import {

namespace {

// As the largest size_t it is never below a cell count, so a field the layout leaves out reads as
// empty text.
constexpr std::size_t none = static_cast<std::size_t>(-1);

// Splits at runs of blanks and tabs, into at most `limit` cells.
void split_blanks(std::string_view s, std::size_t limit, std::vector<std::string_view>& cells) {
    cells.clear();
    std::size_t i = 0;
    // Stops at the limit and ignores the rest of the line: with limit 2, "a b c" gives a and b.
    while (cells.size() < limit) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        if (i == s.size()) return;
        const std::size_t begin = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') ++i;
        cells.push_back(s.substr(begin, i - begin));
    }
}

}  // namespace

bool parse_columns(std::string_view layout, column_map& columns, std::string& error) {
    columns.fill(none);
    while (!layout.empty()) {
        const auto [item, equals] = next_named_item(layout);
        const std::optional<field> f = field_named(item.substr(0, equals));
        const std::optional<int> n =
            equals == std::string_view::npos ? std::nullopt : whole_number(item.substr(equals + 1));
        if (!f) {
            error = "--columns: '" + std::string(item.substr(0, equals)) + "' is not a field name";
            return false;
        }
        if (!n || *n < 1 || item.substr(equals + 1).find_first_not_of("0123456789") != std::string_view::npos) {
            error = "--columns: " + std::string(item) + ": give a column number from 1";
            return false;
        }
        // Columns count from 1 in the layout and from 0 here, so 3 is stored as 2; a field named
        // twice keeps its last column.
        columns[static_cast<std::size_t>(*f)] = static_cast<std::size_t>(*n - 1);
    }
    const auto has = [&](field f) { return columns[static_cast<std::size_t>(f)] != none; };
    if (!has(field::latitude) || !has(field::longitude)) {
        error = "--columns: name the latitude and the longitude columns";
        return false;
    }
    return true;
}

bool read_columns(input_source& in, const column_map& columns, event_builder& events, import_report& report,
                  std::string& trouble) {
    std::size_t needed = 0;
    for (std::size_t c : columns) {
        if (c != none) needed = std::max(needed, c + 1);
    }
    std::vector<std::string_view> cells;
    std::string scratch;
    raw_event e;
    input_record r;
    bool any_event = false;
    while (in.next(r, true)) {
        if (r.too_long) {
            events.not_an_event(r.line, "a line longer than the input buffer");
            continue;
        }
        const std::string_view text = trim(r.text);
        if (text.empty() || text.front() == '#') continue;
        if (text.find(',') != std::string_view::npos) {
            split_cells(text, ',', true, needed + 1, cells, scratch);
        } else {
            split_blanks(text, needed, cells);
        }
        e.line = r.line;
        for (std::size_t i = 0; i < field_count; ++i) {
            // A line with too few cells gives empty text, which also clears what the previous
            // record left in e.
            e.text[i] = columns[i] < cells.size() ? cells[columns[i]] : std::string_view();
        }
        // Several header lines may pass here, but only before the first event; later a latitude
        // that is no number goes to the builder.
        if (!any_event && !is_number_text(trim(e[field::latitude]))) {
            report.note("line " + std::to_string(r.line) + ": a header (its latitude is no number), skipped");
            continue;
        }
        any_event = true;
        if (!events.add(e)) return false;
    }
    return in.read_to_end(trouble);
}

}  // namespace catconv::import
