// The report page in-process: the completeness magnitude and b-value estimators, the reading of
// printed fields, and what the page draws and tells from events handed to it one by one.
#include "check_page.hpp"
#include "check_page_fields.hpp"
#include "check_page_parts.hpp"
#include "magnitude_statistics.hpp"
#include "process_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <regex>

namespace catconv::test {
namespace {

// ---- The estimators ----

TEST(MagnitudeStatistics, MaximumCurvatureOfHandMadeTables) {
    const struct {
        std::vector<std::uint64_t> counts;
        int first_tenth;
        bool found;
        int pick;
    } cases[] = {
        {{0, 3, 7, 5, 2}, 10, true, 12},   // the most events
        {{0, 3, 7, 7, 2}, 10, true, 12},   // a tie: the lowest bin
        {{4}, -5, true, -5},               // one bin, below zero
        {{1, 1, 9, 1, 30}, 20, true, 24},  // the most, wherever it is
        {{}, 0, false, 0},
        {{0, 0}, 0, false, 0},
    };
    for (const auto& c : cases) {
        int pick = 0;
        EXPECT_EQ(c.found, maximum_curvature({c.first_tenth, c.counts}, pick));
        if (c.found) {
            EXPECT_EQ(c.pick, pick);
        }
    }
    const magnitude_statistics s = estimate_magnitude_statistics({10, std::vector<std::uint64_t>{0, 3, 7, 5, 2}});
    EXPECT_TRUE(s.has_completeness);
    EXPECT_DOUBLE_EQ(1.2, s.maximum_curvature);
    EXPECT_DOUBLE_EQ(1.4, s.completeness);  // + 0.2
}

// Aki's estimate with Utsu's binning correction and Shi and Bolt's error, worked by hand: 30
// events at 1.0, 20 at 1.1, 10 at 1.2; mean 1.0667, b = log10(e) / (1.0667 - 0.95) = 3.7225, sum of
// squares 0.3333, error 2.30 * 3.7225^2 * sqrt(0.3333 / (60 * 59)) = 0.3093.
TEST(MagnitudeStatistics, AkiUtsuBValueAndShiBoltErrorByHand) {
    const std::vector<std::uint64_t> counts = {5, 30, 20, 10};
    const b_value_estimate e = aki_b_value({9, counts}, 10);
    EXPECT_TRUE(e.estimated);
    EXPECT_EQ(60U, e.events);
    EXPECT_NEAR(1.0666667, e.mean, 1e-6);
    EXPECT_NEAR(3.72252, e.b, 1e-4);
    EXPECT_NEAR(0.30927, e.error, 1e-4);
    // Under 50 events at or above Mc: no b-value, and the page is told why.
    const std::vector<std::uint64_t> few = {0, 30, 19};
    EXPECT_FALSE(aki_b_value({9, few}, 10).estimated);
    EXPECT_TRUE(aki_b_value({9, std::vector<std::uint64_t>{0, 30, 20}}, 10).estimated);
    const magnitude_statistics s = estimate_magnitude_statistics({10, std::vector<std::uint64_t>{30, 25, 19}});
    EXPECT_TRUE(s.has_completeness);
    EXPECT_FALSE(s.b_value.estimated);
    EXPECT_EQ("19 events at or above the completeness magnitude, fewer than 50", s.left_out);
    EXPECT_EQ("no magnitudes", estimate_magnitude_statistics({0, {}}).left_out);
}

// Catalogues drawn from the exponential law with a known b-value above a known completeness
// magnitude, fewer and fewer events below it: the estimate lies within its standard error of the
// truth, at the completeness magnitude the method picks.
TEST(MagnitudeStatistics, RecoversAKnownBValue) {
    for (const double b : {1.0, 0.8, 1.3}) {
        SCOPED_TRACE(b);
        std::mt19937_64 rng(7);
        std::exponential_distribution<double> above(b * std::log(10.0));
        const int completeness = 20;  // tenths: 2.0
        std::vector<std::uint64_t> counts(120);
        for (int i = 0; i < 20000; ++i) {
            const double m = completeness / 10.0 - 0.05 + above(rng);
            const auto tenth = static_cast<int>(std::floor(m * 10 + 0.5));
            if (tenth < 120) ++counts[static_cast<std::size_t>(tenth)];
        }
        // Below Mc, detection falls off: a fraction of the events at Mc, less the smaller they are.
        const std::uint64_t at_mc = counts[completeness];
        for (int t = 5; t < completeness; ++t)
            counts[static_cast<std::size_t>(t)] = at_mc * static_cast<std::uint64_t>(t - 4) / 20;
        const magnitude_statistics s = estimate_magnitude_statistics({0, counts});
        ASSERT_TRUE(s.has_completeness);
        EXPECT_DOUBLE_EQ(2.0, s.maximum_curvature);
        EXPECT_DOUBLE_EQ(2.2, s.completeness);
        ASSERT_TRUE(s.b_value.estimated);
        EXPECT_NEAR(b, s.b_value.b, s.b_value.error);
        EXPECT_LT(s.b_value.error, 0.05 * b);
    }
}

// ---- Printed fields ----

std::string record(int year, int month, int day, int hour, int minute, double second, double latitude, double longitude,
                   double depth, double magnitude) {
    char line[96];
    std::snprintf(line, sizeof line, "%4d%3d%3d%3d%3d%6.2f%9.4f%10.4f%7.2f%6.2f\n", year, month, day, hour, minute,
                  second, latitude, longitude, depth, magnitude);
    return line;
}

// The eight-at-a-time ways, one field or two at once, read every field as the plain way does:
// random numbers of every width and sign, and fields of asterisks and infinities.
TEST(PageFields, TheFastWayAgreesWithThePlainWay) {
    std::mt19937_64 rng(3);
    const auto uniform = [&](double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(rng() >> 11) * 0x1p-53;
    };
    int numbers = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string line = record(static_cast<int>(uniform(-999, 9999)), static_cast<int>(uniform(-99, 999)),
                                  static_cast<int>(uniform(-99, 999)), static_cast<int>(uniform(-99, 999)),
                                  static_cast<int>(uniform(-99, 999)), uniform(-99, 999), uniform(-999, 9999),
                                  uniform(-9999, 99999) / (i % 3 == 0 ? 100 : 1), uniform(-999, 9999) / (i % 2 + 1),
                                  uniform(-99, 999) / (i % 5 + 1));
        line.resize(55, ' ');
        // Now and then a field of asterisks or an infinity, as the editors print them.
        const std::size_t c = rng() % line_items;
        const std::size_t from = column_offsets[c], width = column_offsets[c + 1] - from;
        if (i % 11 == 0) line.replace(from, width, std::string(width, '*'));
        if (c >= column::second && i % 13 == 0) line.replace(from, width, std::string(width - 4, ' ') + "-inf");
        if (c >= column::second && i % 17 == 0) line.replace(from, width, std::string(width - 3, ' ') + "inf");
        const auto check = [&]<std::size_t k>() {
            std::int64_t fast = 0, plain = 0;
            const page_fields::shown a = page_fields::printed<k>(line.data(), fast);
            const page_fields::shown b = page_fields::printed_plain(line.data(), k, plain);
            ASSERT_EQ(b, a) << line;
            if (a == page_fields::shown::number) {
                ASSERT_EQ(plain, fast) << "column " << k << ": " << line;
                ++numbers;
            }
        };
        check.template operator()<column::year>();
        check.template operator()<column::imonth>();
        check.template operator()<column::iday>();
        check.template operator()<column::ihour>();
        check.template operator()<column::iminute>();
        check.template operator()<column::second>();
        check.template operator()<column::latitude>();
        check.template operator()<column::longitude>();
        check.template operator()<column::depth>();
        check.template operator()<column::magnitude>();
        // Two fields at once, as the page reads them.
        const auto check_two = [&]<std::size_t j, std::size_t k>() {
            page_fields::shown sj{}, sk{};
            std::int64_t vj = 0, vk = 0, pj = 0, pk = 0;
            page_fields::printed_two<j, k>(line.data(), sj, vj, sk, vk);
            ASSERT_EQ(page_fields::printed_plain(line.data(), j, pj), sj) << line;
            ASSERT_EQ(page_fields::printed_plain(line.data(), k, pk), sk) << line;
            if (sj == page_fields::shown::number) {
                ASSERT_EQ(pj, vj) << "column " << j << ": " << line;
            }
            if (sk == page_fields::shown::number) {
                ASSERT_EQ(pk, vk) << "column " << k << ": " << line;
            }
        };
        check_two.template operator()<column::longitude, column::latitude>();
        check_two.template operator()<column::depth, column::magnitude>();
    }
    EXPECT_GT(numbers, 1900000);
    // Edges: negative zeros, the widest numbers, a sign just before the eight characters.
    for (const std::string& line : {record(-999, -99, 0, 0, 0, -0.0, -0.0, -9999.9999, -999.99, -99.99),
                                    record(9999, 999, 999, 999, 999, 999.99, 9999.9999, -999.9999, 9999.99, 999.99),
                                    record(1, 1, 1, 1, 1, 0.01, -100.0001, -100.0001, -0.01, -0.01)}) {
        std::int64_t fast = 0, plain = 0;
        EXPECT_EQ(page_fields::printed_plain(line.data(), column::longitude, plain),
                  page_fields::printed<column::longitude>(line.data(), fast));
        EXPECT_EQ(plain, fast) << line;
        EXPECT_EQ(page_fields::printed_plain(line.data(), column::latitude, plain),
                  page_fields::printed<column::latitude>(line.data(), fast));
        EXPECT_EQ(plain, fast) << line;
        EXPECT_EQ(page_fields::printed_plain(line.data(), column::year, plain),
                  page_fields::printed<column::year>(line.data(), fast));
        EXPECT_EQ(plain, fast) << line;
    }
}

// A field's text for a number of `units` (of its last decimal): right-justified, the point
// `decimals` from the end, a leading zero where printf writes one (or none, where `bare`), a
// '-' for a negative (or for a zero, "-0.00"); all asterisks where it does not fit.
std::string field_text(std::int64_t units, std::size_t width, int decimals, bool bare = false, bool minus = false) {
    std::string digits = std::to_string(units < 0 ? -units : units);
    if (decimals > 0) {
        const auto d = static_cast<std::size_t>(decimals);
        if (digits.size() <= d) digits.insert(0, d + 1 - digits.size(), '0');
        digits.insert(digits.size() - d, ".");
        if (bare && digits[0] == '0') digits.erase(0, 1);
    }
    if (units < 0 || minus) digits.insert(0, "-");
    return digits.size() > width ? std::string(width, '*') : std::string(width - digits.size(), ' ') + digits;
}

// The vector way reads what the plain way reads, over each column's range: every text of the
// year, month, hour, magnitude and depth fields, every latitude and longitude within 100 and 200
// degrees and a spread of the rest, with asterisks, infinities, negative zeros, numbers without
// their leading zero and fields of blanks; and it takes exactly the lines it says it takes.
TEST(PageFields, TheCommonWayAgreesWithThePlainWayOverEachColumn) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the processor has no AVX2";
    const std::string usual = record(2010, 3, 4, 5, 6, 7.0, 34.0, -117.0, 10.0, 2.0);
    std::uint64_t lines = 0, taken = 0;
    // A text that can print in the line the vector way takes (not one of blanks, "-0", ".50") must
    // be taken.
    const auto check = [&](const std::string& line, bool printable = true) {
        ++lines;
        std::int64_t year = 0, month = 0, hour = 0, latitude = 0, longitude = 0, depth = 0, magnitude = 0;
        using page_fields::printed_plain;
        using page_fields::shown;
        const bool numbers = printed_plain(line.data(), column::year, year) == shown::number &&
                             printed_plain(line.data(), column::imonth, month) == shown::number &&
                             printed_plain(line.data(), column::ihour, hour) == shown::number &&
                             printed_plain(line.data(), column::latitude, latitude) == shown::number &&
                             printed_plain(line.data(), column::longitude, longitude) == shown::number &&
                             printed_plain(line.data(), column::depth, depth) == shown::number &&
                             printed_plain(line.data(), column::magnitude, magnitude) == shown::number;
        const bool common = numbers && year >= 1000 && line[0] != ' ' && month >= 1 && month <= 12 && hour >= 0 &&
                            hour <= 23 && std::abs(latitude) <= 900000 && longitude > -1800000 && longitude <= 1800000;
        page_fields::common_line c{};
        const bool read = page_fields::read_common(line.data(), c);
        ASSERT_TRUE(common || !read) << line;
        ASSERT_TRUE(read || !common || !printable) << line;
        if (!read) return;
        ++taken;
        const auto tenths = [](std::int64_t h) { return (h >= 0 ? h + 5 : h - 5) / 10; };
        std::int32_t where[4];
        std::memcpy(where, &c.where, sizeof where);
        ASSERT_EQ(latitude, where[0]) << line;
        ASSERT_EQ(longitude, where[1]) << line;
        ASSERT_EQ(longitude < 0 ? longitude + 3600000 : longitude, where[2]) << line;
        ASSERT_EQ(latitude, where[3]) << line;
        ASSERT_EQ(tenths(depth), c.depth_tenth) << line;
        ASSERT_EQ(tenths(magnitude), c.magnitude_tenth) << line;
        ASSERT_EQ(year * 12 + month - 1, c.months) << line;
        ASSERT_EQ(hour, c.hour) << line;
    };
    // Each column's texts in the usual line, and now and then in a line with asterisks elsewhere.
    const auto texts = [&](std::size_t c, std::int64_t from, std::int64_t to, std::int64_t step) {
        const std::size_t at = column_offsets[c], width = column_offsets[c + 1] - at;
        const int decimals = output_layout[c].kind == edit_kind::fixed ? output_layout[c].decimals : 0;
        std::string line = usual;
        for (std::int64_t v = from; v <= to; v += step) {
            line.replace(at, width, field_text(v, width, decimals));
            check(line);
            if (decimals > 0 && v > -(std::int64_t{1} << (4 * decimals)) && v < (std::int64_t{1} << (4 * decimals))) {
                line.replace(at, width, field_text(v, width, decimals, true));  // ".50", "-.50"
                check(line, false);
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
        for (const std::string& odd :
             {std::string("*"), std::string(" "), std::string("inf"), std::string("-inf"), std::string("NaN"),
              field_text(0, width, decimals, false, true), field_text(0, width, decimals, true, true)}) {
            if (odd.size() > width) continue;
            // A field of that one character, or the text right-justified.
            line.replace(at, width,
                         odd.size() == 1 ? std::string(width, odd[0]) : std::string(width - odd.size(), ' ') + odd);
            check(line, false);
        }
    };
    texts(column::year, -999, 9999, 1);
    for (const std::size_t c : {column::imonth, column::iday, column::ihour, column::iminute}) texts(c, -99, 999, 1);
    texts(column::second, -9999, 99999, 7);
    texts(column::magnitude, -9999, 99999, 1);
    texts(column::depth, -99999, 999999, 1);
    texts(column::latitude, -1000000, 1000000, 1);
    texts(column::latitude, -9999999, 99999999, 997);
    texts(column::longitude, -2000000, 2000000, 1);
    texts(column::longitude, -99999999, 999999999, 9973);
    // Several odd columns at once.
    std::mt19937_64 rng(17);
    for (int i = 0; i < 200000 && !::testing::Test::HasFatalFailure(); ++i) {
        std::string line = usual;
        for (std::size_t c = 0; c < line_items; ++c) {
            if (rng() % 3 != 0) continue;
            const std::size_t at = column_offsets[c], width = column_offsets[c + 1] - at;
            const int decimals = output_layout[c].kind == edit_kind::fixed ? output_layout[c].decimals : 0;
            const std::int64_t span = static_cast<std::int64_t>(std::pow(10.0, static_cast<double>(width)));
            line.replace(
                at, width,
                rng() % 10 == 0
                    ? std::string(width, '*')
                    : field_text(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(span)) - span / 10, width,
                                 decimals));
        }
        check(line, false);
    }
    EXPECT_GT(taken, lines / 2);
}

// The page's numbers are printf's "%.*f" without a "-0": exact ties round to even, as printf rounds
// the exact binary value, and so do values far from the charts' usual ranges.
TEST(PageNumbers, AsPrintfPrintsThem) {
    const auto printf_way = [](double v, int decimals) {
        char text[400];
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
        std::string s = text;
        if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
        return s;
    };
    std::mt19937_64 rng(5);
    for (int i = 0; i < 300000; ++i) {
        const int decimals = static_cast<int>(rng() % 5);
        double v = 0;
        switch (i % 4) {
        case 0:  // a chart coordinate or a count
            v = (static_cast<double>(rng() >> 11) * 0x1p-53 - 0.25) * 2000;
            break;
        case 1:  // an exact tie at the last decimal printed, or next to one
            v = (static_cast<double>(static_cast<std::int64_t>(rng() % 200001) - 100000) + 0.5) /
                std::pow(10.0, decimals);
            if (i % 8 == 1) v = std::nextafter(v, (rng() & 1) != 0 ? 1e300 : -1e300);
            break;
        case 2:  // binary fractions: ties that are exact
            v = static_cast<double>(static_cast<std::int64_t>(rng() % 4001) - 2000) / 8;
            break;
        default:  // any magnitude
            v = std::ldexp(static_cast<double>(rng() >> 11) * 0x1p-53, static_cast<int>(rng() % 200) - 100) *
                ((rng() & 1) != 0 ? 1 : -1);
        }
        ASSERT_EQ(printf_way(v, decimals), page_parts::number(v, decimals)) << v << " to " << decimals;
    }
    for (const double v : {0.0, -0.0, 0.125, -0.125, 0.375, 2.5, 3.5, -2.5, 1e15, 1e300, -1e300, 4.35, 0.005})
        for (int decimals = 0; decimals <= 4; ++decimals)
            EXPECT_EQ(printf_way(v, decimals), page_parts::number(v, decimals));
}

// Many points are drawn as cells of 5 units, shaded by the logarithm of their count, in order of
// column then row: as a map of the cells, with printf's numbers, would write them.
TEST(PageScatter, CellsAsAMapOfThemWritesThem) {
    const auto plain_way = [](const std::vector<page_parts::plot_point>& points) {
        std::map<std::pair<long, long>, std::uint64_t> cells;
        for (const page_parts::plot_point& p : points)
            ++cells[{std::lround(std::floor(p.x / 5)), std::lround(std::floor(p.y / 5))}];
        std::uint64_t most = 1;
        for (const auto& [at, n] : cells) most = std::max(most, n);
        std::string s = "<g class=\"dots\" fill=\"red\" data-points=\"" + std::to_string(points.size()) +
                        "\" data-shaded=\"cells\">";
        for (const auto& [at, n] : cells) {
            char text[200];
            std::snprintf(
                text, sizeof text, "<rect x=\"%.0f\" y=\"%.0f\" width=\"5\" height=\"5\" fill-opacity=\"%.2f\"/>",
                static_cast<double>(at.first) * 5, static_cast<double>(at.second) * 5,
                most > 1 ? 0.25 + 0.75 * std::log(static_cast<double>(n)) / std::log(static_cast<double>(most)) : 1.0);
            s += text;
        }
        return s + "</g>\n";
    };
    std::mt19937_64 rng(8);
    for (const std::size_t n : {1501, 5000}) {
        std::vector<page_parts::plot_point> points;
        for (std::size_t k = 0; k < n; ++k) {
            // Clustered and spread points, on both sides of zero and on cells' edges.
            const double x = k % 3 == 0 ? static_cast<double>(rng() % 40) * 5 - 100
                                        : static_cast<double>(rng() % 100000) / 100 - 100;
            const double y = k % 5 == 0 ? 12.5 : static_cast<double>(rng() % 50000) / 100 - 20;
            points.push_back({x, y});
        }
        EXPECT_EQ(plain_way(points), page_parts::scatter(points, "red", "dots"));
    }
    // Every point in one cell: fully shaded.
    const std::vector<page_parts::plot_point> same(2000, {-0.5, 3});
    EXPECT_EQ(plain_way(same), page_parts::scatter(same, "red", "dots"));
}

// ---- The page ----

// A page fed events one by one, as the check does, with the summary the check would give.
struct page_of {
    report_page page;
    check_summary summary;
    std::deque<std::string> records;  // each event's line stays where the page may read it
    explicit page_of(report_page::reading way = report_page::reading::fastest,
                     std::size_t hours_held = report_page::first_hours_held)
        : page(way, hours_held) {}
    void add(const std::string& line, bool changed = false, std::uint64_t lost = 0) {
        records.push_back(line);
        converted_event e{};
        e.output_line = e.first_line = e.last_line = records.size();
        e.record = records.back().c_str();
        e.changed = changed;
        e.lost = lost;
        page.event(e);
        ++summary.lines;
        ++summary.converted;
        summary.changed += changed ? 1 : 0;
    }
    void add_event(double latitude, double longitude, double depth = 10, double magnitude = 2, int year = 2010,
                   int month = 3, int day = 4, int hour = 5) {
        add(record(year, month, day, hour, 6, 7.0, latitude, longitude, depth, magnitude));
    }
    std::string html() const { return page.html("catalogue.txt", summary); }
};

// The chart of `id` in a page: its element to its end.
std::string chart(const std::string& page, const std::string& id) {
    const std::size_t at = page.find("<svg class=\"chart\" id=\"" + id + "\"");
    if (at == std::string::npos) return "";
    return page.substr(at, page.find("</svg>", at) - at);
}

// The numbers of `attribute` in `text`, in order.
std::vector<double> values(const std::string& text, const std::string& attribute) {
    std::vector<double> out;
    const std::regex re(" " + attribute + "=\"(-?[0-9.]+)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        out.push_back(std::stod((*it)[1].str()));
    }
    return out;
}

// The labels of an axis (class "xt" or "yt"): where and what.
struct axis_label {
    double x;
    std::string text;
};
std::vector<axis_label> labels(const std::string& svg, const std::string& axis) {
    std::vector<axis_label> out;
    const std::regex re("<text class=\"(alt )?" + axis +
                        "\" x=\"(-?[0-9.]+)\" y=\"[-0-9.]+\" text-anchor=\"[a-z]+\">([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it) {
        out.push_back({std::stod((*it)[2].str()), (*it)[3].str()});
    }
    return out;
}

// The magnitude axis is a true logarithmic one: a bin of 1 reaches the 1 line, one of 9 stays
// under the 10 line, 10 and 1000 reach theirs; a bin of 1 still stands above the axis.
TEST(ReportPage, MagnitudeCountsOnATrueLogAxis) {
    page_of p;
    for (const auto& [magnitude, n] : {std::pair{1.0, 1}, {2.0, 9}, {3.0, 10}, {4.0, 1000}}) {
        for (int i = 0; i < n; ++i) p.add_event(34, -117, 10, magnitude);
    }
    const std::string svg = chart(p.html(), "magnitude");
    const auto tick = [&](const char* value) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(svg, m,
                                      std::regex(std::string("class=\"grid tick\" data-value=\"") + value +
                                                 "\" x1=\"[0-9.]+\" y1=\"([0-9.]+)\"")))
            << value;
        return std::stod(m[1].str());
    };
    const auto top = [&](int count) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(svg, m,
                                      std::regex("class=\"bin\" data-count=\"" + std::to_string(count) +
                                                 "\" data-magnitude=\"[0-9.]+\" x=\"[0-9.]+\" y=\"([0-9.]+)\"")))
            << count;
        return std::stod(m[1].str());
    };
    const double axis = 340;  // the plot's bottom
    EXPECT_NEAR(tick("1"), top(1), 0.011);
    EXPECT_LT(top(1), axis - 10);
    EXPECT_GT(top(9), tick("10"));
    EXPECT_LT(top(9), tick("1"));
    EXPECT_NEAR(tick("10"), top(10), 0.011);
    EXPECT_NEAR(tick("1000"), top(1000), 0.011);
    EXPECT_EQ(1020, values(svg, "data-events").at(0));
}

