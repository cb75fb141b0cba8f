// catconv-import: the formats it reads, by name, and recognising one from a source's first lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace catconv::import {

enum class source_format : std::uint8_t { automatic, csv, fdsn_text, quakeml, columns, fixed };

/// The format --format names ("auto", "csv", "fdsn-text", "quakeml", "columns", "fixed").
std::optional<source_format> format_named(std::string_view name) noexcept;
std::string_view format_name(source_format f) noexcept;

/// The format of a source that begins with `head`: QuakeML for an XML document, the FDSN text
/// for a '#' line of '|'-separated names, a CSV for a line of comma-separated column names (in
/// the first 64 lines); else the one that --columns or --fixed describes. `why` says what told.
std::optional<source_format> recognise(std::string_view head, bool columns_given, bool fixed_given, std::string& why);

}  // namespace catconv::import
