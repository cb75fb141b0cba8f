// The report page's charts: the map of epicentres, events in time and the magnitudes, each an
// inline SVG with its numbers as a table beside it.
#include "check_page.hpp"

#include "check_page_parts.hpp"
#include "check_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace catconv {

namespace {

// Steps of a graticule or an axis: about `lines` of them over `span`.
double nice_step(double span, double lines) {
    static constexpr double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 45, 90};
    for (const double s : steps) {
        if (span / s <= lines) return s;
    }
    return 90;
}

}  // namespace

using namespace page_parts;

std::string report_page::numbers_table(const char* id, const std::vector<std::array<std::string, 4>>& rows,
                                       std::array<const char*, 4> heads) {
    std::string t = "<details><summary>The numbers</summary>\n<table id=\"" + std::string(id) + "\">\n<tr>";
    for (const char* head : heads) {
        if (*head != '\0') t += std::string("<th>") + head + "</th>";
    }
    t += "</tr>\n";
    for (const auto& r : rows) {
        t += "<tr>";
        for (std::size_t k = 0; k < r.size(); ++k) {
            if (*heads[k] != '\0') t += (k == 0 ? "<td>" : "<td class=\"n\">") + r[k] + "</td>";
        }
        t += "</tr>\n";
    }
    return t + "</table></details>\n";
}

std::vector<std::array<std::string, 4>> report_page::by_period() const {
    std::vector<std::array<std::string, 4>> rows;
    for (const auto& [key, p] : periods()) {
        const std::int64_t year = key >= 0 ? key / 12 : (key - 11) / 12;
        const std::int64_t month = key - year * 12 + 1;
        char when[48];
        std::snprintf(when, sizeof when, "%lld-%02lld", static_cast<long long>(year), static_cast<long long>(month));
        rows.push_back({when, with_separators(p.converted), with_separators(p.changed), with_separators(p.lost)});
    }
    return rows;
}

std::string report_page::map_svg() const {
    // The extent of the data with a margin, or the whole world when the data spans most of it.
    // The extent of what is drawn: the even sample and the marks.
    float low_x = 180, high_x = -180, low_y = 90, high_y = -90;
    for (const std::vector<point>* points : {&sample_, &changed_, &losing_}) {
        for (const point& p : *points) {
            low_x = std::min(low_x, p.longitude);
            high_x = std::max(high_x, p.longitude);
            low_y = std::min(low_y, p.latitude);
            high_y = std::max(high_y, p.latitude);
        }
    }
    double west = -180, east = 180, south = -90, north = 90;
    if (low_x <= high_x && high_x - low_x < 240 && high_y - low_y < 120) {
        const double margin_x = std::max(0.5, (high_x - low_x) * 0.05);
        const double margin_y = std::max(0.5, (high_y - low_y) * 0.05);
        west = std::max(-360.0, low_x - margin_x);
        east = std::min(360.0, high_x + margin_x);
        south = std::max(-90.0, low_y - margin_y);
        north = std::min(90.0, high_y + margin_y);
    }
    constexpr double width = 760, left = 50, top = 20;
    const double height = std::clamp(width * (north - south) / (east - west), 200.0, 560.0);
    const auto x = [&](double lon) { return left + (lon - west) / (east - west) * width; };
    const auto y = [&](double lat) { return top + (north - lat) / (north - south) * height; };
    std::string s = "<svg id=\"map\" role=\"img\" aria-labelledby=\"map-title\" viewBox=\"0 0 " +
                    number(width + left + 20) + " " + number(height + top + 50) + "\"" +
                    attribute("data-events", events_) + attribute("data-sampled", sample_.size()) +
                    attribute("data-changed-marks", changed_.size()) + attribute("data-losing-marks", losing_.size()) +
                    ">\n<title id=\"map-title\">Epicentres</title>\n";
    s += "<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" fill=\"#f7f7f7\" stroke=\"#999\"/>\n";
    const double step = nice_step(std::max(east - west, north - south), 8);
    for (double lon = std::ceil(west / step) * step; lon <= east; lon += step) {
        s += "<line x1=\"" + number(x(lon), 1) + "\" y1=\"" + number(top) + "\" x2=\"" + number(x(lon), 1) +
             "\" y2=\"" + number(top + height) + "\" class=\"grid\"/><text x=\"" + number(x(lon), 1) + "\" y=\"" +
             number(top + height + 16) + "\" text-anchor=\"middle\">" + number(lon, step < 1 ? 1 : 0) + "</text>\n";
    }
    for (double lat = std::ceil(south / step) * step; lat <= north; lat += step) {
        s += "<line x1=\"" + number(left) + "\" y1=\"" + number(y(lat), 1) + "\" x2=\"" + number(left + width) +
             "\" y2=\"" + number(y(lat), 1) + "\" class=\"grid\"/><text x=\"" + number(left - 6) + "\" y=\"" +
             number(y(lat) + 4, 1) + "\" text-anchor=\"end\">" + number(lat, step < 1 ? 1 : 0) + "</text>\n";
    }
    s += "<text x=\"" + number(left + width / 2) + "\" y=\"" + number(top + height + 36) +
         "\" text-anchor=\"middle\">longitude (degrees)</text>\n<text x=\"12\" y=\"" + number(top + height / 2) +
         "\" transform=\"rotate(-90 12 " + number(top + height / 2) +
         ")\" text-anchor=\"middle\">latitude (degrees)</text>\n";
    const auto dots = [&](const std::vector<point>& points, const char* colour, double r, const char* cls) {
        s += "<g class=\"" + std::string(cls) + "\" fill=\"" + colour + "\">";
        for (const point& p : points) {
            s += "<circle cx=\"" + number(x(p.longitude), 1) + "\" cy=\"" + number(y(p.latitude), 1) + "\" r=\"" +
                 number(r, 1) + "\"/>";
        }
        s += "</g>\n";
    };
    dots(sample_, blue, 1.2, "converted");
    dots(changed_, orange, 2.5, "changed");
    dots(losing_, vermillion, 3, "losing");
    return s + "</svg>\n";
}