// Map axes are labelled whatever the events' shape, and it zooms down to a few hundred metres.
TEST(ReportPage, MapLabelsBothAxesAndZoomsIn) {
    {
        page_of p;
        p.add_event(5, -116.5);
        p.add_event(35, -116.0);
        const std::string svg = chart(p.html(), "map");
        EXPECT_GE(labels(svg, "xt").size(), 3U);
        EXPECT_GE(labels(svg, "yt").size(), 3U);
    }
    {
        page_of p;
        p.add_event(34.0001, -117.0002);
        p.add_event(34.0012, -117.0010);
        const std::string svg = chart(p.html(), "map");
        EXPECT_GE(labels(svg, "xt").size(), 3U);
        EXPECT_GE(labels(svg, "yt").size(), 3U);
        ASSERT_FALSE(values(svg, "data-km").empty());
        EXPECT_LE(values(svg, "data-km").at(0), 0.2);
    }
}

// Events that cannot be placed are counted and listed by line; longitudes past 180 degrees are
// drawn at their equal, and a map across the dateline stays narrow.
TEST(ReportPage, EventsOffTheMapAndTheDateline) {
    page_of p;
    p.add_event(34, -117);
    p.add_event(95, -117);  // line 2
    p.add_event(34, 500);   // 140 degrees east
    std::string asterisks = record(2010, 3, 4, 5, 6, 7, 0, -117, 10, 2);
    asterisks.replace(column_offsets[column::latitude], 9, "*********");
    p.add(asterisks);  // line 4
    const std::string page = p.html();
    const std::string svg = chart(page, "map");
    EXPECT_EQ(2, values(svg, "data-off-map").at(0));
    EXPECT_EQ(2, values(svg, "data-placed").at(0));
    EXPECT_NE(std::string::npos,
              page.find("2 events are not on the map: line 2 (latitude beyond 90 degrees); line 4 (latitude prints "
                        "as asterisks)."));
    EXPECT_NE(std::string::npos, page.find("1 longitude beyond &plusmn;180&deg; drawn at its equal"));

    page_of fiji;
    for (const double lon : {178.5, 179.9, -179.8, -178.2}) fiji.add_event(-17, lon);
    const std::string map = chart(fiji.html(), "map");
    const std::vector<axis_label> x = labels(map, "xt");
    ASSERT_GE(x.size(), 3U);
    for (const axis_label& l : x) {
        const double lon = std::stod(l.text);
        EXPECT_GT(std::fabs(lon), 170) << l.text;  // no label near 0: the map spans a few degrees
    }
    EXPECT_NE(std::string::npos, fiji.html().find("across the dateline"));
}

