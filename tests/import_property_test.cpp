// catconv-import against catconv: random events (a fixed seed) written in each layout, imported,
// and converted by the real catconv binary give fort.11 lines whose date, time, place, depth and
// magnitude are the source's within the printed precision, except where a carry or a fill was
// told, and then they are what the carry or the fill says.
#include "process_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace catconv::test {
namespace {

// One event as the source writes it: texts with a point, whole numbers for the date.
struct source_event {
    // The date is a real calendar date, since random_events() draws the day within the month's
    // length; the test rebuilds it with std::chrono and relies on that.
    int year, month, day, hour, minute;
    std::string second;  // up to three decimals
    // Kept beside the text so that a carry is decided in whole numbers: 59995 is exactly 59.995,
    // which no binary double is.
    long second_milli;   // the second in thousandths, exactly
    std::string latitude, longitude, magnitude;
    std::string depth_km;  // empty: missing
    // Set even when depth_km is empty, so a missing depth is told by depth_km alone; a 0 here is a
    // depth of zero.
    long depth_m;          // the same depth in whole metres, for QuakeML
    // The 1-based line on which the event starts in the written source, 0 until a writer has run.
    // The test matches findings to events by it.
    std::uint64_t line = 0;
};

// The century rule matters here because the years drawn run from 1900 to 2099: 1900 is no leap
// year, 2000 is one.
bool leap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
// The month counts from 1; any value outside 1 to 12 would index past the table.
int days_of(int y, int m) {
    static constexpr int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}

// Gives a decimal text with 1 to `decimals` digits after the point and a whole part below
// whole_limit, so a latitude drawn with limit 90 stays under 90. Both limits must be above zero,
// as they are divisors. The sign is drawn only when negative_too is set, so changing that argument
// shifts every later draw from the generator.
std::string decimal(std::mt19937_64& rng, long whole_limit, int decimals, bool negative_too) {
    const long whole = static_cast<long>(rng() % static_cast<std::uint64_t>(whole_limit));
    const std::size_t d = 1 + static_cast<std::size_t>(rng() % static_cast<std::uint64_t>(decimals));
    std::string fraction = std::to_string(rng() % 1000000).substr(0, d);
    // A drawn number shorter than d digits gets its zeros in front: 42 with d = 4 becomes "0042".
    // Without them the text would have fewer decimals than were drawn.
    fraction.insert(0, d - fraction.size(), '0');
    return (negative_too && rng() % 2 ? "-" : "") + std::to_string(whole) + "." + fraction;
}

// The same seed gives the same events, so every layout is tested on the same data. The order of
// the draws is part of that: a draw added or moved changes all the events after it.
std::vector<source_event> random_events(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<source_event> events;
    for (int i = 0; i < n; ++i) {
        source_event e{};
        e.year = 1900 + static_cast<int>(rng() % 200);
        e.month = 1 + static_cast<int>(rng() % 12);
        // Year and month must be drawn before this, as they bound the day.
        e.day = 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(days_of(e.year, e.month)));
        e.hour = static_cast<int>(rng() % 24);
        e.minute = static_cast<int>(rng() % 60);
        e.second_milli = static_cast<long>(rng() % 60000);
        // Two cases in eight force a second from 59.990 to 59.999, half of which round to 60.00 at
        // two decimals. Plain uniform draws would reach that range about once in 6000 events.
        switch (rng() % 8) {
        case 0:  // the last moments of a year, a month or a leap day
            // The day is set again after the month, since the one drawn above may not be the last
            // of the new month; February gives 28 or 29 by the year.
            e.month = rng() % 2 ? 12 : 2;
            e.day = days_of(e.year, e.month);
            e.hour = 23;
            e.minute = 59;
            e.second_milli = 59990 + static_cast<long>(rng() % 10);
            break;
        case 1: e.second_milli = 59990 + static_cast<long>(rng() % 10); break;
        default: break;
        }
        char text[32];
        const int decimals = static_cast<int>(rng() % 4);  // 0 to 3
        // A text without a point appears only for a whole second when 0 was drawn: 5000 gives "5".
        // In the other cases three decimals are printed, so 5678 gives "05.678".
        if (decimals == 0 && e.second_milli % 1000 == 0) {
            std::snprintf(text, sizeof text, "%ld", e.second_milli / 1000);
        } else {
            std::snprintf(text, sizeof text, "%02ld.%03ld", e.second_milli / 1000, e.second_milli % 1000);
        }
        e.second = text;
        e.latitude = decimal(rng, 90, 6, true);
        e.longitude = decimal(rng, 180, 6, true);
        // One event in ten may have a negative magnitude, and half of those do.
        e.magnitude = decimal(rng, 9, 2, rng() % 10 == 0);
        e.depth_m = static_cast<long>(rng() % 700000);
        std::snprintf(text, sizeof text, "%ld.%03ld", e.depth_m / 1000, e.depth_m % 1000);
        // About one depth in 25 is left out, some 16 in 400 events, which feeds the check on fills
        // at the end of the test.
        e.depth_km = rng() % 25 == 0 ? "" : text;
        events.push_back(e);
    }
    return events;
}

