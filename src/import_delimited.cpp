/*
 * Turns a table with a header line into raw events. read_delimited splits each line until
 * read_header accepts one, then splits the rows below with the same split_cells and passes the
 * columns found to the event_builder. The cells are views into the current record or the shared
 * scratch string, so a row has to be handed on before the next one is read or split.
 */
#include "import_delimited.hpp"

#include "import_text.hpp"

#include <cstring>
#include <emmintrin.h>

namespace catconv::import {

namespace {

struct alias {
    std::string_view name;
    field f;
};

constexpr alias aliases[] = {
    {"origin_time", field::time}, {"origintime", field::time}, {"datetime", field::time},  {"date_time", field::time},
    {"lat", field::latitude},     {"lon", field::longitude},   {"long", field::longitude}, {"depth/km", field::depth},
    {"depth_km", field::depth},   {"depth(km)", field::depth}, {"mag", field::magnitude},  {"yr", field::year},
    {"hr", field::hour},          {"min", field::minute},      {"sec", field::second},
};

// A bare "type" is left out here; read_header takes it as a magnitude's type when it stands just
// before the magnitude.
bool is_magnitude_type_name(std::string_view name) {
    return same_name(name, "magtype") || same_name(name, "mag_type") || same_name(name, "magnitudetype");
}

// A magnitude column and the column of its type (npos: none).
struct magnitude_group {
    std::size_t value;
    std::size_t type;
};

// read_header raises cells_needed after its checks have passed, so a rejected line leaves it at 0
// for the next try.
struct header {
    std::array<std::size_t, field_count> column;  // npos: not in the table
    std::vector<magnitude_group> magnitudes;
    std::size_t cells_needed = 0;  // one past the last column read
};

// Also passed to split_cells as a limit that no record reaches.
constexpr std::size_t none = static_cast<std::size_t>(-1);

// The header of the table, when `cells` name at least a time or date, a latitude and a longitude.
bool read_header(const std::vector<std::string_view>& cells, header& h) {
    h.column.fill(none);
    h.magnitudes.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string_view name = cells[i];
        // A pipe-separated header starts with '#', which would otherwise stick to its first column
        // name.
        if (i == 0 && !name.empty() && name.front() == '#') name = trim(name.substr(1));
        const std::optional<field> f = column_field(name);
        // An unknown name gives an empty optional, which equals no field and so falls through both
        // branches.
        if (f == field::magnitude) {
            std::size_t type = none;
            // The column after the magnitude is tried before the one in front: "mag,magType" pairs
            // 0 with 1, "MagType|Magnitude" pairs 1 with 0.
            if (i + 1 < cells.size() && is_magnitude_type_name(cells[i + 1])) {
                type = i + 1;
            } else if (i > 0 && (is_magnitude_type_name(cells[i - 1]) || same_name(cells[i - 1], "type"))) {
                type = i - 1;
            }
            h.magnitudes.push_back({i, type});
            // A repeated name keeps its first column; further magnitudes stay in the list, where
            // --magnitude can choose them.
            if (h.column[static_cast<std::size_t>(field::magnitude)] == none) {
                h.column[static_cast<std::size_t>(field::magnitude)] = i;
            }
        } else if (f && h.column[static_cast<std::size_t>(*f)] == none) {
            h.column[static_cast<std::size_t>(*f)] = i;
        }
    }
    const auto has = [&](field f) { return h.column[static_cast<std::size_t>(f)] != none; };
    if (!has(field::latitude) || !has(field::longitude)) return false;
    // One of these is enough for a header. A month or hour that is lacking shows up later, when
    // event_builder::add refuses the rows.
    if (!has(field::time) && !has(field::date) && !has(field::year) && !has(field::decimal_year)) return false;
    for (std::size_t c : h.column) {
        if (c != none) h.cells_needed = std::max(h.cells_needed, c + 1);
    }
    // With time, latitude and longitude in columns 0 to 2, a magnitude in 4 and its type in 5,
    // cells_needed becomes 6.
    for (const magnitude_group& g : h.magnitudes) {
        h.cells_needed = std::max(h.cells_needed, g.value + 1);
        if (g.type != none) h.cells_needed = std::max(h.cells_needed, g.type + 1);
    }
    return true;
}

}  // namespace

namespace {

// The first `separator` in `s` from `i` on, or npos: sixteen bytes a compare (SSE2), since cells
// are short and one compare mostly finds it.
std::size_t find_separator(std::string_view s, std::size_t i, char separator) noexcept {
    const __m128i wanted = _mm_set1_epi8(separator);
    // The bound keeps each sixteen-byte load inside the view; the tail is compared byte by byte.
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted));
        // Bit n of the mask stands for byte i + n, so the lowest set bit is the first match. The
        // test for zero is needed because __builtin_ctz(0) is undefined.
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    for (; i < s.size(); ++i) {
        if (s[i] == separator) return i;
    }
    return std::string_view::npos;
}

}  // namespace