// Time axes from hours to millennia: labels that stand apart and within the chart, and outliers
// told beside the chart rather than squeezing it.
TEST(ReportPage, TimeAxisFromHoursToMillennia) {
    const struct {
        const char* name;
        std::vector<std::array<int, 4>> events;  // year, month, day, hour
        std::uint64_t outside;
        const char* first_label_has;
    } cases[] = {
        {"one day", {{2010, 3, 4, 1}, {2010, 3, 4, 9}, {2010, 3, 4, 20}}, 0, ":00"},
        {"one month", {{2010, 3, 1, 0}, {2010, 3, 12, 5}, {2010, 3, 28, 23}}, 0, "2010-03"},
        {"decades", {{1971, 1, 1, 0}, {1990, 6, 1, 0}, {2024, 12, 1, 0}}, 0, "19"},
        {"years 1 to 9999", {{1, 1, 1, 0}, {2500, 1, 1, 0}, {5000, 1, 1, 0}, {9999, 12, 31, 23}}, 0, "0"},
        {"a year 33 among events of 2009 and 2010", {}, 1, "20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_of p;
        for (const auto& [year, month, day, hour] : c.events) p.add_event(34, -117, 10, 2, year, month, day, hour);
        if (c.events.empty()) {
            for (int i = 0; i < 100; ++i) p.add_event(34, -117, 10, 2, 2009 + i / 60, 1 + i % 12, 1 + i % 28, i % 24);
            p.add_event(34, -117, 10, 2, 33, 5, 1, 0);
        }
        const std::string svg = chart(p.html(), "time");
        EXPECT_EQ(c.outside, values(svg, "data-outside").at(0));
        const std::vector<axis_label> x = labels(svg, "xt");
        ASSERT_GE(x.size(), 2U);
        EXPECT_LE(x.size(), 20U);
        EXPECT_NE(std::string::npos, x.front().text.find(c.first_label_has)) << x.front().text;
        // 13-unit text, at most 7.2 units a character: each label within the chart, none over the next.
        for (std::size_t k = 0; k < x.size(); ++k) {
            const double half = static_cast<double>(x[k].text.size()) * 3.6;
            EXPECT_GE(x[k].x - half, 0) << x[k].text;
            EXPECT_LE(x[k].x + half, 840) << x[k].text;
            if (k > 0) {
                EXPECT_GE(x[k].x - x[k - 1].x, half + static_cast<double>(x[k - 1].text.size()) * 3.6) << x[k].text;
            }
        }
        EXPECT_GE(labels(svg, "yt").size(), 6U);  // counts per bin, their cumulative number, magnitudes
    }
}

// What the page tells in words: codes ignored, findings beyond those quoted, infinities apart from
// asterisks, no "-0" on an axis.
TEST(ReportPage, TellsWhatItLeavesOut) {
    page_of p;
    for (int i = 0; i < 60; ++i) p.add_event(-0.4 + i * 0.01, -0.3 + i * 0.01, 0.5, -0.5 + i * 0.01);
    std::string infinite = record(2010, 3, 4, 5, 6, 7, 0, 0, 10, 2);
    infinite.replace(column_offsets[column::magnitude], 6, "   inf");
    p.add(infinite);
    std::array<bool, finding_codes> ignored{};
    ignored[static_cast<std::size_t>(finding_code::trailing_text)] = true;
    p.page.set_ignored(ignored);
    p.summary.ignored = 2;
    for (int i = 0; i < 5; ++i) {
        finding f{finding_kind::warning, static_cast<std::uint64_t>(i + 1), 1, finding_code::asterisks,
                  "asterisks",           "magnitude does not fit"};
        p.page.finding(f);
    }
    p.summary.codes[static_cast<std::size_t>(finding_code::asterisks)] = 5;
    const std::string page = p.html();
    EXPECT_NE(std::string::npos,
              page.find("Codes ignored (<code>--ignore</code>): <code>trailing-text</code>. 2 findings"));
    EXPECT_NE(std::string::npos, page.find("2 more; <code>catconv-check --all catalogue.txt</code> lists them."));
    EXPECT_NE(std::string::npos, page.find("1 magnitude prints as inf, counted apart."));
    EXPECT_EQ(std::string::npos, page.find("as asterisks, counted apart"));
    EXPECT_EQ(1, values(chart(page, "magnitude"), "data-infinite").at(0));
    EXPECT_FALSE(std::regex_search(page, std::regex(">-0(\\.0+)?<"))) << "a label reads -0";
    // Numbers that round to zero print without a sign, wherever they come from.
    EXPECT_EQ("0", page_parts::number(-0.0));
    EXPECT_EQ("0.0", page_parts::number(-0.04, 1));
    EXPECT_EQ("-0.1", page_parts::number(-0.06, 1));
}

// Depths that stand out (fixed ones) are named; a smooth distribution names none. The hour-of-day
// chart counts every event by the hour it prints.
TEST(ReportPage, FixedDepthsAndHoursOfDay) {
    for (const bool spike : {false, true}) {
        SCOPED_TRACE(spike);
        page_of p;
        std::mt19937_64 rng(9);
        for (int i = 0; i < 2000; ++i)
            p.add_event(34, -117, static_cast<double>(rng() % 3000) / 100, 2, 2010, 3, 4, static_cast<int>(rng() % 24));
        for (int i = 0; spike && i < 300; ++i) p.add_event(34, -117, 10, 2, 2010, 3, 4, 12);
        const std::string page = p.html();
        EXPECT_EQ(spike ? 1 : 0, values(chart(page, "depth"), "data-fixed").at(0));
        EXPECT_EQ(spike, page.find("Depths that stand out (fixed by a locator or an analyst?): 10.0 km, 3") !=
                             std::string::npos);
        const std::string hours = chart(page, "hours");
        const std::vector<double> counts = values(hours, "data-count");
        ASSERT_EQ(24U, counts.size());
        double all = 0;
        for (const double n : counts) all += n;
        EXPECT_EQ(spike ? 2300 : 2000, all);
    }
}

// The vector way draws the page the plain way draws, event for event: usual lines and lines it
// leaves to the plain way (asterisks, inf, years before 1000, months and hours out of range,
// events off the map or past 180 degrees), changed events and events that lose others, over
// a few months (whose hours are kept) and over centuries, past the even sample's first 5,000.
TEST(ReportPage, TheVectorWayDrawsWhatThePlainWayDraws) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the processor has no AVX2";
    for (const int years : {0, 300}) {
        SCOPED_TRACE(years);
        page_of fast, plain(report_page::reading::plain);
        std::mt19937_64 rng(23);
        const auto between = [&](std::int64_t lo, std::int64_t hi) {
            return lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
        };
        for (int i = 0; i < 30000; ++i) {
            // Each column's value in units of its last decimal, as the editors print it.
            const bool odd = rng() % 8 == 0;
            const std::int64_t units[line_items] = {
                2000 + between(-years / 2, years / 2),
                between(1, years == 0 ? 3 : 12),
                between(1, 28),
                between(0, 23),
                between(0, 59),
                between(0, 6000),
                odd ? between(-1200000, 1200000) : between(300000, 400000),
                odd ? between(-4000000, 4000000) : between(-1200000, -1100000),
                odd ? between(-110000, 1100000) : between(0, 5000),
                odd ? between(-12000, 120000) : between(-100, 600),
            };
            std::string line;
            for (std::size_t c = 0; c < line_items; ++c) {
                const int decimals = output_layout[c].kind == edit_kind::fixed ? output_layout[c].decimals : 0;
                line += field_text(units[c], column_offsets[c + 1] - column_offsets[c], decimals);
            }
            line += '\n';
            if (odd) {
                const std::size_t c = rng() % line_items;
                const std::size_t at = column_offsets[c], width = column_offsets[c + 1] - at;
                switch (rng() % 4) {
                case 0: line.replace(at, width, std::string(width, '*')); break;
                case 1:
                    if (c >= column::second) line.replace(at, width, std::string(width - 3, ' ') + "inf");
                    break;
                case 2: line.replace(at, width, field_text(-between(0, 99), width, 0)); break;
                default: line.replace(at, width, field_text(between(0, 999), width, 0));
                }
            }
            const bool changed = rng() % 50 == 0;
            const std::uint64_t lost = rng() % 200 == 0 ? 1 + rng() % 3 : 0;
            fast.add(line, changed, lost);
            plain.add(line, changed, lost);
        }
        const std::string page = fast.html();
        EXPECT_EQ(plain.html(), page);
        EXPECT_NE(std::string::npos, page.find("not on the map"));
        EXPECT_EQ(plain.page.magnitude_estimates().b_value.b, fast.page.magnitude_estimates().b_value.b);
    }
}

