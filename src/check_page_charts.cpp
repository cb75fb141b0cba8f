// The report page's charts: the map of epicentres, events in time (their rate, their cumulative
// number and their magnitudes on one time axis) and the magnitude-frequency distribution, each an
// inline SVG with its numbers as a table beside it; and the parts every chart draws with.
#include "check_page.hpp"

#include "check_page_parts.hpp"
#include "check_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace catconv {

namespace page_parts {

// Shortens a count for an axis label. Below 1000 the number stands as it is, with one decimal only
// when it is under 10 and not whole; from 1000 on it is divided by its unit and the same rule
// holds for the quotient. So 2.5 stays 2.5, 1500 becomes 1.5k, 12000 becomes 12k and 3000000
// becomes 3M. The sign is kept, since only the comparisons use the absolute value.
std::string compact(double n) {
    const double a = std::fabs(n);
    if (a < 1000) return number(n, a < 10 && a != std::floor(a) ? 1 : 0);
    // Ordered from the largest unit down: the loop takes the first scale the number reaches, so in
    // ascending order a million would come out as 1000k.
    static constexpr struct {
        double scale;
        const char* suffix;
    } units[] = {{1e12, "T"}, {1e9, "G"}, {1e6, "M"}, {1e3, "k"}};
    for (const auto& u : units) {
        if (a >= u.scale) {
            const double v = n / u.scale;
            return number(v, std::fabs(v) < 10 && v != std::floor(v) ? 1 : 0) + u.suffix;
        }
    }
    // Reached only by a value that compares false with every bound, which is a NaN.
    return number(n);
}

// Finds round tick values inside [low, high], with at most `most` steps of 1, 2 or 5 times a power
// of ten, and the decimals their labels need. For 0 to 37 with most = 4 the step starts at 1; 1, 2
// and 5 would give 37, 18.5 and 7.4 steps, 10 gives 3.7, so the ticks are 0, 10, 20 and 30.
ticks linear_ticks(double low, double high, int most) {
    ticks t;
    // Written as a negation so that a NaN bound ends here too, along with an empty or reversed
    // range. One tick at low is returned, and the logarithm below never sees a span of zero.
    if (!(high > low)) {
        t.at = {low};
        return t;
    }
    // Keeps the division below from meeting zero or a negative number of steps.
    most = std::max(most, 2);
    // The largest power of ten that is not above the span divided by `most`; the factors below
    // widen it until the steps are few enough.
    double step = std::pow(10.0, std::floor(std::log10((high - low) / most)));
    for (const double f : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0}) {
        if ((high - low) / (step * f) <= most) {
            step *= f;
            break;
        }
    }
    // Decimals follow from the step: 0.2 has a logarithm of about -0.7, whose floor is -1, so one
    // decimal; steps of 1 and more need none. The small addend keeps a logarithm that rounding
    // left just under a whole number, as for 0.1, from costing a superfluous decimal.
    t.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    // Both tolerances are a billionth of a step. They keep a tick that falls exactly on low or
    // high from being lost to rounding in the division or in the repeated addition.
    for (double v = std::ceil(low / step - 1e-9) * step; v <= high + step * 1e-9; v += step) {
        // Repeated addition can arrive near zero with a tiny remainder, even a negative one, which
        // would be labelled as minus zero; it is set to a plain 0.
        t.at.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
    }
    return t;
}

// Opens the svg element and leaves it open: the caller appends the drawing and then the closing
// tag. The title's id is derived from the chart's id and is what aria-labelledby refers to, so the
// id has to be unique on the page. Title and attributes go in as markup without escaping.
std::string chart_open(const char* id, const std::string& title, double height, const std::string& attributes) {
    return "<svg class=\"chart\" id=\"" + std::string(id) + "\" role=\"img\" aria-labelledby=\"" + id +
           "-title\" viewBox=\"0 0 " + number(chart_width) + " " + number(height) + "\"" + attributes +
           ">\n<title id=\"" + id + "-title\">" + title +
           "</title>\n"
           // Its own paper: a browser's forced dark mode darkens the page around the chart but not
           // the chart, whose labels then stay on the paper they were drawn for.
           "<rect class=\"paper\" width=\"100%\" height=\"100%\"/>\n";
}

// One text element, with coordinates rounded to a tenth of a unit. The text is written unescaped,
// which the b-value label needs for its plus-minus entity, so a caller with other text has to
// escape it beforehand. An empty cls leaves the class attribute out; a null one may not be passed,
// as its first character is read.
std::string label(double x, double y, const std::string& text, const char* anchor, const char* cls) {
    std::string s = "<text";
    if (*cls != '\0') s += std::string(" class=\"") + cls + "\"";
    return s + " x=\"" + number(x, 1) + "\" y=\"" + number(y, 1) + "\" text-anchor=\"" + anchor + "\">" + text +
           "</text>\n";
}

std::string scatter(const std::vector<plot_point>& points, const char* colour, const char* cls) {
    std::string s;
    append_scatter(s, points, colour, cls);
    return s;
}

// Appends one group that holds the points either as dots or, above 1500 of them, as shaded cells,
// so that the size of the page is bounded by the area of the plot and not by the number of points.
// The points are expected in chart units, already projected by the caller.
void append_scatter(std::string& s, const std::vector<plot_point>& points, const char* colour, const char* cls) {
    // Reserved for the larger of the two forms. With many points the cells use far less than this,
    // and map_section and time_section count on the remaining room when they insert their text in
    // front of the chart.
    s.reserve(s.size() + 100 + points.size() * 72);  // a cell's rect or a dot takes fewer characters
    s.append("<g class=\"").append(cls).append("\" fill=\"").append(colour).append("\"");
    s += attribute("data-points", points.size());
    constexpr std::size_t most_dots = 1500;
    if (points.size() <= most_dots) {
        s += " fill-opacity=\"0.6\">";
        for (const plot_point& p : points) {
            s.append("<circle cx=\"")
                .append(number(p.x, 1))
                .append("\" cy=\"")
                .append(number(p.y, 1))
                .append("\" r=\"1.8\"/>");
        }
        s += "</g>\n";
        return;
    }
    // Cells of 5 units, shaded from a quarter to full by the logarithm of their count, in order of
    // their column, then their row (sorted once: a few thousand points).
    constexpr double cell = 5;
    std::vector<std::pair<long, long>> at;
    at.reserve(points.size());
    for (const plot_point& p : points) {
        // Rounded down, not towards zero: with truncation, points at -2 and at 2 would share cell
        // 0 and make it twice as wide as the others.
        at.push_back({static_cast<long>(std::floor(p.x / cell)), static_cast<long>(std::floor(p.y / cell))});
    }
    std::sort(at.begin(), at.end());
    std::vector<std::pair<std::pair<long, long>, std::uint64_t>> cells;
    for (const auto& c : at) {
        // Equal cells are neighbours after the sort, so comparing with the last entry is enough to
        // count them, and no map is needed.
        if (cells.empty() || cells.back().first != c) cells.push_back({c, 0});
        ++cells.back().second;
    }
    // Starts at 1 so that the logarithm below is defined even without a cell.
    std::uint64_t most = 1;
    for (const auto& [where, n] : cells) most = std::max(most, n);
    s += " data-shaded=\"cells\">";
    const double log_most = std::log(static_cast<double>(most));
    for (const auto& [where, n] : cells) {
        // With a fullest cell of 100 points, a cell of 1 gets 0.25, one of 10 gets 0.25 + 0.75 *
        // 0.5 = 0.625 and one of 100 gets 1. When no cell holds more than one point the logarithm
        // of the maximum is 0 and would divide zero by zero, so the cells are drawn in full.
        const double shade = most > 1 ? 0.25 + 0.75 * std::log(static_cast<double>(n)) / log_most : 1;
        s.append("<rect x=\"")
            .append(std::to_string(where.first * static_cast<long>(cell)))  // as number() prints a whole number
            .append("\" y=\"")
            .append(std::to_string(where.second * static_cast<long>(cell)))
            .append("\" width=\"5\" height=\"5\" fill-opacity=\"")
            .append(number(shade, 2))
            .append("\"/>");
    }
    s += "</g>\n";
}