std::string report_page::time_svg() const {
    // Per month, or per year when the catalogue spans more than 30 years.
    std::map<std::int64_t, period> bins;
    const std::map<std::int64_t, period> months = periods();
    bool by_year = false;
    if (!months.empty()) {
        const std::int64_t first = months.begin()->first / 12;
        const std::int64_t last = months.rbegin()->first / 12;
        by_year = last - first > 30;
    }
    for (const auto& [key, p] : months) {
        period& b = bins[by_year ? (key >= 0 ? key / 12 : (key - 11) / 12) : key];
        b.converted += p.converted;
        b.changed += p.changed;
        b.lost += p.lost;
    }
    std::uint64_t highest = 1, converted = 0, changed = 0, lost = 0;
    for (const auto& [key, b] : bins) {
        highest = std::max(highest, b.converted + b.lost);
        converted += b.converted;
        changed += b.changed;
        lost += b.lost;
    }
    constexpr double width = 760, height = 220, left = 60, top = 20;
    std::string s = "<svg id=\"time\" role=\"img\" aria-labelledby=\"time-title\" viewBox=\"0 0 840 290\"" +
                    attribute("data-converted", converted) + attribute("data-changed", changed) +
                    attribute("data-lost", lost) + attribute("data-undated", undated_) +
                    ">\n<title id=\"time-title\">Events per " + (by_year ? "year" : "month") + "</title>\n";
    s += "<line x1=\"60\" y1=\"240\" x2=\"820\" y2=\"240\" stroke=\"#333\"/>\n";
    if (!bins.empty()) {
        const std::int64_t first = bins.begin()->first;
        const std::int64_t count = bins.rbegin()->first - first + 1;
        const double w = width / static_cast<double>(count);
        for (const auto& [key, b] : bins) {
            const double x = left + static_cast<double>(key - first) * w;
            const auto bar = [&](std::uint64_t n, std::uint64_t below, const char* colour) {
                if (n == 0) return;
                const double h = height * static_cast<double>(n) / static_cast<double>(highest);
                const double y0 = top + height - height * static_cast<double>(below) / static_cast<double>(highest);
                s += "<rect x=\"" + number(x, 2) + "\" y=\"" + number(y0 - h, 2) + "\" width=\"" +
                     number(std::max(w * 0.9, 0.3), 2) + "\" height=\"" + number(h, 2) + "\" fill=\"" + colour + "\"/>";
            };
            s += "<g class=\"bin\"" + attribute("data-converted", b.converted) + attribute("data-changed", b.changed) +
                 attribute("data-lost", b.lost) + ">";
            bar(b.converted - b.changed, 0, sky);
            bar(b.changed, b.converted - b.changed, orange);
            bar(b.lost, b.converted, vermillion);
            s += "</g>\n";
        }
        const std::int64_t first_year = by_year ? first : first / 12;
        const std::int64_t last_year = by_year ? bins.rbegin()->first : bins.rbegin()->first / 12;
        const double step = std::max(1.0, nice_step(static_cast<double>(last_year - first_year + 1), 8));
        for (auto year = static_cast<std::int64_t>(std::ceil(static_cast<double>(first_year) / step) * step);
             year <= last_year; year += static_cast<std::int64_t>(step)) {
            const double x = left + static_cast<double>((by_year ? year : year * 12) - first) * w;
            s += "<text x=\"" + number(x, 1) + "\" y=\"256\" text-anchor=\"middle\">" + std::to_string(year) +
                 "</text>\n";
        }
    }
    s += "<text x=\"440\" y=\"280\" text-anchor=\"middle\">year</text>\n";
    s += "<text x=\"14\" y=\"130\" transform=\"rotate(-90 14 130)\" text-anchor=\"middle\">events (up to " +
         with_separators(highest) + ")</text>\n";
    return s + "</svg>\n";
}

std::map<std::int64_t, report_page::period> report_page::periods() const {
    std::map<std::int64_t, period> out;
    for (std::size_t k = 0; k < months_.size(); ++k) {
        if (months_[k].converted > 0) out[static_cast<std::int64_t>(k) + lowest_year * 12] = months_[k];
    }
    return out;
}