// Each section whole where it goes: its heading, its chart and its table between its own tags,
// none within another, in the page's order; for a sample drawn as dots and as shaded cells.
TEST(ReportPage, SectionsStandWholeInTheirOrder) {
    for (const int events : {3, 7000}) {
        SCOPED_TRACE(events);
        page_of p;
        std::mt19937_64 rng(31);
        for (int i = 0; i < events; ++i) {
            p.add_event(-30 + static_cast<double>(rng() % 6000) / 100, 100 + static_cast<double>(rng() % 8000) / 100,
                        static_cast<double>(rng() % 7000) / 100, 1 + static_cast<double>(rng() % 50) / 10,
                        1990 + static_cast<int>(rng() % 30), 1 + static_cast<int>(rng() % 12));
        }
        const std::string page = p.html();
        std::size_t after = page.find("</style>");
        for (const char* id : {"map", "depth", "section", "time", "magnitude", "hours"}) {
            SCOPED_TRACE(id);
            const std::size_t start = page.find("<section id=\"s-" + std::string(id) + "\">");
            ASSERT_NE(std::string::npos, start);
            const std::size_t end = page.find("</section>\n", start);
            EXPECT_LT(after, start);
            EXPECT_EQ(std::string::npos, page.substr(after, start - after).find("<section"));
            const std::string section = page.substr(start, end - start);
            EXPECT_EQ(std::string::npos, section.find("<section", 1));
            const std::size_t heading = section.find("<h2>"),
                              svg = section.find("<svg class=\"chart\" id=\"" + std::string(id) + "\"");
            EXPECT_LT(heading, svg);
            EXPECT_LT(svg, section.find("</svg>"));
            EXPECT_LT(section.find("</svg>"), section.find("class=\"numbers\""));
            after = end;
        }
    }
}