// Only a one-digit second without a point needs the extra zero: "5" becomes "05", while "05.678"
// and "12" already have two digits before the point.
std::string iso_time(const source_event& e) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%s%sZ", e.year, e.month, e.day, e.hour, e.minute,
                  e.second.size() == 1 ? "0" : "", e.second.c_str());
    return text;
}

std::string write_csv(std::vector<source_event>& events) {
    std::string s = "time,latitude,longitude,depth,mag,magType,place,type\n";
    std::uint64_t line = 2;
    for (source_event& e : events) {
        e.line = line++;
        // The quoted place holds a comma, so a reader that split inside quotes would see one cell
        // too many.
        s += iso_time(e) + "," + e.latitude + "," + e.longitude + "," + e.depth_km + "," + e.magnitude +
             ",ml,\"near a place, somewhere\",earthquake\n";
    }
    return s;
}

std::string write_fdsn_text(std::vector<source_event>& events) {
    std::string s =
        "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|MagType|"
        "Magnitude|MagAuthor|EventLocationName\n";
    std::uint64_t line = 2;
    for (source_event& e : events) {
        e.line = line++;
        s += "id|" + iso_time(e) + "|" + e.latitude + "|" + e.longitude + "|" + e.depth_km + "|a|c|c|i|mb|" +
             e.magnitude + "|a|somewhere\n";
    }
    return s;
}

// Writes each event over six lines and gives the depth in metres, where the other layouts have
// kilometres. A missing depth leaves out the whole depth element. The decoy differs in time, place
// and depth, so taking the first origin would fail the comparisons.
std::string write_quakeml(std::vector<source_event>& events) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" "
        "xmlns=\"http://quakeml.org/xmlns/bed/1.2\">\n<eventParameters publicID=\"p\">\n";
    // Three lines of head come before the first event.
    std::uint64_t line = 4;
    int k = 0;
    for (source_event& e : events) {
        e.line = line;
        const std::string id = std::to_string(k++);
        // A decoy origin first, the preferred one after it.
        s += "<event publicID=\"e" + id + "\">\n<origin publicID=\"decoy" + id +
             "\"><time><value>2001-01-01T00:00:00Z</value></time><latitude><value>1</value></latitude>"
             "<longitude><value>1</value></longitude><depth><value>1</value></depth></origin>\n"
             "<origin publicID=\"o" +
             id + "\"><time><value>" + iso_time(e) + "</value></time><latitude><value>" + e.latitude +
             "</value></latitude><longitude><value>" + e.longitude + "</value></longitude>" +
             (e.depth_km.empty() ? "" : "<depth><value>" + std::to_string(e.depth_m) + "</value></depth>") +
             "</origin>\n<magnitude publicID=\"m" + id + "\"><mag><value>" + e.magnitude +
             "</value></mag><type>ML</type></magnitude>\n<preferredOriginID>o" + id +
             "</preferredOriginID>\n</event>\n";
        // Must equal the number of line feeds written per event above, or the findings would no
        // longer match their events.
        line += 6;
    }
    return s + "</eventParameters>\n</q:quakeml>\n";
}