// Builds the table that stands beside a chart. The region takes the keyboard focus, so it can be
// scrolled without a mouse. Caption, heads and cells are written as markup without escaping, and
// the caption also lands in a quoted attribute, so it may hold no double quote. The first cell of
// a row is its name; the cells after it carry the class for numbers.
std::string numbers_table(const char* id, const std::string& caption, const std::vector<std::string>& heads,
                          const std::vector<std::vector<std::string>>& rows) {
    std::string t = "<div class=\"numbers\" role=\"region\" tabindex=\"0\" aria-label=\"" + caption +
                    "\">\n<table id=\"" + id + "\">\n<caption>" + caption + "</caption>\n<tr>";
    for (const std::string& head : heads) t += "<th>" + head + "</th>";
    t += "</tr>\n";
    for (const auto& r : rows) {
        t += "<tr>";
        for (std::size_t k = 0; k < r.size(); ++k) t += (k == 0 ? "<td>" : "<td class=\"n\">") + r[k] + "</td>";
        t += "</tr>\n";
    }
    return t + "</table></div>\n";
}

// Finds the part of an axis worth drawing and counts what is left out below and above it. The
// entries are pairs of position and count, and they have to be in ascending order of position,
// since gaps are taken between neighbours. An empty list returns the range as it is by default.
kept_range main_range(const std::vector<std::pair<std::int64_t, std::uint64_t>>& occupied, std::int64_t least_gap,
                      std::uint64_t most_apart) {
    kept_range r;
    if (occupied.empty()) return r;
    std::size_t lo = 0, hi = occupied.size() - 1;
    // Groups at the ends, of most_apart events in all, each apart from the rest by more than the
    // rest spans: a year 33 among events of 2009 squeezes nothing.
    for (bool cut = true; cut && lo < hi;) {
        cut = false;
        std::uint64_t group = 0;
        // Both ends draw on the same allowance: what is already cut, the group so far and the next
        // entry together may not exceed most_apart.
        for (std::size_t i = lo; i < hi && r.below + r.above + group + occupied[i].second <= most_apart; ++i) {
            group += occupied[i].second;
            const std::int64_t gap = occupied[i + 1].first - occupied[i].first;
            // Take entries at 0, 1000 and 1010 with counts 1, 5 and 50, and most_apart = 2. The
            // gap of 1000 exceeds the 11 positions the rest covers, so the first entry is cut; the
            // next one, of 5 events, would pass the allowance, so the range kept is 1000 to 1010
            // with one event below.
            if (gap >= least_gap && gap > occupied[hi].first - occupied[i + 1].first + 1) {
                r.below += group;
                lo = i + 1;
                cut = true;
                break;
            }
        }
        group = 0;
        // The same from the upper end, against the lower bound as the pass above may just have
        // moved it.
        for (std::size_t i = hi; i > lo && r.below + r.above + group + occupied[i].second <= most_apart; --i) {
            group += occupied[i].second;
            const std::int64_t gap = occupied[i].first - occupied[i - 1].first;
            if (gap >= least_gap && gap > occupied[i - 1].first - occupied[lo].first + 1) {
                r.above += group;
                hi = i - 1;
                cut = true;
                break;
            }
        }
    }
    r.low = occupied[lo].first;
    r.high = occupied[hi].first;
    return r;
}

// The allowance for main_range: a twentieth of the events in integer division, so 56 events allow
// 2 and fewer than 20 allow none. In a small catalogue a lone event is therefore drawn however far
// away it is.
std::uint64_t most_apart(const std::vector<std::pair<std::int64_t, std::uint64_t>>& occupied) {
    std::uint64_t total = 0;
    for (const auto& o : occupied) total += o.second;
    return total < 20 ? 0 : total / 20;
}

}  // namespace page_parts

using namespace page_parts;

// ---- The map ----

report_page::frame report_page::map_frame() const {
    // Without a placed event there are no extremes to read, so the whole world is the frame and
    // the map still draws.
    if (placed() == 0) return {-180, 180, -90, 90, false};
    // The extremes are known both for longitudes of -180 to 180 and for 0 to 360, and the narrower
    // span wins. Events at 179 and -179 span 358 degrees one way but 179 to 181, that is 2
    // degrees, the other way. On a tie the usual -180 to 180 is kept.
    const bool around = east_360() - west_360() < east() - west();
    // The stored extremes are whole ten-thousandths of a degree. The local names hide the methods
    // of the same name, hence the explicit this.
    double west = static_cast<double>(around ? west_360() : this->west()) / 1e4;
    double east = static_cast<double>(around ? east_360() : this->east()) / 1e4;
    double south = static_cast<double>(this->south()) / 1e4, north = static_cast<double>(this->north()) / 1e4;
    // A margin of a twentieth, and at least about 500 m (0.0045 degree) across.
    const double margin_x = std::max(0.0025, (east - west) * 0.05), margin_y = std::max(0.0025, (north - south) * 0.05);
    west -= margin_x;
    east += margin_x;
    // The margin may not carry the frame past a pole, where there is no latitude to show.
    south = std::max(-90.0, south - margin_y);
    north = std::min(90.0, north + margin_y);
    // So wide a frame becomes one full turn, starting at 0 or at -180 according to how the
    // longitudes are counted.
    if (east - west > 300) {
        west = around ? 0 : -180;
        east = west + 360;
    }
    return {west, east, south, north, around};
}