// The first events' hours of a month, held in a list before the blocks of hours are made, draw
// what blocks made at the first month draw: catalogues ending before the list is full, at it and
// after it, in two months (an axis of hours) and over more months than have blocks.
TEST(ReportPage, HoursHeldBeforeTheirBlocksDrawWhatBlocksDraw) {
    constexpr std::size_t held = report_page::first_hours_held;
    const struct {
        const char* name;
        std::size_t events;
        int months;
    } cases[] = {
        {"one event", 1, 2},           {"the list less one", held - 1, 2}, {"the list full", held, 2},
        {"one more", held + 1, 2},     {"three lists", 3 * held, 2},       {"300 months", 3 * held, 300},
        {"250 months", 2 * held, 250},
    };
    for (const auto way : {report_page::reading::fastest, report_page::reading::plain}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            page_of listed(way), at_once(way, 0);
            std::mt19937_64 rng(29);
            for (std::size_t i = 0; i < c.events; ++i) {
                const int month = static_cast<int>(rng() % static_cast<std::uint64_t>(c.months));
                const std::string line = record(2000 + month / 12, 1 + month % 12, 1 + static_cast<int>(rng() % 28),
                                                static_cast<int>(rng() % 24), 6, 7.0, 34, -117, 10, 2);
                const bool changed = rng() % 7 == 0;
                const std::uint64_t lost = rng() % 11 == 0 ? 1 + rng() % 3 : 0;
                listed.add(line, changed, lost);
                at_once.add(line, changed, lost);
            }
            const std::string page = listed.html();
            EXPECT_EQ(at_once.html(), page);
            if (c.months == 2 && c.events > 100) {
                EXPECT_NE(std::string::npos, page.find("Events in time</h2>\n<p>Per 6 hours"));
            }
        }
    }
}