std::map<int, std::uint64_t> report_page::magnitude_counts() const {
    std::map<int, std::uint64_t> out;
    for (std::size_t k = 0; k < magnitudes_.size(); ++k) {
        if (magnitudes_[k] > 0) out[static_cast<int>(static_cast<std::int64_t>(k) + lowest_tenth)] = magnitudes_[k];
    }
    return out;
}

std::string report_page::magnitude_svg() const {
    const std::map<int, std::uint64_t> magnitudes = magnitude_counts();
    std::uint64_t highest = 1, events = 0;
    for (const auto& [tenths, n] : magnitudes) {
        highest = std::max(highest, n);
        events += n;
    }
    std::string s = "<svg id=\"magnitude\" role=\"img\" aria-labelledby=\"magnitude-title\" viewBox=\"0 0 840 290\"" +
                    attribute("data-events", events) + attribute("data-asterisks", magnitude_asterisks_) +
                    ">\n<title id=\"magnitude-title\">Magnitudes, counts on a logarithmic axis</title>\n";
    s += "<line x1=\"60\" y1=\"240\" x2=\"820\" y2=\"240\" stroke=\"#333\"/>\n";
    constexpr double width = 760, height = 220, left = 60, top = 20;
    const double decades = std::max(1.0, std::ceil(std::log10(static_cast<double>(highest))));
    if (!magnitudes.empty()) {
        const int first = magnitudes.begin()->first;
        const int count = magnitudes.rbegin()->first - first + 1;
        const double w = width / count;
        for (const auto& [tenths, n] : magnitudes) {
            // log10(n + 1) keeps a single event visible above the axis.
            const double h = height * std::log10(static_cast<double>(n) + 1) / (decades + std::log10(2.0));
            s += "<rect class=\"bin\"" + attribute("data-count", n) + " data-magnitude=\"" + number(tenths / 10.0, 1) +
                 "\" x=\"" + number(left + (tenths - first) * w, 2) + "\" y=\"" + number(top + height - h, 2) +
                 "\" width=\"" + number(std::max(w * 0.9, 0.3), 2) + "\" height=\"" + number(h, 2) + "\" fill=\"" +
                 blue + "\"/>\n";
        }
        const double step = std::max(0.1, nice_step(count / 10.0, 10));
        for (double m = std::ceil(first / 10.0 / step) * step; m * 10 <= magnitudes.rbegin()->first; m += step) {
            s += "<text x=\"" + number(left + (m * 10 - first) * w, 1) + "\" y=\"256\" text-anchor=\"middle\">" +
                 number(m, step < 1 ? 1 : 0) + "</text>\n";
        }
    }
    for (int d = 0; d <= static_cast<int>(decades); ++d) {
        const double y = top + height - height * d / (decades + std::log10(2.0));
        s += "<text x=\"54\" y=\"" + number(y + 4, 1) + "\" text-anchor=\"end\">" + number(std::pow(10.0, d)) +
             "</text>\n";
    }
    s += "<text x=\"440\" y=\"280\" text-anchor=\"middle\">magnitude</text>\n";
    s += "<text x=\"14\" y=\"130\" transform=\"rotate(-90 14 130)\" text-anchor=\"middle\">events</text>\n";
    return s + "</svg>\n";
}

std::string report_page::charts() const {
    std::string h;
    h += "<h2>Epicentres</h2>\n<p>Converted events, an even sample of " + with_separators(sample_.size()) + " of " +
         with_separators(events_) + ", as printed:<span class=\"key\" style=\"background:" + blue +
         "\"></span>converted<span class=\"key\" style=\"background:" + orange +
         "\"></span>changed<span class=\"key\" style=\"background:" + vermillion +
         "\"></span>with events lost (merged lines, a second event)";
    if (marks_left_out_ > 0) h += "; " + with_separators(marks_left_out_) + " more marks not drawn";
    h += ". Skipped records have no position.</p>\n" + map_svg();
    h += "<h2>Events in time</h2>\n<p><span class=\"key\" style=\"background:" + std::string(sky) +
         "\"></span>converted<span class=\"key\" style=\"background:" + orange +
         "\"></span>changed<span class=\"key\" style=\"background:" + vermillion + "\"></span>lost with them. " +
         with_separators(undated_) + " events print no year or month and are not drawn.</p>\n" + time_svg();
    h += numbers_table("time-numbers", by_period());
    h += "<h2>Magnitudes</h2>\n<p>" +
         (magnitude_asterisks_ == 1 ? std::string("1 magnitude prints")
                                    : with_separators(magnitude_asterisks_) + " magnitudes print") +
         " as asterisks and counted apart.</p>\n" + magnitude_svg();
    std::vector<std::array<std::string, 4>> magnitude_rows;
    for (const auto& [tenths, n] : magnitude_counts())
        magnitude_rows.push_back({number(tenths / 10.0, 1), with_separators(n), "", ""});
    h += numbers_table("magnitude-numbers", magnitude_rows, {"magnitude", "events", "", ""});
    return h;
}

}  // namespace catconv