std::string write_columns(std::vector<source_event>& events) {
    std::string s;
    std::uint64_t line = 1;
    for (source_event& e : events) {
        e.line = line++;
        const std::string depth = e.depth_km.empty() ? "" : e.depth_km;
        // Between blanks an empty depth would vanish and move the year into its place; between
        // commas it stays as an empty cell.
        char text[200];
        // Commas where a depth is missing (an empty cell), blanks otherwise.
        const char* sep = depth.empty() ? "," : " ";
        std::snprintf(text, sizeof text, "x%s%s%s%s%s%s%s%d%s%d%s%d%s%d%s%d%s%s%s%s\n", sep, e.latitude.c_str(), sep,
                      e.longitude.c_str(), sep, depth.c_str(), sep, e.year, sep, e.month, sep, e.day, sep, e.hour, sep,
                      e.minute, sep, e.second.c_str(), sep, e.magnitude.c_str());
        s += text;
    }
    return s;
}

std::string write_fixed(std::vector<source_event>& events) {
    // (I4,2I3,1X,2I2,F7.3,F11.6,F12.6,F9.3,F6.2): a point in every F field, or d implied decimals.
    std::string s;
    std::uint64_t line = 1;
    for (source_event& e : events) {
        e.line = line++;
        std::string second = e.second;
        // Without a point, F7.3 takes the last three digits as decimals: "5" would be read as
        // 0.005.
        if (second.find('.') == std::string::npos) second += ".";
        char text[200];
        // The widths repeat the format above field by field. The longest texts, such as
        // "-179.123456" in 12 places, still fit; a longer one would push the later fields out of
        // their columns. A missing depth prints as nine blanks.
        std::snprintf(text, sizeof text, "%4d%3d%3d %2d%2d%7s%11s%12s%9s%6s\n", e.year, e.month, e.day, e.hour,
                      e.minute, second.c_str(), e.latitude.c_str(), e.longitude.c_str(), e.depth_km.c_str(),
                      e.magnitude.c_str());
        s += text;
    }
    return s;
}

struct layout {
    const char* name;
    // The name also starts each finding, so told() searches for it.
    const char* file;
    // Takes the events by mutable reference because the writer records each event's line in them.
    std::string (*write)(std::vector<source_event>&);
    std::vector<std::string> args;
};

// The lines of the findings with a code, by source line.
std::set<std::uint64_t> told(const std::string& findings, const std::string& file, const std::string& code) {
    std::set<std::uint64_t> lines;
    std::size_t at = 0;
    // A finding reads like "events.csv:12: warning: ... [fill]", so the name and a colon mark its
    // start.
    while ((at = findings.find(file + ":", at)) != std::string::npos) {
        const std::size_t end = findings.find('\n', at);
        const std::string line = findings.substr(at, end - at);
        if (line.size() > code.size() + 2 &&
            line.compare(line.size() - code.size() - 2, std::string::npos, "[" + code + "]") == 0) {
            // std::stoull stops at the colon after the number, so the rest of the line does no
            // harm.
            lines.insert(std::stoull(line.substr(file.size() + 1)));
        }
        // Without a last line feed, end is npos and the next search from there finds nothing,
        // which ends the loop.
        at = end;
    }
    return lines;
}

// Skips leading blanks, as right-aligned columns need, and gives 0 for a text with no number.
double number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

