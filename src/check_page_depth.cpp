// The report page's depths (a histogram with the fixed depths that stand out, and a section of
// depth against longitude or latitude) and events by hour of day.
#include "check_page.hpp"

#include "check_page_parts.hpp"
#include "check_report.hpp"

#include <algorithm>
#include <cmath>

namespace catconv {

using namespace page_parts;

// Scans the depth counts once and compares each candidate with its neighbours. It returns at most
// five depths, the one with the most events first, in tenths of a kilometre. depth_sections relies
// on that unit when it divides by 10 for the axis, the caption and the table.
std::vector<report_page::fixed_depth> report_page::fixed_depths() const {
    // A tenth of a kilometre holding at least 10 events and half a percent of all depths, and
    // three times as many as any other tenth within 3 km: a depth a locator or an analyst fixed
    // (10 or 33 km, 0 for a blast), not the catalogue's own rounding (which fills its neighbours).
    std::uint64_t all = 0;
    for (std::size_t k = 0; k < depth_indices(); ++k) all += depth_count(k);
    std::vector<fixed_depth> out;
    constexpr std::size_t around = 30;
    // With 10000 depths in all, a tenth holding 60 events passes the share test, as 60 * 200 =
    // 12000 is not below 10000. It is then kept if no neighbour holds more than 20, since a
    // neighbour with 21 would ask for 63.
    for (std::size_t k = 0; k < depth_indices(); ++k) {
        const std::int64_t tenth = static_cast<std::int64_t>(k) + lowest_depth_tenth;
        if (tenth < fine_low || tenth >= fine_high) continue;  // counted by tenths only there
        const std::uint64_t n = depth_count(k);
        if (n < 10 || n * 200 < all) continue;
        std::uint64_t most = 0;
        // The window is cut at both ends of the counts: k is compared with around before
        // subtracting because the index is unsigned and would wrap. Two depths within 3 km of each
        // other can't both pass, as each would need three times the other's count.
        for (std::size_t u = k >= around ? k - around : 0; u <= std::min(depth_indices() - 1, k + around); ++u) {
            if (u != k) most = std::max(most, depth_count(u));
        }
        if (n >= 3 * most) out.push_back({static_cast<std::int64_t>(k) + lowest_depth_tenth, n});
    }
    // The sort must come before the cut to five, or the cut would keep the shallowest depths
    // instead of the fullest.
    std::sort(out.begin(), out.end(), [](const fixed_depth& a, const fixed_depth& b) { return a.events > b.events; });
    if (out.size() > 5) out.resize(5);
    return out;
}

// Appends two sections to page, the histogram and the depth section, which share one depth scale
// so that their axes agree. The section's chart is written straight into page while the histogram
// and the captions gather in h. At the end h is inserted at section_start, which is why that
// position is taken before anything is appended.
void report_page::depth_sections(std::string& page, const std::vector<sampled>& sample) const {
    const std::size_t section_start = page.size();
    // Filled in rising order of depth, without the empty tenths. The total in all also includes
    // depths that the range chosen below leaves out of the drawing.
    std::vector<std::pair<std::int64_t, std::uint64_t>> occupied;
    std::uint64_t all = 0;
    for (std::size_t k = 0; k < depth_indices(); ++k) {
        const std::uint64_t n = depth_count(k);
        if (n == 0) continue;
        occupied.push_back({static_cast<std::int64_t>(k) + lowest_depth_tenth, n});
        all += n;
    }
    const kept_range range = main_range(occupied, 1000, most_apart(occupied));  // 100 km
    // Bins of 1, 2 or 5 times a power of ten tenths of a kilometre, at most 100 of them.
    std::int64_t w = 1;
    // For a range from 0 to 6999 tenths the widths tried are 1, 2, 5, 10, 20, 50 and 100. At 50
    // there would still be 140 bins, at 100 there are 70, so the bins are 10 km wide. The break
    // leaves only the inner loop; the outer condition then sees the same width and stops too.
    for (std::int64_t p = 1; (range.high - range.low + 1) / w >= 100; p *= 10) {
        for (const std::int64_t f : {1, 2, 5}) {
            w = f * p;
            if ((range.high - range.low + 1) / w < 100) break;
        }
    }
    // Past the fine depths, bins of whole kilometres.
    if (range.low < fine_low || range.high >= fine_high) w = std::max<std::int64_t>(w, 10);
    struct bin {
        std::int64_t tenth;
        std::uint64_t count = 0;
    };
    std::vector<bin> bins;
    // Starting highest at 1 keeps the divisions by it valid when nothing is counted.
    std::uint64_t highest = 1, drawn = 0;
    if (!occupied.empty()) {
        // Rounds the low end down to a multiple of w, also below zero, where integer division
        // would round up towards zero. With w = 5, a low of 37 starts at 35 and a low of -7 starts
        // at -10; plain division would give -5 and lose -7 and -6.
        const std::int64_t first = range.low >= 0 ? range.low / w * w : -((-range.low + w - 1) / w) * w;
        for (std::int64_t t = first; t <= range.high; t += w) {
            bin b{t};
            // The first and last bins may reach past the range, so the sum is clipped to it at
            // both ends. Depths left out of the range therefore never slip into an edge bin, and
            // drawn stays the number of events within the range.
            for (std::int64_t u = std::max(t, range.low); u < t + w && u <= range.high; ++u) {
                b.count += depth_count(static_cast<std::size_t>(u - lowest_depth_tenth));
            }
            highest = std::max(highest, b.count);
            drawn += b.count;
            bins.push_back(b);
        }
    }
    const std::vector<fixed_depth> fixed = fixed_depths();
    // Without bins the axis falls back to 0 to 10 km, so that the scale below never divides by
    // zero.
    const double d0 = bins.empty() ? 0 : static_cast<double>(bins.front().tenth) / 10;
    const double d1 = bins.empty() ? 10 : static_cast<double>(bins.back().tenth + w) / 10;
    constexpr double left = plot_left, width = plot_width, top = 40, height = 360;
    // Pixel rows grow downwards, so the shallowest edge d0 lands at 40 and the deepest edge d1 at
    // 400.
    const auto y = [&](double km) { return top + (km - d0) / (d1 - d0) * height; };
    const auto depth_axis = [&](std::string& s) {
        const ticks t = linear_ticks(d0, d1, 8);
        for (std::size_t k = 0; k < t.at.size(); ++k) {
            s += "<line class=\"grid\" x1=\"" + number(left) + "\" y1=\"" + number(y(t.at[k]), 1) + "\" x2=\"" +
                 number(left + width) + "\" y2=\"" + number(y(t.at[k]), 1) + "\"/>" +
                 label(left - 6, y(t.at[k]) + 4, number(t.at[k], t.decimals), "end", k % 2 == 1 ? "alt yt" : "yt");
        }
        s += label(8, top - 10, "depth (km)", "start");
        for (const fixed_depth& f : fixed) {
            const double km = static_cast<double>(f.tenth) / 10;
            // The fixed depths come from all the fine depths, not just from the drawn range, so
            // one may lie off this axis.
            if (km < d0 || km > d1) continue;
            // The extra 0.05 km puts the line in the middle of the tenth it stands for: 10.0 km is
            // drawn at 10.05, halfway through the stretch from 10.0 to 10.1.
            s += "<line class=\"fixed-depth\" stroke=\"" + std::string(estimate_colour) +
                 "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\" x1=\"" + number(left) + "\" y1=\"" +
                 number(y(km + 0.05), 1) + "\" x2=\"" + number(left + width) + "\" y2=\"" + number(y(km + 0.05), 1) +
                 "\"/>" + label(left + width - 4, y(km + 0.05) - 4, number(km, 1) + " km fixed?", "end");
        }
    };

    // The histogram: depth downwards, events across.
    std::string s =
        chart_open("depth", "Depths", height + top + 70,
                   attribute("data-events", drawn) + attribute("data-asterisks", depth_asterisks_) +
                       attribute("data-infinite", depth_infinite_) +
                       attribute("data-outside", range.below + range.above) + attribute("data-fixed", fixed.size()));
    s += "<rect class=\"frame\" x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(width) +
         "\" height=\"" + number(height) + "\"/>\n";
    const ticks ct = linear_ticks(0, static_cast<double>(highest), 6);
    for (std::size_t k = 0; k < ct.at.size(); ++k) {
        const double at = left + ct.at[k] / static_cast<double>(highest) * width;
        s += "<line class=\"grid\" x1=\"" + number(at, 1) + "\" y1=\"" + number(top) + "\" x2=\"" + number(at, 1) +
             "\" y2=\"" + number(top + height) + "\"/>" +
             label(at, top + height + 18, compact(ct.at[k]), "middle", k % 2 == 1 ? "alt xt" : "xt");
    }
    s += label(left + width / 2, top + height + 50, "events per " + number(static_cast<double>(w) / 10, 1) + " km",
               "middle");
    // The height of one bin in pixels, taken as a difference so that the axis offset cancels out.
    // Each bar fills nine tenths of it and starts a twentieth down, which leaves a gap between
    // neighbours.
    const double bh = y(d0 + static_cast<double>(w) / 10) - y(d0);
    for (const bin& b : bins) {
        if (b.count == 0) continue;
        // The smallest width and height keep a bin with few events visible beside a very full one.
        // The exact number stays in data-count.
        s += "<rect class=\"bin\"" + attribute("data-count", b.count) + " data-depth=\"" +
             number(static_cast<double>(b.tenth) / 10, 1) + "\" x=\"" + number(left) + "\" y=\"" +
             number(y(static_cast<double>(b.tenth) / 10) + bh * 0.05, 2) + "\" width=\"" +
             number(std::max(0.5, static_cast<double>(b.count) / static_cast<double>(highest) * width), 2) +
             "\" height=\"" + number(std::max(bh * 0.9, 0.3), 2) + "\" fill=\"" + converted_colour + "\"/>\n";
    }
    // SVG paints in document order, so the depth grid and the dashed lines lie over the bars.
    depth_axis(s);
    s += "</svg>\n";

    std::string h = "<section id=\"s-depth\">\n<figure>\n<h2>Depths</h2>\n<p>" + with_separators(drawn) +
                    " depths as printed, in bins of " + number(static_cast<double>(w) / 10, 1) + " km.";
    if (!fixed.empty()) {
        h += " <span id=\"fixed-depths\">Depths that stand out (fixed by a locator or an analyst?): ";
        // The share is taken of all counted depths, including those not drawn. It can't divide by
        // zero, since a fixed depth holds at least 10 events.
        for (std::size_t k = 0; k < fixed.size(); ++k) {
            h += (k == 0 ? "" : "; ") + number(static_cast<double>(fixed[k].tenth) / 10, 1) + " km, " +
                 with_separators(fixed[k].events) + " events (" +
                 number(100.0 * static_cast<double>(fixed[k].events) / static_cast<double>(all), 1) + " %)";
        }
        h += ".</span>";
    }
    const auto told = [](std::uint64_t n, const char* what) {
        return " " + (n == 1 ? std::string("1 depth prints") : with_separators(n) + " depths print") + " as " + what +
               ", counted apart.";
    };
    if (depth_asterisks_ > 0) h += told(depth_asterisks_, "asterisks");
    if (depth_infinite_ > 0) h += told(depth_infinite_, "inf");
    if (range.below + range.above > 0) {
        h += " " + with_separators(range.below) + " shallower and " + with_separators(range.above) +
             " deeper events lie far apart from the rest and are not drawn.";
    }
    h += "</p>\n" + s + "</figure>\n";
    std::vector<std::vector<std::string>> rows;
    for (const bin& b : bins) {
        if (b.count == 0) continue;
        // The upper edge belongs to the next row: with bins of 1 km, a depth of 10.0 is counted
        // under 10.0 to 11.0, not under 9.0 to 10.0.
        rows.push_back(
            {number(static_cast<double>(b.tenth) / 10, 1) + " to " + number(static_cast<double>(b.tenth + w) / 10, 1),
             with_separators(b.count)});
    }
    // These events may already be in the bins above, so the column can add up to more than the
    // number drawn.
    for (const fixed_depth& f : fixed) {
        rows.push_back(
            {"exactly " + number(static_cast<double>(f.tenth) / 10, 1) + " (fixed?)", with_separators(f.events)});
    }
    h += numbers_table("depth-numbers", "Events by depth (km)", {"depth (km)", "events"}, rows) + "</section>\n";

    // The section: depth against longitude or latitude, whichever the events span more of.
    const frame f = map_frame();
    const double middle = (f.south + f.north) / 2;
    // A degree of longitude shrinks with the cosine of the latitude, so the spans are compared
    // after scaling. At 60 degrees, 10 degrees of longitude count as 5 and lose to 6 degrees of
    // latitude; at the equator they would win. The floor of 0.05 keeps longitude from vanishing
    // near the poles, and a tie goes to longitude.
    const bool along_longitude = (f.east - f.west) * std::max(0.05, std::cos(middle * M_PI / 180)) >= f.north - f.south;
    const double a0 = along_longitude ? f.west : f.south, a1 = along_longitude ? f.east : f.north;
    const auto x = [&](double a) { return left + (a - a0) / (a1 - a0) * width; };
    std::vector<plot_point> points;
    constexpr int columns = 10;
    // The extremes start out of reach on the wrong sides, so the first depth in a column replaces
    // both.
    struct column_numbers {
        std::uint64_t n = 0;
        float shallowest = 1e9f, deepest = -1e9f;
    };
    std::array<column_numbers, columns> by_column{};
    for (const sampled& p : sample) {
        // Points outside the histogram's depth axis are skipped, as they would fall outside the
        // frame.
        if (!p.placed || !p.deep || p.depth < d0 || p.depth > d1) continue;
        double a = along_longitude ? p.longitude : p.latitude;
        // When the frame runs across 180 degrees, western longitudes are carried on past it: -175
        // becomes 185 and lies next to 175 instead of at the far end.
        if (along_longitude && f.around && a < 0) a += 360;
        points.push_back({x(a), y(p.depth)});
        // A point exactly on the far edge works out as column 10, which doesn't exist; the clamp
        // puts it in the last one, 9. It also keeps a negative value from being cast to an
        // unsigned index.
        const auto c = static_cast<std::size_t>(std::clamp((a - a0) / (a1 - a0) * columns, 0.0, columns - 1.0));
        ++by_column[c].n;
        by_column[c].shallowest = std::min(by_column[c].shallowest, p.depth);
        by_column[c].deepest = std::max(by_column[c].deepest, p.depth);
    }
    std::string& t = page;
    t += chart_open("section", std::string("Depth section along ") + (along_longitude ? "longitude" : "latitude"),
                    height + top + 70, attribute("data-points", points.size()));
    t += "<rect class=\"frame\" x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(width) +
         "\" height=\"" + number(height) + "\"/>\n";
    const ticks at = linear_ticks(a0, a1, static_cast<int>(width / 90));
    for (std::size_t k = 0; k < at.at.size(); ++k) {
        // Undoes the shift past 180 for the printed label only, so 185 reads -175 while its line
        // stays at 185.
        double shown_a = at.at[k] > 180 ? at.at[k] - 360 : at.at[k];
        t +=
            "<line class=\"grid\" x1=\"" + number(x(at.at[k]), 1) + "\" y1=\"" + number(top) + "\" x2=\"" +
            number(x(at.at[k]), 1) + "\" y2=\"" + number(top + height) + "\"/>" +
            label(x(at.at[k]), top + height + 18, number(shown_a, at.decimals), "middle", k % 2 == 1 ? "alt xt" : "xt");
    }
    t += label(left + width / 2, top + height + 50, along_longitude ? "longitude (degrees)" : "latitude (degrees)",
               "middle");
    // Drawn before the scatter here, so that the points lie over the grid and the dashed lines.
    depth_axis(t);
    append_scatter(t, points, converted_colour, "converted");
    t += "</svg>\n";
    h += "<section id=\"s-section\">\n<figure>\n<h2>Depth section</h2>\n<p>Depth against " +
         std::string(along_longitude ? "longitude" : "latitude") + ", the way the events spread most, of " +
         (points.size() < sample_.size() || sample_.size() < events_ ? "an even sample: " : "all events: ") +
         with_separators(points.size()) + " events" +
         (fixed.empty() ? "" : "; the dashed lines are the depths that stand out") + ".</p>\n";
    std::vector<std::vector<std::string>> section_rows;
    for (std::size_t c = 0; c < columns; ++c) {
        const column_numbers& n = by_column[c];
        // Neighbouring columns share an edge, and edge(10) is the end of the frame. For a frame
        // from 170 to 190, edge(5) prints 180 and edge(6) prints -178.
        const auto edge = [&](std::size_t k) {
            const double a = a0 + (a1 - a0) * static_cast<double>(k) / columns;
            return number(a > 180 ? a - 360 : a, 3);
        };
        // An empty column leaves its depths blank; otherwise the starting values of 1e9 would be
        // printed.
        section_rows.push_back({edge(c) + " to " + edge(c + 1), with_separators(n.n),
                                n.n > 0 ? number(n.shallowest, 2) : "", n.n > 0 ? number(n.deepest, 2) : ""});
    }
    const std::string table = numbers_table(
        "section-numbers", "The section in numbers (the events drawn)",
        {along_longitude ? "longitude" : "latitude", "events", "shallowest (km)", "deepest (km)"}, section_rows);
    // h ends with the second section's figure still open, so the insertion puts the histogram
    // first and the second heading directly before its chart. The closing tags must follow
    // afterwards, at the end of page.
    t.insert(section_start, h);  // in the room append_scatter made
    t.append("</figure>\n").append(table).append("</section>\n");
}

// Builds the whole section as a string and leaves the joining to the caller. The bars, the mean
// line, the caption and the table all rest on the same 24 counts; events without a usable hour are
// only reported, and don't enter the mean or the percentages.
std::string report_page::hour_section() const {
    std::uint64_t all = 0, highest = 1;
    for (std::size_t k = 0; k < 24; ++k) {
        all += hours_of_day_[k];
        highest = std::max(highest, hours_of_day_[k]);
    }
    constexpr double left = plot_left, width = plot_width, top = 40, height = 200;
    std::string s = chart_open("hours", "Events by hour of day", height + top + 70,
                               attribute("data-events", all) + attribute("data-no-hour", no_hour_));
    s += "<rect class=\"frame\" x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(width) +
         "\" height=\"" + number(height) + "\"/>\n";
    const ticks ct = linear_ticks(0, static_cast<double>(highest), 4);
    for (std::size_t k = 0; k < ct.at.size(); ++k) {
        // Counts grow upwards here, so the height is subtracted from the base line at 240.
        const double at = top + height - ct.at[k] / static_cast<double>(highest) * height;
        s += "<line class=\"grid\" x1=\"" + number(left) + "\" y1=\"" + number(at, 1) + "\" x2=\"" +
             number(left + width) + "\" y2=\"" + number(at, 1) + "\"/>" +
             label(left - 6, at + 4, compact(ct.at[k]), "end", k % 2 == 1 ? "alt yt" : "yt");
    }
    const double w = width / 24;
    for (std::size_t k = 0; k < 24; ++k) {
        const double h = static_cast<double>(hours_of_day_[k]) / static_cast<double>(highest) * height;
        // The bar takes 84 percent of its hour's slot, with 8 percent left free on either side.
        s += "<rect class=\"bin\"" + attribute("data-count", hours_of_day_[k]) + attribute("data-hour", k) + " x=\"" +
             number(left + static_cast<double>(k) * w + w * 0.08, 2) + "\" y=\"" + number(top + height - h, 2) +
             "\" width=\"" + number(w * 0.84, 2) + "\" height=\"" + number(h, 2) + "\" fill=\"" + converted_colour +
             "\"/>";
        // Every third hour is labelled, and 3, 9, 15 and 21 get the alt class, so the labels
        // without it are six hours apart.
        if (k % 3 == 0)
            s += label(left + static_cast<double>(k) * w + w / 2, top + height + 18, number(static_cast<double>(k)),
                       "middle", k % 6 == 3 ? "alt xt" : "xt");
    }
    if (all > 0) {
        // With 240 events and a highest hour of 40, the mean is 10, a quarter of the height: 50
        // pixels above the base, at 190.
        const double mean = top + height - static_cast<double>(all) / 24 / static_cast<double>(highest) * height;
        s += "<line class=\"mean\" stroke=\"" + std::string(estimate_colour) +
             "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\" x1=\"" + number(left) + "\" y1=\"" + number(mean, 1) +
             "\" x2=\"" + number(left + width) + "\" y2=\"" + number(mean, 1) + "\"/>";
    }
    s += label(left + width / 2, top + height + 50, "hour of day (UTC, as printed)", "middle") +
         label(left, top - 8, "events", "start") + "</svg>\n";
    std::string h =
        "<section id=\"s-hours\">\n<figure>\n<h2>Hour of day</h2>\n<p>Events by the hour they print (UTC as "
        "printed), the dashed line their mean: blasts at quarries and mines, in the local daytime, stand "
        "out.";
    if (all > 0) {
        // When several hours tie for the most events, the earliest is named.
        const auto busiest = static_cast<std::size_t>(std::max_element(hours_of_day_.begin(), hours_of_day_.end()) -
                                                      hours_of_day_.begin());
        // The count divided by the mean, all / 24: 40 events out of 240 give 40 * 24 / 240 = 4.00.
        h += " The busiest hour, " + number(static_cast<double>(busiest)) + ":00, holds " +
             number(static_cast<double>(hours_of_day_[busiest]) * 24 / static_cast<double>(all), 2) +
             " times the mean.";
    }
    if (no_hour_ > 0) h += " " + with_separators(no_hour_) + " events print no hour from 0 to 23 and are not drawn.";
    h += "</p>\n" + s + "</figure>\n";
    std::vector<std::vector<std::string>> rows;
    for (std::size_t k = 0; k < 24; ++k) {
        // The test for all guards the division; without any events every row still appears, with a
        // share of 0.0.
        rows.push_back(
            {number(static_cast<double>(k)), with_separators(hours_of_day_[k]),
             all > 0 ? number(100.0 * static_cast<double>(hours_of_day_[k]) / static_cast<double>(all), 1) : "0.0"});
    }
    return h + numbers_table("hour-numbers", "Events by hour of day", {"hour", "events", "%"}, rows) + "</section>\n";
}

}  // namespace catconv
