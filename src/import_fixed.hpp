// catconv-import: fixed-width tables. --fixed gives the layout as column ranges
// (year=1-4,month=6-7,...; 1-based, both ends included) or as a Fortran format whose data edit
// descriptors take the names after a colon, by default fort.11's ten in its order:
// "(I4,4I3,F6.2,F9.4,F10.4,F7.2,F6.2)" reads catconv's own output. Values touch their neighbours
// as the columns say ("-116.5000-33.9000"); a field of blanks is missing; an F, E, D or G field
// without a point has its last d digits after the point, as Fortran reads it.
#pragma once

#include "import_event.hpp"
#include "import_input.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace catconv::import {

struct fixed_field {
    field name;
    std::size_t begin;     // 0-based
    std::size_t end;       // one past the last character
    int implied_decimals;  // d of an F, E, D or G descriptor; -1 for none
};

/// Reads --fixed=LAYOUT (ranges, or a format with optional names); false with `error` saying why.
bool parse_fixed(std::string_view layout, std::vector<fixed_field>& fields, std::string& error);

/// The text of `f` in `line`: trimmed, and with an implied point put in. `scratch` may hold it.
std::string_view fixed_text(std::string_view line, const fixed_field& f, std::string& scratch);

/// Reads the table, one event a line (blank lines skipped). False with `trouble` when the input
/// fails (or, with `trouble` empty, when the output did).
bool read_fixed(input_source& in, const std::vector<fixed_field>& fields, event_builder& events, std::string& trouble);

}  // namespace catconv::import