TEST(ImportProperty, CatconvPrintsTheSourcesValuesWithinThePrintedPrecision) {
    const std::vector<layout> layouts = {
        {"csv", "events.csv", write_csv, {}},
        {"fdsn-text", "events.txt", write_fdsn_text, {}},
        {"quakeml", "events.xml", write_quakeml, {}},
        {"columns",
         "events.dat",
         write_columns,
         {"--columns=latitude=2,longitude=3,depth=4,year=5,month=6,day=7,hour=8,minute=9,second=10,magnitude=11"}},
        {"fixed", "events.fix", write_fixed, {"--fixed=(I4,2I3,1X,2I2,F7.3,F11.6,F12.6,F9.3,F6.2)"}},
    };
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.name);
        std::vector<source_event> events = random_events(400, 20261221);
        temp_dir dir;
        // The writer also fills in e.line, so it must run before the findings are compared.
        write_file(dir.file(l.file), l.write(events));
        run_options options;
        // After the script, sh takes the next word as $0 and leaves it out of "$@". With exec the
        // importer replaces the shell, so the exit code is the importer's own.
        options.wrapper = {"/bin/sh", "-c", std::string("exec '") + CATCONV_IMPORT_BINARY + "' \"$@\""};
        options.args = l.args;
        options.args.insert(options.args.end(), {"--missing=-999", l.file, "fort.10"});
        const outcome imported = run_catconv(dir, options);
        ASSERT_EQ(1, imported.exit_code) << imported.error_text;  // carries and fills were told
        const outcome converted = run_catconv(dir);
        ASSERT_EQ(0, converted.exit_code) << converted.error_text;
        const std::string fort11 = read_file(dir.file("fort.11")).value_or("");
        // One record of equal size per event: this is what lets the loop below find event i at i *
        // output_record_size.
        ASSERT_EQ(events.size() * output_record_size, fort11.size());

        const std::set<std::uint64_t> carried = told(imported.error_text, l.file, "carry");
        const std::set<std::uint64_t> filled = told(imported.error_text, l.file, "fill");
        int carries = 0, fills = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const source_event& e = events[i];
            const std::string out = fort11.substr(i * output_record_size, output_line_width);
            SCOPED_TRACE(out + " from line " + std::to_string(e.line) + ": " + iso_time(e));
            const int year = std::stoi(out.substr(0, 4)), month = std::stoi(out.substr(4, 3)),
                      day = std::stoi(out.substr(7, 3)), hour = std::stoi(out.substr(10, 3)),
                      minute = std::stoi(out.substr(13, 3));
            // The text taken for the magnitude starts on the depth's last column, 47; substr(1)
            // drops that character, leaving columns 48 to 53.
            const double second = number(out.substr(16, 6)), latitude = number(out.substr(22, 9)),
                         longitude = number(out.substr(31, 10)), depth = number(out.substr(41, 7)),
                         magnitude = number(out.substr(47, 7).substr(1));
            // The printed decimals' half unit, and the single-precision value's own error.
            EXPECT_NEAR(number(e.latitude), latitude, 0.00005 + 4e-6);
            // Floats from 128 to 256 are 2^-16 apart, so rounding costs up to about 7.6e-6; a
            // latitude under 90 costs half that, hence its smaller term.
            EXPECT_NEAR(number(e.longitude), longitude, 0.00005 + 8e-6);
            EXPECT_NEAR(number(e.magnitude), magnitude, 0.005 + 1e-6);
            // A second that rounds to 60.00 at two decimals is carried and told; no other is.
            const bool carry = e.second_milli >= 59995;
            // Checked both ways: a carry that is not told fails, and so does one told for 59.994.
            EXPECT_EQ(carry, carried.count(e.line) == 1);
            using namespace std::chrono;
            const sys_days date{std::chrono::year{e.year} / e.month / e.day};
            auto when = date + hours{e.hour} + minutes{e.minute};
            if (carry) {
                ++carries;
                // The added minute lets std::chrono roll over hour, day, month and year:
                // 1999-12-31 23:59 becomes 2000-01-01 00:00.
                when += minutes{1};
                EXPECT_EQ(0.0, second);
            } else {
                EXPECT_NEAR(static_cast<double>(e.second_milli) / 1000.0, second, 0.005 + 2e-6);
            }
            const year_month_day expected{floor<days>(when)};
            EXPECT_EQ(static_cast<int>(expected.year()), year);
            EXPECT_EQ(static_cast<unsigned>(expected.month()), static_cast<unsigned>(month));
            EXPECT_EQ(static_cast<unsigned>(expected.day()), static_cast<unsigned>(day));
            EXPECT_EQ((when - floor<days>(when)) / hours{1}, hour);
            EXPECT_EQ((when - floor<hours>(when)) / minutes{1}, minute);
            // A missing depth is filled and told; any other is the source's.
            EXPECT_EQ(e.depth_km.empty(), filled.count(e.line) == 1);
            if (e.depth_km.empty()) {
                ++fills;
                EXPECT_EQ(-999.0, depth);
            } else {
                EXPECT_NEAR(static_cast<double>(e.depth_m) / 1000.0, depth, 0.005 + 3e-5);
            }
        }
        // Guards against a run that passes without meeting these cases; about 50 carries and 16
        // fills are expected from 400 events.
        EXPECT_GT(carries, 10);
        EXPECT_GT(fills, 5);
    }
}

}  // namespace
}  // namespace catconv::test