// Appends the whole section: it projects the events into the frame, draws grid, sample, marks and
// scale bar, and then puts the heading and text in front of the chart. The order matters, because
// the text tells how many points were really drawn.
void report_page::map_section(std::string& s, const std::vector<sampled>& sample) const {
    // Where the section's text will be inserted once the chart after it is finished.
    const std::size_t section_start = s.size();
    frame f = map_frame();
    // Equirectangular, a degree of longitude shortened by the cosine of the middle latitude: a
    // kilometre is as long either way on the map.
    const double middle = (f.south + f.north) / 2;
    // The lower bound keeps a map near a pole from dividing by a cosine close to zero, which would
    // blow up the height and the longitudes added below.
    const double shrink = std::max(0.05, std::cos(middle * M_PI / 180));
    constexpr double width = plot_width, left = plot_left, top = 40;
    const double height = std::clamp(width * (f.north - f.south) / ((f.east - f.west) * shrink), 240.0, 560.0);
    // The frame grown along the axis the events span less, to the plot's own proportions.
    if ((f.north - f.south) / ((f.east - f.west) * shrink) > height / width) {
        // The longitudes needed to fill the plot, less those already there, half to either side.
        // With 4 degrees of latitude, 2 of longitude, a plot 1.5 times as wide as high and no
        // shortening, 6 are needed, so 2 are added on the west and 2 on the east.
        const double grow = ((f.north - f.south) * width / height / shrink - (f.east - f.west)) / 2;
        f.west -= grow;
        f.east += grow;
    } else {
        const double grow = ((f.east - f.west) * shrink * height / width - (f.north - f.south)) / 2;
        f.south = std::max(-90.0, f.south - grow);
        f.north = std::min(90.0, f.north + grow);
    }
    const auto x = [&](double lon) { return left + (lon - f.west) / (f.east - f.west) * width; };
    // Svg counts y downwards, so the latitude is taken from the north edge.
    const auto y = [&](double lat) { return top + (f.north - lat) / (f.north - f.south) * height; };
    // When the frame crosses the dateline it runs past 180, and a western longitude has to follow
    // it there: -179 becomes 181. Events and marks both go through this, or they would fall
    // outside the plot.
    const auto lon_of = [&](float lon) { return f.around && lon < 0 ? lon + 360.0 : static_cast<double>(lon); };
    s += chart_open("map", "Epicentres", height + top + 70,
                    attribute("data-events", events_) + attribute("data-sampled", sample_.size()) +
                        attribute("data-placed", placed()) + attribute("data-off-map", off_map_) +
                        attribute("data-changed-marks", changed_.size()) +
                        attribute("data-losing-marks", losing_.size()));
    s += "<rect class=\"frame\" x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(width) +
         "\" height=\"" + number(height, 1) + "\"/>\n";
    // At most one step for 90 units of width, so that the longitude labels have room side by side.
    const ticks lon_ticks = linear_ticks(f.west, f.east, static_cast<int>(width / 90));
    const ticks lat_ticks = linear_ticks(f.south, f.north, std::max(3, static_cast<int>(height / 45)));
    for (std::size_t k = 0; k < lon_ticks.at.size(); ++k) {
        const double lon = lon_ticks.at[k];
        // Brings a tick from the frame's continuous count back to an ordinary longitude. In a
        // frame across the dateline 190 is labelled -170; in one that grew past the western edge
        // -200 is labelled 160, and -180 itself is written as 180.
        double shown_lon = lon > 180 ? lon - 360 : lon;
        if (shown_lon <= -180) shown_lon += 360;
        s += "<line class=\"grid\" x1=\"" + number(x(lon), 1) + "\" y1=\"" + number(top) + "\" x2=\"" +
             number(x(lon), 1) + "\" y2=\"" + number(top + height, 1) + "\"/>\n";
        s += label(x(lon), top + height + 18, number(shown_lon, lon_ticks.decimals), "middle",
                   k % 2 == 1 ? "alt xt" : "xt");
    }
    for (std::size_t k = 0; k < lat_ticks.at.size(); ++k) {
        const double lat = lat_ticks.at[k];
        s += "<line class=\"grid\" x1=\"" + number(left) + "\" y1=\"" + number(y(lat), 1) + "\" x2=\"" +
             number(left + width) + "\" y2=\"" + number(y(lat), 1) + "\"/>\n";
        s += label(left - 6, y(lat) + 4, number(lat, lat_ticks.decimals), "end", k % 2 == 1 ? "alt yt" : "yt");
    }
    s += label(left, top + height + 50, "longitude (degrees)", "start") + label(8, top - 10, "latitude", "start");
    std::vector<plot_point> points;
    for (const sampled& p : sample) {
        // Sampled events without a position are passed over, so the number of points can be
        // smaller than the sample.
        if (p.placed) points.push_back({x(lon_of(p.longitude)), y(p.latitude)});
    }
    append_scatter(s, points, converted_colour, "converted");
    // Draws marks as dots with an outline, in the order given. Later svg elements cover earlier
    // ones, so the changed events are drawn over the converted ones and those with losses last,
    // where nothing hides them.
    const auto dots = [&](const std::vector<point>& marks, const char* colour, double r, const char* cls) {
        s += "<g class=\"" + std::string(cls) + "\" fill=\"" + colour + "\" stroke=\"var(--fg)\" stroke-width=\"0.4\">";
        for (const point& p : marks) {
            s += "<circle cx=\"" + number(x(lon_of(p.longitude)), 1) + "\" cy=\"" + number(y(p.latitude), 1) +
                 "\" r=\"" + number(r, 1) + "\"/>";
        }
        s += "</g>\n";
    };
    dots(changed_, changed_colour, 2.6, "changed");
    dots(losing_, lost_colour, 3, "losing");
    // A scale bar of 1, 2 or 5 times a power of ten kilometres, at most a quarter of the width.
    const double km_per_unit = (f.east - f.west) * 111.195 * shrink / width;
    double km = std::pow(10.0, std::floor(std::log10(km_per_unit * width / 4)));
    // The larger factor is tried first, and if neither fits the plain power of ten stays. With a
    // quarter of the width worth 370 km the start is 100; 500 is too long and 200 fits, so the bar
    // is 200 km.
    for (const double m : {5.0, 2.0}) {
        if (km * m / km_per_unit <= width / 4) {
            km *= m;
            break;
        }
    }
    // Under the plot at its right end, where no event lies under it.
    const double bar = km / km_per_unit, bar_x = left + width - bar, bar_y = top + height + 46;
    s += "<g class=\"scale\" data-km=\"" + number(km, km < 1 ? 1 : 0) + "\"><rect x=\"" + number(bar_x, 1) + "\" y=\"" +
         number(bar_y - 4, 1) + "\" width=\"" + number(bar, 1) + "\" height=\"4\" fill=\"var(--fg)\"/>" +
         label(bar_x - 6, bar_y, number(km, km < 1 ? 1 : 0) + " km", "end") + "</g>\n";
    s += "</svg>\n";

    std::string h = "<section id=\"s-map\">\n<figure>\n<h2>Epicentres</h2>\n<p>Converted events as printed, " +
                    (points.size() < placed() ? "an even sample of " + with_separators(points.size()) + " of " +
                                                    with_separators(placed()) + " on the map"
                                              : with_separators(placed()) + " on the map") +
                    (points.size() > 1500 ? ", shaded by how many fall in each cell" : "") +
                    ":<span class=\"key\" style=\"background:" + converted_colour +
                    "\"></span>converted<span class=\"key\" style=\"background:" + changed_colour +
                    "\"></span>changed<span class=\"key\" style=\"background:" + lost_colour +
                    "\"></span>with events lost (merged lines, a second event)";
    if (marks_left_out_ > 0) h += "; " + with_separators(marks_left_out_) + " more marks not drawn";
    h += ". Skipped records have no position.";
    if (wrapped_ > 0) {
        h += " " + with_separators(wrapped_) + (wrapped_ == 1 ? " longitude" : " longitudes") +
             " beyond &plusmn;180&deg; drawn at " + (wrapped_ == 1 ? "its" : "their") +
             " equal within &plusmn;180&deg;.";
    }
    if (f.around) h += " The map is centred across the dateline (longitudes east of 180&deg; as negative).";
    if (off_map_ > 0) {
        h += " <span id=\"off-map\"" + attribute("data-count", off_map_) + ">" + with_separators(off_map_) +
             (off_map_ == 1 ? " event is" : " events are") + " not on the map: ";
        for (std::size_t k = 0; k < off_map_lines_.size(); ++k) {
            h += (k == 0 ? "" : "; ") + std::string("line ") + std::to_string(off_map_lines_[k].line) + " (" +
                 off_map_lines_[k].why + ")";
        }
        // The list of lines can be shorter than the count of events, and the difference is told as
        // a number. The comparison also keeps the unsigned subtraction from wrapping.
        if (off_map_ > off_map_lines_.size())
            h += "; and " + with_separators(off_map_ - off_map_lines_.size()) + " more";
        h += ".</span>";
    }
    std::vector<std::vector<std::string>> rows = {
        {"events on the map", with_separators(placed())},
        {"events not on the map", with_separators(off_map_)},
        {"longitudes wrapped to &plusmn;180&deg;", with_separators(wrapped_)},
        {"events drawn (even sample)", with_separators(points.size())},
        {"changed events marked", with_separators(changed_.size())},
        {"events with events lost marked", with_separators(losing_.size())},
    };
    if (placed() > 0) {
        // Extremes taken in the count of 0 to 360 are written as ordinary longitudes, with the
        // four decimals they are stored to.
        const auto deg = [](double v) { return number(v > 180 ? v - 360 : v, 4); };
        rows.push_back({"westmost longitude", deg(static_cast<double>(f.around ? west_360() : west()) / 1e4)});
        rows.push_back({"eastmost longitude", deg(static_cast<double>(f.around ? east_360() : east()) / 1e4)});
        rows.push_back({"southmost latitude", number(static_cast<double>(south()) / 1e4, 4)});
        rows.push_back({"northmost latitude", number(static_cast<double>(north()) / 1e4, 4)});
    }
    for (const off_map& o : off_map_lines_) rows.push_back({"not on the map: line " + std::to_string(o.line), o.why});
    const std::string table = numbers_table("map-numbers", "The map in numbers", {"", "value"}, rows);
    // The text in front of the chart, in the room append_scatter made.
    h += "</p>\n";
    // Done last because the text depends on the drawing. The insertion moves the chart back by the
    // length of the text.
    s.insert(section_start, h);
    s.append("</figure>\n").append(table).append("</section>\n");
}