// An empty record gives one empty cell, and a separator at the end gives an empty last cell: "a,"
// has two. The views hold until the record's text goes or the same scratch is used again.
void split_cells(std::string_view record, char separator, bool quotes, std::size_t limit,
                 std::vector<std::string_view>& cells, std::string& scratch) {
    cells.clear();
    scratch.clear();
    scratch.reserve(record.size());  // views into scratch stay valid: it never grows past this
    std::size_t i = 0;
    // With limit 3, "a,b,c,d" gives "a", "b" and "c,d".
    while (cells.size() + 1 < limit) {
        std::size_t k = i;
        while (k < record.size() && (record[k] == ' ' || record[k] == '\t')) ++k;
        // A quote opens a quoted field just at the start of a cell, after blanks; further in, it
        // is an ordinary character.
        if (quotes && k < record.size() && record[k] == '"') {
            // A quoted field: up to the quote that is not doubled; then up to the separator.
            const std::size_t start = scratch.size();
            i = k + 1;
            for (;;) {
                // For "a""b" the first pass appends a and one quote, the second appends b and
                // stops at the closing quote, leaving a"b in scratch.
                const std::size_t q = record.find('"', i);
                // Without a closing quote the field runs to the record's end; the separator search
                // below then finds nothing and ends the split.
                if (q == std::string_view::npos) {
                    scratch.append(record.substr(i));
                    i = record.size();
                    break;
                }
                scratch.append(record.substr(i, q - i));
                if (q + 1 < record.size() && record[q + 1] == '"') {
                    scratch += '"';
                    i = q + 2;
                } else {
                    i = q + 1;
                    break;
                }
            }
            cells.push_back(trim(std::string_view(scratch).substr(start)));  // numbers padded inside too
            // Anything between the closing quote and the separator is dropped.
            const std::size_t next = record.find(separator, i);
            if (next == std::string_view::npos) return;
            i = next + 1;
            continue;
        }
        const std::size_t next = find_separator(record, i, separator);
        cells.push_back(trim(record.substr(i, (next == std::string_view::npos ? record.size() : next) - i)));
        if (next == std::string_view::npos) return;
        i = next + 1;
    }
    // Reached when the limit stops the loop: the rest goes in as written, with its separators and
    // quotes.
    cells.push_back(trim(record.substr(std::min(i, record.size()))));
}

// The --columns names are tried before the aliases.
std::optional<field> column_field(std::string_view name) noexcept {
    name = trim(name);
    if (name.substr(0, 3) == "\xEF\xBB\xBF") name = trim(name.substr(3));  // a byte-order mark
    if (const std::optional<field> f = field_named(name)) return f;
    for (const alias& a : aliases) {
        if (same_name(name, a.name)) return a.f;
    }
    return std::nullopt;
}

bool read_delimited(input_source& in, const delimited_layout& layout, event_builder& events, import_report& report,
                    std::string& trouble) {
    std::vector<std::string_view> cells;
    std::string scratch;
    header h;
    input_record r;
    std::uint64_t header_line = 0;
    // Header candidates are split in full, since the number of columns is not known yet; lines too
    // long for the buffer are passed over without a report.
    while (in.next(r, layout.quotes)) {
        if (r.too_long) continue;
        split_cells(r.text, layout.separator, layout.quotes, none, cells, scratch);
        if (read_header(cells, h)) {
            header_line = r.line;
            break;
        }
    }
    // Checked before the missing header, so that a failed read is not reported as a table without
    // column names.
    if (in.error() != 0) {
        trouble = std::string("read: ") + std::strerror(in.error());
        return false;
    }
    if (header_line == 0) {
        trouble = "no line names the columns (a time or date, latitude and longitude)";
        return false;
    }
    const bool by_type = !layout.magnitude_types.empty();
    if (by_type) {
        // One magnitude column with a type is enough; those without one are skipped when a row is
        // matched.
        bool typed = false;
        for (const magnitude_group& g : h.magnitudes) typed = typed || g.type != none;
        if (!typed) {
            trouble = "--magnitude: the header names no magnitude type column";
            return false;
        }
    } else if (h.magnitudes.size() > 1) {
        report.tell(header_line, finding::choice,
                    std::to_string(h.magnitudes.size()) + " magnitude columns: the first (column " +
                        std::to_string(h.magnitudes.front().value + 1) + ") taken for every event");
    }
    raw_event e;
    while (in.next(r, layout.quotes)) {
        if (r.too_long) {
            events.not_an_event(r.line, "a line longer than the input buffer");
            continue;
        }
        if (trim(r.text).empty()) continue;
        // With quoting on, a line starting with '#' is treated as a row like any other.
        if (!layout.quotes && r.text.front() == '#') continue;  // the text's comment lines
        if (r.text.find(layout.separator) == std::string_view::npos) {
            // Text around the table ("STOP", "</pre>"), not a row of it.
            report.note("line " + std::to_string(r.line) + ": no '" + std::string(1, layout.separator) +
                        "': not a row of the table, skipped");
            continue;
        }
        // One cell more than needed takes the unread rest of the row. With a limit of cells_needed
        // itself, the last needed cell would hold that rest too.
        split_cells(r.text, layout.separator, layout.quotes, h.cells_needed + 1, cells, scratch);
        // This also guards the indexing below: every column in the header is less than
        // cells_needed.
        if (cells.size() < h.cells_needed) {
            events.not_an_event(r.line, std::to_string(cells.size()) + " fields where the header names " +
                                            std::to_string(h.cells_needed));
            continue;
        }
        e.line = r.line;
        for (std::size_t i = 0; i < field_count; ++i)
            e.text[i] = h.column[i] == none ? std::string_view() : cells[h.column[i]];
        if (by_type) {
            e[field::magnitude] = {};
            // Types are the outer loop, so preference outranks column order: with Mw,ML asked for,
            // a row holding ML 4.1 and then Mw 4.3 gives 4.3. An empty value passes the choice on,
            // and with no match the magnitude stays empty, which add treats as missing.
            for (const std::string& type : layout.magnitude_types) {
                for (const magnitude_group& g : h.magnitudes) {
                    if (g.type != none && same_name(cells[g.type], type) && !cells[g.value].empty()) {
                        e[field::magnitude] = cells[g.value];
                        break;
                    }
                }
                if (!e[field::magnitude].empty()) break;
            }
        }
        // A refused event still returns true; false means that the output failed, and trouble is
        // left as it was.
        if (!events.add(e)) return false;
    }
    return in.read_to_end(trouble);
}

}  // namespace catconv::import
