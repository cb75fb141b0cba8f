// catconv-check --report: one self-contained HTML page (inline SVG and CSS, no script, nothing
// fetched) that shows a catalogue and what catconv makes of it: the summary, a map of the
// epicentres, events in time, the magnitude distribution and the findings by code. It is built
// as the check streams, from fixed bins and a bounded number of marks, from the lines catconv
// writes (what is drawn is what is printed).
#pragma once

#include "catalogue_check.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace catconv {

class report_page {
public:
    /// Marks of changed events and of events that lose others, and converted events in the map's
    /// even sample: at most these many; the rest are counted.
    static constexpr std::size_t max_marks = 10000;
    static constexpr std::size_t sample_size = 5000;
    /// Findings quoted per code.
    static constexpr std::size_t quotes_per_code = 3;

    void event(const converted_event& e);
    void finding(const finding& f);

    /// The page, for the catalogue shown as `file`, with its summary.
    std::string html(std::string_view file, const check_summary& s) const;

private:
    struct point {
        float longitude;
        float latitude;
    };
    struct period {
        std::uint64_t converted = 0;
        std::uint64_t changed = 0;
        std::uint64_t lost = 0;
    };
    struct quote {
        std::uint64_t line;
        std::uint64_t column;
        std::string message;
        std::string source;
    };
    /// The same numbers as a table, for those who read rather than look.
    static std::string numbers_table(const char* id, const std::vector<std::array<std::string, 4>>& rows,
                                     std::array<const char*, 4> heads = {"month", "converted", "changed", "lost"});
    std::vector<std::array<std::string, 4>> by_period() const;
    /// The periods and the magnitudes that have events: year * 12 + month - 1, tenths.
    std::map<std::int64_t, period> periods() const;
    std::map<int, std::uint64_t> magnitude_counts() const;
    std::string map_svg() const;
    std::string time_svg() const;
    std::string magnitude_svg() const;
    /// The page's sections: the three charts with their keys and tables, the findings by code.
    std::string charts() const;
    std::string findings_by_code(const check_summary& s) const;

    std::vector<point> sample_;   // an even sample of converted events (reservoir)
    std::uint64_t events_ = 0;    // converted events
    std::vector<point> changed_;  // marks of changed events
    std::vector<point> losing_;   // marks of events that lose others
    std::uint64_t marks_left_out_ = 0;
    std::vector<period> months_;             // by (year - first year) * 12 + month - 1, once there are events
    std::uint64_t undated_ = 0;              // year or month as asterisks
    std::vector<std::uint64_t> magnitudes_;  // by tenths of a unit from the first
    std::uint64_t magnitude_asterisks_ = 0;
    std::array<std::vector<quote>, finding_codes> quotes_;
    std::uint64_t random_ = 0x9E3779B97F4A7C15ULL;  // the sample's choices, the same on every run
};

}  // namespace catconv