// ---- Events in time ----

namespace {

// Hours from 1970 to the start of absolute month a (year * 12 + month - 1, any sign).
double absolute_month_hours(std::int64_t a) {
    // Division rounded down, since that of C++ goes towards zero. Month -1 gives year -1 and, in
    // the next line, month -1 + 12 + 1 = 12: the December before January of year 0.
    const std::int64_t year = a >= 0 ? a / 12 : -((-a + 11) / 12);
    return static_cast<double>(days_from_civil(year, static_cast<unsigned>(a - year * 12 + 1), 1) * 24);
}

// Division rounded down, for a positive b. Times before 1970 are negative, and hour -1 has to
// belong to day -1, not to day 0 as plain division would have it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Writes a time in hours since 1970 as far as the flags ask. The coarser choice comes first:
// without the month only the year is written, whatever the other flags say; with the hour the day
// is written as well.
std::string date_text(double hours, bool with_day, bool with_hour, bool with_month = true) {
    // The small addend, a few thousandths of a second, keeps a whole hour that arithmetic left
    // slightly too small from being written as the hour before.
    const auto h = static_cast<std::int64_t>(std::floor(hours + 1e-6));
    const civil_date d = civil_from_days(floor_div(h, 24));
    char text[48];
    if (!with_month) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(d.year));
    } else if (with_hour) {
        // The hour is what remains after the day is rounded down, so it lies in 0 to 23 before
        // 1970 too: -1 is written as 1969-12-31 23:00.
        std::snprintf(text, sizeof text, "%lld-%02u-%02u %02lld:00", static_cast<long long>(d.year), d.month, d.day,
                      static_cast<long long>(h - floor_div(h, 24) * 24));
    } else if (with_day) {
        std::snprintf(text, sizeof text, "%lld-%02u-%02u", static_cast<long long>(d.year), d.month, d.day);
    } else {
        std::snprintf(text, sizeof text, "%lld-%02u", static_cast<long long>(d.year), d.month);
    }
    return text;
}

// Ticks of a time axis over [t0, t1] hours drawn `width` wide: the finest calendar step whose
// labels stand apart (hours to millennia).
struct time_tick {
    double hours;
    std::string text;
};
std::vector<time_tick> time_ticks(double t0, double t1, double width) {
    enum unit { hour, month, year };
    // The steps go from fine to coarse, since the first one that fits is taken. The third value is
    // the length of a label at that step, from which the room it needs is worked out.
    static constexpr struct {
        unit u;
        std::int64_t n;
        int chars;
    } steps[] = {{hour, 1, 11},  {hour, 2, 11},  {hour, 3, 11},   {hour, 6, 11},   {hour, 12, 11},
                 {hour, 24, 10}, {hour, 48, 10}, {hour, 168, 10}, {hour, 336, 10}, {month, 1, 7},
                 {month, 2, 7},  {month, 3, 7},  {month, 6, 7},   {year, 1, 5},    {year, 2, 5},
                 {year, 5, 5},   {year, 10, 5},  {year, 20, 5},   {year, 50, 5},   {year, 100, 5},
                 {year, 200, 5}, {year, 500, 5}, {year, 1000, 5}, {year, 2000, 5}, {year, 5000, 5}};
    std::vector<time_tick> out;
    for (const auto& step : steps) {
        // Average lengths, a year of 365.25 days and a twelfth of it, serve only to judge whether
        // labels fit. The ticks themselves are set at true calendar starts below.
        const double hours = step.u == hour    ? static_cast<double>(step.n)
                             : step.u == month ? 730.5 * static_cast<double>(step.n)
                                               : 8766.0 * static_cast<double>(step.n);
        // Labels of 13-unit text, about 7.2 units a character, with a quarter of their width apart.
        if ((t1 - t0) / hours * (step.chars * 7.2 * 1.25 + 6) > width && step.n != 5000) continue;
        if (step.u == hour) {
            // Multiples of the step counted from 1970, so that the ticks of hours fall on round
            // hours and on midnight wherever the axis begins.
            for (double t = std::ceil(t0 / hours) * hours; t <= t1; t += hours) {
                // Below a day the year is cut off to save room: 2009-04-06 01:00 is labelled 04-06
                // 01:00, the 11 characters counted in the table.
                out.push_back({t, date_text(t, true, step.n < 24).substr(step.n < 24 ? 5 : 0)});
            }
        } else {
            const std::int64_t per = step.u == month ? step.n : step.n * 12;
            const auto first_day = floor_div(static_cast<std::int64_t>(std::floor(t0)), 24);
            const civil_date d = civil_from_days(first_day);
            std::int64_t a = d.year * 12 + d.month - 1;
            // A month that began before the axis does has its start outside the plot, so the ticks
            // begin with the next.
            if (absolute_month_hours(a) < t0) ++a;
            // Rounded up to a multiple of the step, so that quarters begin in January, April, July
            // and October. May 2009 is month 24112; in steps of 3 it becomes 24114, which is July
            // 2009.
            a = floor_div(a + per - 1, per) * per;
            for (; absolute_month_hours(a) <= t1; a += per) {
                const double t = absolute_month_hours(a);
                out.push_back({t, date_text(t, false, false, step.u == month)});
            }
        }
        break;
    }
    return out;
}

}  // namespace