// The even sample is of the events as printed: the first 5,000 every one, later ones in place of
// earlier ones; the depth section draws it and tells its shallowest and deepest depths.
TEST(ReportPage, TheEvenSampleIsOfTheEventsAsPrinted) {
    for (const auto way : {report_page::reading::fastest, report_page::reading::plain}) {
        SCOPED_TRACE(way == report_page::reading::plain ? "plain" : "fastest");
        page_of few(way);
        for (int i = 0; i < 2000; ++i) few.add_event(34, -117 + i * 0.0005, 0.5 + i % 100, 2);
        const std::string page = few.html();
        EXPECT_EQ(2000, values(chart(page, "section"), "data-points").at(0));
        EXPECT_NE(std::string::npos, page.find("<td class=\"n\">0.50</td><td class=\"n\">99.50</td>"));
        // Past the first 5,000: events at 1 km, then as many at 2 km; the sample holds both.
        page_of many(way);
        for (int i = 0; i < 40000; ++i) many.add_event(34, -117 + i % 1000 * 0.001, i < 20000 ? 1 : 2, 2);
        const std::string later = many.html();
        EXPECT_EQ(5000, values(chart(later, "section"), "data-points").at(0));
        EXPECT_NE(std::string::npos, later.find("<td class=\"n\">1.00</td><td class=\"n\">2.00</td>"));
    }
}

