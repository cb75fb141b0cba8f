// catconv-import: tables whose header names their columns. A CSV (RFC 4180 quoting: a field in
// double quotes may hold commas, line feeds and doubled quotes), as an FDSN event service writes
// it (time,latitude,longitude,depth,mag,...) or a bulletin (DATE,TIME,LAT,LON,DEPTH,...,MAG
// after lines of preamble); or the service's pipe-separated text (#EventID|Time|Latitude|...).
#pragma once

#include "import_event.hpp"
#include "import_input.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace catconv::import {

struct delimited_layout {
    char separator = ',';
    bool quotes = true;                        // RFC 4180 quoting (CSV); none in the pipe-separated text
    std::vector<std::string> magnitude_types;  // --magnitude: the types in order of preference
};

/// Splits `record` at `separator` into `cells`, trimmed (inside quotes too), with quotes removed (and doubled quotes
/// made single, in `scratch`). At most `limit` cells are split off; the last holds the rest.
void split_cells(std::string_view record, char separator, bool quotes, std::size_t limit,
                 std::vector<std::string_view>& cells, std::string& scratch);

/// The field a header's column name stands for: the names of --columns and the usual others
/// (lat, lon, mag, depth/km, ...), without case or padding. Empty for any other name.
std::optional<field> column_field(std::string_view name) noexcept;

/// Reads the table: lines before its header are skipped; each row after it is an event for
/// `events`. False with `trouble` saying why when no header is found or the input fails.
bool read_delimited(input_source& in, const delimited_layout& layout, event_builder& events, import_report& report,
                    std::string& trouble);

}  // namespace catconv::import
