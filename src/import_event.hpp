// catconv-import: one event as a reader found it (the texts of its fields, by name), and the
// builder that makes it fort.10's ten fields or says why it cannot: the one place where dates
// are checked, seconds carried, missing values filled or the event refused.
#pragma once

#include "import_report.hpp"
#include "import_time.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace catconv::import {

class output_sink;

/// The fields a source may give, by the names --columns takes.
enum class field : std::uint8_t {
    time,  // a date and time (ISO 8601), or with `date` a time of day
    date,
    year,
    month,
    day,
    hour,
    minute,
    second,
    decimal_year,
    latitude,
    longitude,
    depth,
    magnitude,
};
inline constexpr std::size_t field_count = 13;

/// The names of the fields, in the order of `field`.
inline constexpr std::array<std::string_view, field_count> field_names = {
    "time",   "date",         "year",     "month",     "day",   "hour",     "minute",
    "second", "decimal_year", "latitude", "longitude", "depth", "magnitude"};

/// The field named `name` (without case), if any.
std::optional<field> field_named(std::string_view name) noexcept;

/// The next NAME=VALUE item of a comma-separated option list, taken off its front: the item, and
/// where its '=' stands (npos without one).
struct named_item {
    std::string_view text;
    std::size_t equals;
};
inline named_item next_named_item(std::string_view& list) noexcept {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    return {item, item.find('=')};
}

/// An event as its source gives it: each field's text, without blanks around it (empty:
/// missing), valid for one call.
struct raw_event {
    std::uint64_t line = 0;
    std::array<std::string_view, field_count> text{};
    bool depth_in_metres = false;
    std::string_view& operator[](field f) { return text[static_cast<std::size_t>(f)]; }
    std::string_view operator[](field f) const { return text[static_cast<std::size_t>(f)]; }
};

/// What the builder does with what it is not given.
struct build_options {
    std::optional<int> century_pivot;    // --century=YY: YY-99 are 19YY-1999, 00 to YY-1 are 20xx
    std::optional<std::string> missing;  // --missing=VALUE: fills a missing place, depth or magnitude
};

/// Makes events into fort.10 lines: longitude, latitude, year, month, day, magnitude, depth,
/// hour, minute, second, one event a line. Every change and refusal goes to the report.
class event_builder {
public:
    event_builder(const build_options& options, import_report& report, output_sink& out);
    /// Writes the event's line, or tells why it is not written; false when the output failed.
    bool add(const raw_event& e);
    /// Tells that the source's line `line` holds no event (`why`), counted as not written.
    void not_an_event(std::uint64_t line, const std::string& why);

private:
    bool time_of(const raw_event& e, civil_time& t);

    build_options options_;
    import_report& report_;
    output_sink& out_;
    civil_time time_;
    std::string depth_km_;
    std::string line_;
};

}  // namespace catconv::import