// Counts of a month, an hour of a month and a depth past 2^16 events: drawn whole, the month not
// taken for one without events nor for a new one when its count carries.
TEST(ReportPage, CountsCarryPastSixteenBits) {
    for (const auto way : {report_page::reading::fastest, report_page::reading::plain}) {
        SCOPED_TRACE(way == report_page::reading::plain ? "plain" : "fastest");
        page_of p(way);
        // March's count wraps to 0 at its 2^16th event; an event an hour later, in April.
        const std::string march = record(2010, 3, 31, 23, 6, 7, 34, -117, 10, 2);
        for (int i = 0; i < 65536; ++i) p.add(march);
        p.add_event(34, -117, 20, 3, 2010, 4, 1, 0);
        const auto times = [&] {
            const std::string svg = chart(p.html(), "time");
            return values(svg.substr(svg.find('>')), "data-converted");
        };
        const std::vector<double> bins = times();
        ASSERT_EQ(2U, bins.size());  // by the hour: March 31 at 23, April 1 at 0
        EXPECT_EQ(65536, bins[0]);
        EXPECT_EQ(1, bins[1]);
        for (int i = 0; i < 3; ++i) p.add(march);
        EXPECT_EQ(std::vector<double>({65539, 1}), times());
        const std::string page = p.html();
        const std::vector<double> depths = values(chart(page, "depth"), "data-count");
        ASSERT_FALSE(depths.empty());
        EXPECT_EQ(65539, depths.front());
        EXPECT_NE(std::string::npos, page.find("10.0 km, 65,539 events"));
        EXPECT_NE(std::string::npos, page.find("The completeness magnitude Mc = 2.2"));
    }
}

// However hostile the catalogue (every year an I4 prints, every month, magnitudes and depths over
// their whole fields), the page stays under 5 MiB: its bins and marks are bounded.
TEST(ReportPage, PageSizeIsBoundedWhateverTheInput) {
    page_of p;
    std::mt19937_64 rng(11);
    int k = 0;
    for (int year = -999; year <= 9999; ++year) {
        for (int month = 1; month <= 12; ++month, ++k) {
            const double magnitude = -99.9 + static_cast<double>(k % 11000) / 10;
            const double depth = -999.9 + static_cast<double>((k * 7) % 110000) / 10;
            p.add(record(year, month, 1 + k % 28, k % 24, k % 60, 1, static_cast<double>(rng() % 1800000) / 1e4 - 90,
                         static_cast<double>(rng() % 3600000) / 1e4 - 180, depth, magnitude),
                  k % 3 == 0);
        }
    }
    const std::string page = p.html();
    EXPECT_LE(page.size(), 5U << 20);
    EXPECT_NE(std::string::npos, page.find("</html>"));
}

}  // namespace
}  // namespace catconv::test