// Sets the range of time from the months that hold events, sorts the events into bins of hours or
// of months, and draws three plots above one another on the same time axis. Text and table come
// last, as they need the counts of the finished bins.
void report_page::time_section(std::string& s, const std::vector<sampled>& sample) const {
    const std::size_t section_start = s.size();
    // A bar of the rate plot: its bounds in hours since 1970, and its events. The changed events
    // are among the converted ones; the lost ones are counted on top of them.
    struct time_bin {
        double start, end;
        std::uint64_t converted = 0, changed = 0, lost = 0;
    };
    std::vector<time_bin> bins;
    // Up to some 130,000 months (years -999 to 9999): reserved at their number, so that the
    // vector's growth never holds two copies of them.
    std::size_t months_with_events = 0;
    for (std::size_t k = first_month_; k <= last_month_; ++k) months_with_events += month_events(k) > 0 ? 1 : 0;
    std::vector<std::pair<std::int64_t, std::uint64_t>> occupied;
    occupied.reserve(months_with_events);
    for (std::size_t k = first_month_; k <= last_month_; ++k) {
        if (const std::uint64_t n = month_events(k); n > 0) occupied.push_back({static_cast<std::int64_t>(k), n});
    }
    // A gap in months has to be at least 2 to cut anything off, so an event in the month next to
    // the others is kept.
    const kept_range months = main_range(occupied, 2, most_apart(occupied));
    std::uint64_t below = months.below, above = months.above;
    std::optional<zeroed<hour_counts>> made;
    const zeroed<hour_counts>* const blocks = hour_blocks(made);
    // Bins of hours are used only for at most 36 months, and only if each of them that holds
    // events has its counts by the hour. One month without them would leave a hole in the plot, so
    // then the bins are made of months throughout.
    bool fine = months.high - months.low < 36;
    for (std::int64_t m = months.low; fine && m <= months.high; ++m) {
        fine = month_events(static_cast<std::size_t>(m)) == 0 ||
               (month_blocks_.get(static_cast<std::size_t>(m)) != 0 && blocks != nullptr);
    }
    std::string unit_name;
    bool with_day = false, with_hour = false, with_month = true;
    if (!occupied.empty() && fine) {
        // By hours: each hour of the months' blocks, at its place in time.
        struct at_hour {
            std::int64_t hour;
            hour_counts n;
        };
        std::vector<at_hour> hours;
        for (std::int64_t m = months.low; m <= months.high; ++m) {
            const std::uint32_t b = month_blocks_.get(static_cast<std::size_t>(m));
            if (b == 0) continue;
            const auto start = static_cast<std::int64_t>(month_start_hours(m));
            for (std::size_t k = 0; k < block_hours; ++k) {
                // Block numbers begin at 1, as 0 stands for a month without a block; the first
                // block therefore lies at the start of the array.
                const hour_counts n = (*blocks)[(b - 1) * block_hours + k];
                if (n.converted > 0) hours.push_back({start + static_cast<std::int64_t>(k), n});
            }
        }
        // main_range needs its entries in ascending order.
        std::sort(hours.begin(), hours.end(), [](const at_hour& a, const at_hour& b) { return a.hour < b.hour; });
        std::vector<std::pair<std::int64_t, std::uint64_t>> hour_occupied;
        for (const at_hour& h : hours) hour_occupied.push_back({h.hour, h.n.converted});
        // The months already cut have used up part of the allowance, and only the rest may be cut
        // by the hour; together both steps leave out at most a twentieth. The subtraction cannot
        // wrap, because main_range stays within the allowance it was given.
        const kept_range kept = main_range(hour_occupied, 24, most_apart(occupied) - below - above);
        below += kept.below;
        above += kept.above;
        static constexpr struct {
            std::int64_t hours;
            const char* name;
        } widths[] = {{1, "hour"}, {2, "2 hours"}, {3, "3 hours"}, {6, "6 hours"},   {12, "12 hours"},
                      {24, "day"}, {48, "2 days"}, {168, "week"},  {336, "2 weeks"}, {720, "30 days"}};
        auto w = widths[0];
        // The finest width that gives fewer than 300 steps over the range, and the coarsest if
        // none does. For 720 hours a width of 1 gives 720 and 2 gives 360, so 3 hours with 240 are
        // taken.
        for (const auto& c : widths) {
            w = c;
            if ((kept.high - kept.low) / c.hours < 300) break;
        }
        unit_name = w.name;
        with_day = true;
        with_hour = w.hours < 24;
        // Bins begin at multiples of their width counted from 1970, not at the first event, so
        // that bins of a day run from midnight to midnight. The first may begin earlier than the
        // range kept.
        const std::int64_t first = floor_div(kept.low, w.hours);
        for (const at_hour& h : hours) {
            if (h.hour < kept.low || h.hour > kept.high) continue;
            const auto k = static_cast<std::size_t>(floor_div(h.hour, w.hours) - first);
            // Bins without events are added as well, so that a bin's index gives its place in
            // time. They are passed over when the bars and the table rows are written.
            while (bins.size() <= k) {
                const double start = static_cast<double>((first + static_cast<std::int64_t>(bins.size())) * w.hours);
                bins.push_back({start, start + static_cast<double>(w.hours)});
            }
            bins[k].converted += h.n.converted;
            bins[k].changed += h.n.changed;
            bins[k].lost += h.n.lost;
        }
    } else if (!occupied.empty()) {
        static constexpr struct {
            std::int64_t months;
            const char* name;
        } widths[] = {{1, "month"},         {2, "2 months"},   {3, "3 months"},     {6, "6 months"},
                      {12, "year"},         {24, "2 years"},   {60, "5 years"},     {120, "10 years"},
                      {240, "20 years"},    {600, "50 years"}, {1200, "100 years"}, {6000, "500 years"},
                      {12000, "1000 years"}};
        auto w = widths[0];
        // Chosen as for the hours: 1000 months give 1000, 500 and 333 steps with 1, 2 and 3
        // months, and 166 with 6, so half years are taken.
        for (const auto& c : widths) {
            w = c;
            if ((months.high - months.low) / c.months < 300) break;
        }
        unit_name = w.name;
        with_month = w.months < 12;
        const std::int64_t offset = lowest_year * 12;  // month index to absolute month
        // Counted in absolute months, so that bins of a year begin in January and those of a
        // decade in a year divisible by ten.
        const std::int64_t first = floor_div(months.low + offset, w.months);
        for (std::int64_t m = months.low; m <= months.high; ++m) {
            const period p = month_period(static_cast<std::size_t>(m));
            if (p.converted == 0) continue;
            const auto k = static_cast<std::size_t>(floor_div(m + offset, w.months) - first);
            while (bins.size() <= k) {
                const std::int64_t a = (first + static_cast<std::int64_t>(bins.size())) * w.months;
                // Both bounds come from the calendar, so bins of months differ in length as the
                // months do, and one ends exactly where the next begins.
                bins.push_back({absolute_month_hours(a), absolute_month_hours(a + w.months)});
            }
            bins[k].converted += p.converted;
            bins[k].changed += p.changed;
            bins[k].lost += p.lost;
        }
    }

    // The highest bar starts at 1 so that an empty plot does not divide by zero.
    std::uint64_t converted = 0, changed = 0, lost = 0, highest = 1;
    for (const time_bin& b : bins) {
        converted += b.converted;
        changed += b.changed;
        lost += b.lost;
        // The full height of a stacked bar: the converted events, with the changed among them, and
        // the lost ones above.
        highest = std::max(highest, b.converted + b.lost);
    }
    // Without bins an hour stands for the axis, because equal ends would divide by zero in the
    // projection below.
    const double t0 = bins.empty() ? 0 : bins.front().start, t1 = bins.empty() ? 1 : bins.back().end;
    constexpr double left = plot_left, width = plot_width;
    constexpr double bars_top = 40, bars_height = 110, sum_top = 190, sum_height = 140, mag_top = 370, mag_height = 140,
                     axis = 510;
    const auto x = [&](double t) { return left + (t - t0) / (t1 - t0) * width; };
    s += chart_open("time", "Events in time: their rate, their cumulative number and their magnitudes", 580,
                    attribute("data-converted", converted) + attribute("data-changed", changed) +
                        attribute("data-lost", lost) + attribute("data-undated", undated_) +
                        attribute("data-outside", below + above) + attribute("data-bins", bins.size()));
    for (const auto& [top, h] : {std::pair{bars_top, bars_height}, {sum_top, sum_height}, {mag_top, mag_height}}) {
        s += "<rect class=\"frame\" x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(width) +
             "\" height=\"" + number(h) + "\"/>\n";
    }
    const std::vector<time_tick> tt = time_ticks(t0, t1, width);
    for (std::size_t k = 0; k < tt.size(); ++k) {
        const double at = x(tt[k].hours);
        for (const auto& [top, h] : {std::pair{bars_top, bars_height}, {sum_top, sum_height}, {mag_top, mag_height}}) {
            s += "<line class=\"grid\" x1=\"" + number(at, 1) + "\" y1=\"" + number(top) + "\" x2=\"" + number(at, 1) +
                 "\" y2=\"" + number(top + h) + "\"/>";
        }
        // A label that would stand past either end of the chart is left out.
        const double half = static_cast<double>(tt[k].text.size()) * 3.6;
        if (at - half >= 0 && at + half <= chart_width) {
            s += label(at, axis + 18, tt[k].text, "middle", k % 2 == 1 ? "alt xt" : "xt");
        } else {
            s += "\n";
        }
    }
    s += label(left + width / 2, axis + 50, "time (UTC, as printed)", "middle");
    // The rate: a stacked bar a bin.
    const auto y_ticks = [&](double top, double h, double low, double high, bool counts) {
        const ticks t = linear_ticks(low, high, 4);
        for (std::size_t k = 0; k < t.at.size(); ++k) {
            const double at = top + h - (t.at[k] - low) / (high - low) * h;
            s += "<line class=\"grid\" x1=\"" + number(left) + "\" y1=\"" + number(at, 1) + "\" x2=\"" +
                 number(left + width) + "\" y2=\"" + number(at, 1) + "\"/>" +
                 label(left - 6, at + 4, counts ? compact(t.at[k]) : number(t.at[k], t.decimals), "end",
                       k % 2 == 1 ? "alt yt" : "yt");
        }
    };
    y_ticks(bars_top, bars_height, 0, static_cast<double>(highest), true);
    s += label(left, bars_top - 8, "events per " + unit_name, "start");
    for (const time_bin& b : bins) {
        if (b.converted == 0) continue;
        // A tenth of the bin is left free as a gap between bars, and a very narrow bar still gets
        // 0.4 units so that it can be seen.
        const double bx = x(b.start), bw = std::max(0.4, (x(b.end) - x(b.start)) * 0.9);
        s += "<g class=\"bin\"" + attribute("data-converted", b.converted) + attribute("data-changed", b.changed) +
             attribute("data-lost", b.lost) + ">";
        // One layer of a bar: n events, standing on the `under` events drawn before it. With 10
        // converted, 3 of them changed, and 2 lost, the layers are 7 from 0, 3 from 7 and 2 from
        // 10, and the bar ends at 12.
        const auto bar = [&](std::uint64_t n, std::uint64_t under, const char* colour) {
            if (n == 0) return;
            const double h = bars_height * static_cast<double>(n) / static_cast<double>(highest);
            const double y0 =
                bars_top + bars_height - bars_height * static_cast<double>(under) / static_cast<double>(highest);
            s += "<rect x=\"" + number(bx, 2) + "\" y=\"" + number(y0 - h, 2) + "\" width=\"" + number(bw, 2) +
                 "\" height=\"" + number(h, 2) + "\" fill=\"" + colour + "\"/>";
        };
        bar(b.converted - b.changed, 0, converted_colour);
        bar(b.changed, b.converted - b.changed, changed_colour);
        bar(b.lost, b.converted, lost_colour);
        s += "</g>\n";
    }
    // The cumulative number.
    y_ticks(sum_top, sum_height, 0, static_cast<double>(std::max<std::uint64_t>(converted, 1)), true);
    s += label(left, sum_top - 8, "cumulative number of events", "start");
    // The line begins at zero on the left edge and has a point at the end of each bin, since only
    // there are all of the bin's events counted. It therefore ends at the total, on the plot's
    // upper edge.
    std::string line = number(x(t0), 1) + "," + number(sum_top + sum_height);
    std::uint64_t sum = 0;
    std::vector<std::uint64_t> sums;
    for (const time_bin& b : bins) {
        sum += b.converted;
        // Kept by bin index for the last column of the table.
        sums.push_back(sum);
        line += " " + number(x(b.end), 1) + "," +
                number(sum_top + sum_height -
                           sum_height * static_cast<double>(sum) /
                               static_cast<double>(std::max<std::uint64_t>(converted, 1)),
                       1);
    }
    s += "<polyline class=\"line cumulative\"" + attribute("data-total", sum) + " points=\"" + line + "\"/>\n";
    // The magnitudes of the even sample.
    const tenth_range mr = magnitude_range();
    // A tenth of a magnitude is left free at either end, and the axis spans at least half a unit,
    // so that events of a single magnitude still have an axis to stand on.
    const double m_low = static_cast<double>(mr.low) / 10 - 0.1,
                 m_high = std::max(static_cast<double>(mr.high) / 10 + 0.1, m_low + 0.5);
    y_ticks(mag_top, mag_height, m_low, m_high, false);
    s += label(left, mag_top - 8, "magnitude (an even sample)", "start");
    std::vector<plot_point> points;
    for (const sampled& p : sample) {
        // Only events with both a time and a magnitude have a place here. The end of the time axis
        // is exclusive, as that of the last bin is; events that were cut off as lying far apart
        // fall outside these bounds and are left out.
        if (!p.timed || !p.sized || p.hours < t0 || p.hours >= t1 || p.magnitude < m_low || p.magnitude > m_high)
            continue;
        points.push_back({x(p.hours), mag_top + mag_height - (p.magnitude - m_low) / (m_high - m_low) * mag_height});
    }
    append_scatter(s, points, converted_colour, "magnitudes");
    s += "</svg>\n";

    std::string h = "<section id=\"s-time\">\n<figure>\n<h2>Events in time</h2>\n<p>Per " + unit_name +
                    ":<span class=\"key\" style=\"background:" + converted_colour +
                    "\"></span>converted<span class=\"key\" style=\"background:" + changed_colour +
                    "\"></span>changed<span class=\"key\" style=\"background:" + lost_colour +
                    "\"></span>lost with them; below, their cumulative number and the magnitudes of an even sample. ";
    if (below + above > 0) {
        h += "<span id=\"time-outside\">" + with_separators(below) + " earlier and " + with_separators(above) +
             " later events lie far apart from the rest and are not drawn";
        if (!occupied.empty()) {
            // These are the first and last months of the whole list, from before the cut, so the
            // reader learns how far the events not drawn reach.
            h += " (the first in " + date_text(month_start_hours(occupied.front().first), false, false) +
                 ", the last in " + date_text(month_start_hours(occupied.back().first), false, false) + ")";
        }
        h += ". </span>";
    }
    h += with_separators(undated_) + (undated_ == 1 ? " event prints" : " events print") + " no year or month and " +
         (undated_ == 1 ? "is" : "are") + " not drawn.</p>\n";
    std::vector<std::vector<std::string>> rows;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const time_bin& b = bins[k];
        if (b.converted == 0) continue;
        // The row is named by the start of its bin, written as finely as the bin width needs: to
        // the hour, the day, the month or the year.
        rows.push_back({date_text(b.start, with_day, with_hour, with_month), with_separators(b.converted),
                        with_separators(b.changed), with_separators(b.lost), with_separators(sums[k])});
    }
    const std::string table = numbers_table("time-numbers", "Events per " + unit_name,
                                            {"from", "converted", "changed", "lost", "cumulative"}, rows);
    s.insert(section_start, h);  // in the room append_scatter made
    s.append("</figure>\n").append(table).append("</section>\n");
}

