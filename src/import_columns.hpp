// catconv-import: tables without a header, whose columns --columns names by number, 1-based
// (latitude=2,longitude=3,...). A line holding a comma is split at its commas (RFC 4180
// quoting), any other at runs of blanks and tabs.
#pragma once

#include "import_event.hpp"
#include "import_input.hpp"

#include <array>
#include <string>
#include <string_view>

namespace catconv::import {

/// The columns of the fields, 0-based; npos where the table has none.
using column_map = std::array<std::size_t, field_count>;

/// Reads --columns=NAME=N[,NAME=N]...; false with `error` saying why.
bool parse_columns(std::string_view layout, column_map& columns, std::string& error);

/// Reads the table. Lines starting with '#' and blank lines are skipped, and so are lines before
/// the first event whose latitude is no number (a header: a note says so). False with `trouble`
/// when the input fails (or, with `trouble` empty, when the output did).
bool read_columns(input_source& in, const column_map& columns, event_builder& events, import_report& report,
                  std::string& trouble);

}  // namespace catconv::import