// ---- The magnitudes ----

report_page::tenth_range report_page::magnitude_range() const {
    // The tenths that hold magnitudes, in ascending order as main_range needs them. The array
    // begins at lowest_tenth, which turns an index into a magnitude in tenths and back.
    std::vector<std::pair<std::int64_t, std::uint64_t>> occupied;
    for (std::size_t k = 0; k < static_cast<std::size_t>(tenth_count); ++k) {
        if (magnitudes_[k] > 0) occupied.push_back({static_cast<std::int64_t>(k) + lowest_tenth, magnitudes_[k]});
    }
    const kept_range r = main_range(occupied, 30, most_apart(occupied));  // 3 magnitude units
    return {r.low, r.high, r.below, r.above};
}

// Sums the tenths into bins, draws them and their cumulative count on a logarithmic axis, and adds
// the estimates where there are any. Unlike the other two sections it returns its own string, so
// the text is simply put together in front of the finished chart.
std::string report_page::magnitude_section() const {
    const tenth_range range = magnitude_range();
    const magnitude_statistics stats = magnitude_estimates();
    // Bins of a tenth, or wider to keep at most 200 of them.
    const std::int64_t span = range.high - range.low + 1;
    // Division rounded up: 200 tenths give bins of 1, and 201 give (201 + 199) / 200 = 2.
    const std::int64_t w = std::max<std::int64_t>(1, (span + 199) / 200);
    // One bar: the tenths from its lowest up to the chosen width, less in the last bin if the
    // range ends inside it.
    struct bin {
        std::int64_t tenth;  // its lowest tenth
        std::uint64_t count = 0;
    };
    std::vector<bin> bins;
    std::uint64_t events = 0;
    for (std::int64_t t = range.low; t <= range.high; t += w) {
        bin b{t};
        // Stops at the end of the range, so that magnitudes cut off above it do not slip into the
        // last bin.
        for (std::int64_t u = t; u < t + w && u <= range.high; ++u)
            b.count += magnitudes_[static_cast<std::size_t>(u - lowest_tenth)];
        events += b.count;
        bins.push_back(b);
    }
    // The cumulative count at or above each bin.
    std::vector<std::uint64_t> at_or_above(bins.size());
    std::uint64_t sum = 0;
    // Summed from the largest magnitude down, so that each bin holds its own events and those of
    // the bins above it; the first one equals the total.
    for (std::size_t k = bins.size(); k-- > 0;) at_or_above[k] = sum += bins[k].count;

    constexpr double left = plot_left, width = plot_width, top = 40, height = 300;
    // A true logarithmic axis from half an event: a bin of 1 stands 0.3 decade high, 10 reaches the 10 line.
    const double decades =
        std::max(1.0, std::ceil(std::log10(static_cast<double>(std::max<std::uint64_t>(events, 1)))));
    const double bottom = std::log10(0.5);
    // Defined for counts above zero only, as zero has no logarithm; the callers below skip empty
    // bins.
    const auto y = [&](double n) { return top + height - (std::log10(n) - bottom) / (decades - bottom) * height; };
    const double m0 = static_cast<double>(range.low) / 10;
    // The right edge of the last bin, not its start, so that its bar fits. At least one unit is
    // shown, which also keeps the difference from being zero.
    const double m1 = std::max(static_cast<double>(range.high + w) / 10, m0 + 1);
    const auto x = [&](double m) { return left + (m - m0) / (m1 - m0) * width; };
    std::string s = chart_open("magnitude", "Magnitude-frequency distribution, counts on a logarithmic axis", 410,
                               attribute("data-events", events) + attribute("data-asterisks", magnitude_asterisks_) +
                                   attribute("data-infinite", magnitude_infinite_) +
                                   attribute("data-outside", range.below + range.above));
    s += "<rect class=\"frame\" x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(width) +
         "\" height=\"" + number(height) + "\"/>\n";
    for (int d = 0; d <= static_cast<int>(decades); ++d) {
        const double n = std::pow(10.0, d);
        s += "<line class=\"grid tick\" data-value=\"" + number(n) + "\" x1=\"" + number(left) + "\" y1=\"" +
             number(y(n), 2) + "\" x2=\"" + number(left + width) + "\" y2=\"" + number(y(n), 2) + "\"/>" +
             label(left - 6, y(n) + 4, compact(n), "end", decades > 4 && d % 2 == 1 ? "alt yt" : "yt");
    }
    const ticks mt = linear_ticks(m0, m1, 12);
    for (std::size_t k = 0; k < mt.at.size(); ++k) {
        s += "<line class=\"grid\" x1=\"" + number(x(mt.at[k]), 1) + "\" y1=\"" + number(top) + "\" x2=\"" +
             number(x(mt.at[k]), 1) + "\" y2=\"" + number(top + height) + "\"/>" +
             label(x(mt.at[k]), top + height + 18, number(mt.at[k], std::max(mt.decimals, 0)), "middle",
                   k % 2 == 1 ? "alt xt" : "xt");
    }
    s += label(left + width / 2, top + height + 50, "magnitude", "middle") +
         label(left, top - 8, "events: in each bin (bars) and at or above it (line)", "start");
    // The width of one bin in chart units, taken from the projection so that it follows the width
    // chosen above.
    const double bw = x(static_cast<double>(range.low + w) / 10) - x(m0);
    for (const bin& b : bins) {
        if (b.count == 0) continue;
        const double bx = x(static_cast<double>(b.tenth) / 10);
        s += "<rect class=\"bin\"" + attribute("data-count", b.count) + " data-magnitude=\"" +
             number(static_cast<double>(b.tenth) / 10, 1) + "\" x=\"" + number(bx + bw * 0.05, 2) + "\" y=\"" +
             number(y(static_cast<double>(b.count)), 2) + "\" width=\"" + number(std::max(bw * 0.9, 0.3), 2) +
             "\" height=\"" + number(top + height - y(static_cast<double>(b.count)), 2) + "\" fill=\"" +
             converted_colour + "\"/>\n";
    }
    std::string line;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        if (at_or_above[k] == 0) continue;
        // The points of the line stand over the middle of their bars.
        line += (line.empty() ? "" : " ") + number(x(static_cast<double>(bins[k].tenth) / 10) + bw / 2, 1) + "," +
                number(y(static_cast<double>(at_or_above[k])), 1);
    }
    s += "<polyline class=\"line cumulative\" points=\"" + line + "\"/>\n";
    // An estimate outside the axis would put its line and label beside the plot, so it is left out
    // of the chart; the text below still tells it.
    if (stats.has_completeness && stats.completeness >= m0 && stats.completeness <= m1) {
        // Drawn half a bin width below Mc, at the lower edge of a bin that has Mc at its centre.
        const double mx = x(stats.completeness - magnitude_bin_width / 2);
        s += "<line class=\"completeness\" stroke=\"" + std::string(estimate_colour) +
             "\" stroke-width=\"2\" stroke-dasharray=\"6 4\" x1=\"" + number(mx, 1) + "\" y1=\"" + number(top) +
             "\" x2=\"" + number(mx, 1) + "\" y2=\"" + number(top + height) + "\"/>" +
             label(std::min(mx + 6, left + width - 200), top + 20, "Mc " + number(stats.completeness, 1), "start");
        if (stats.b_value.estimated) {
            // log10 N(>= M) = log10 n - b (M - Mc), from Mc to the largest magnitude.
            const double n = static_cast<double>(stats.b_value.events);
            // The fitted line falls to one event log10(n) / b above Mc, and it ends there or at
            // the end of the axis. With 1000 events and b = 1 that is 3 units above Mc.
            const double end = std::min(m1, stats.completeness + std::log10(n) / stats.b_value.b);
            const auto fit = [&](double m) {
                // The lower bound is the foot of the axis, so the line cannot run out of the plot.
                return y(std::max(0.5, n * std::pow(10.0, -stats.b_value.b * (m - stats.completeness))));
            };
            s += "<line class=\"b-value\" stroke=\"" + std::string(estimate_colour) + "\" stroke-width=\"2\" x1=\"" +
                 number(x(stats.completeness), 1) + "\" y1=\"" + number(fit(stats.completeness), 1) + "\" x2=\"" +
                 number(x(end), 1) + "\" y2=\"" + number(fit(end), 1) + "\"/>" +
                 label(std::min(mx + 6, left + width - 200), top + 40,
                       "b = " + number(stats.b_value.b, 2) + " &#177; " + number(stats.b_value.error, 2), "start");
        }
    }
    s += "</svg>\n";

    std::string h = "<section id=\"s-magnitude\">\n<figure>\n<h2>Magnitudes</h2>\n<p>";
    h += with_separators(events) + " magnitudes in bins of " + number(static_cast<double>(w) / 10, 1) +
         ", on a logarithmic axis: in each bin and at or above it.";
    if (stats.has_completeness) {
        h += " The completeness magnitude Mc = " + number(stats.completeness, 1) + " (" + stats.completeness_method +
             ": the most events are at " + number(stats.maximum_curvature, 1) + ")";
        // Without a b-value the text gives the reason instead, so a missing line in the chart is
        // explained.
        h += stats.b_value.estimated
                 ? "; above it the b-value is " + number(stats.b_value.b, 2) + " &plusmn; " +
                       number(stats.b_value.error, 2) + " (" + with_separators(stats.b_value.events) + " events, " +
                       stats.b_value_method + ")."
                 : "; no b-value: " + stats.left_out + ".";
    }
    // These magnitudes have no place on the axis, so they are told in a sentence; one and several
    // differ in the noun and in the verb.
    const auto told = [](std::uint64_t n, const char* what) {
        return " " + (n == 1 ? std::string("1 magnitude prints") : with_separators(n) + " magnitudes print") + " as " +
               what + ", counted apart.";
    };
    if (magnitude_asterisks_ > 0) h += told(magnitude_asterisks_, "asterisks");
    if (magnitude_infinite_ > 0) h += told(magnitude_infinite_, "inf");
    if (range.below + range.above > 0) {
        h += " " + with_separators(range.below) + " smaller and " + with_separators(range.above) +
             " larger magnitudes lie far apart from the rest and are not drawn.";
    }
    h += "</p>\n" + s + "</figure>\n";
    std::vector<std::vector<std::string>> rows;
    // The same bins as the bars, named by their lowest tenth; empty ones are left out, and the
    // cumulative column stays right because it is read by bin index.
    for (std::size_t k = 0; k < bins.size(); ++k) {
        if (bins[k].count == 0) continue;
        rows.push_back({number(static_cast<double>(bins[k].tenth) / 10, 1), with_separators(bins[k].count),
                        with_separators(at_or_above[k])});
    }
    return h + numbers_table("magnitude-numbers", "Events by magnitude", {"magnitude", "events", "at or above"}, rows) +
           "</section>\n";
}

}  // namespace catconv
