// The decimal-domain line editor against the exact path: every value text of each column's
// domain, and whole lines at the domain's borders.
#include "decimal_line.hpp"
#include "decimal.hpp"
#include "field_edit.hpp"
#include "line_edit.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace catconv {

using test::read_path;
namespace {

// Optimised builds check every text; debug and sanitizer builds a sample, every 97th.
#if defined(NDEBUG)
constexpr std::uint64_t stride = 1;
#else
constexpr std::uint64_t stride = 97;
#endif

struct column_case {
    const char* name;
    column_rule rule;
    edit_descriptor field;
    int max_int_len;   // whole digits the path may take (texts up to one more are tried)
    int max_frac_len;  // fraction digits the path may take (texts up to one more are tried)
};

// The exact path for one value text: the nearest float of the nearest double, then the editor.
void exact_field(bool negative, std::uint64_t w, int frac_len, column_rule rule, edit_descriptor field, char* out) {
    const float f = decimal_to_float(negative, w, -frac_len);
    switch (rule) {
    case column_rule::f_edited: edit_fixed(out, f, field.width, field.decimals); break;
    case column_rule::truncated: edit_integer(out, truncate_to_int(f), field.width); break;
    case column_rule::rounded: edit_integer(out, round_to_int(f), field.width); break;
    }
}

// Every text [-]whole[.fraction] with up to max_int_len whole digits (no leading zero but for a
// lone 0, and none at all) and up to max_frac_len fraction digits ("5." included), both signs.
// Where the path takes a text, it must give the exact path's field.
void check_column_domain(const column_case& c) {
    {
        std::uint64_t tried = 0;
        std::uint64_t taken_count = 0;
        std::uint64_t missed = 0;
        std::uint64_t n = 0;
        char text[32];
        char fast[32];
        char exact[32];
        // The whole domain, then a band beyond each bound: one more whole digit with at most one
        // decimal, one more decimal with at most one whole digit.
        for (int int_len = 0; int_len <= c.max_int_len + 1; ++int_len) {
            std::uint64_t from = 0;
            std::uint64_t to = 1;
            for (int k = 0; k < int_len; ++k) to *= 10;
            if (int_len > 1) from = to / 10;
            if (int_len == 0) to = 1;  // no whole digits
            for (std::uint64_t whole = from; whole < to; ++whole) {
                for (int frac_len = -1; frac_len <= c.max_frac_len + 1; ++frac_len) {  // -1: no point
                    if (int_len == 0 && frac_len <= 0) continue;                       // "" and "." are no values
                    if (int_len > c.max_int_len && frac_len > 1) continue;
                    if (frac_len > c.max_frac_len && int_len > 1) continue;
                    std::uint64_t frac_end = 1;
                    for (int k = 0; k < frac_len; ++k) frac_end *= 10;
                    for (std::uint64_t frac = 0; frac < frac_end; ++frac) {
                        for (int negative = 0; negative < 2; ++negative) {
                            if (++n % stride != 0) continue;
                            int len = 0;
                            if (int_len > 0)
                                len = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(whole));
                            const int point = len;
                            if (frac_len >= 0) {
                                text[len++] = '.';
                                if (frac_len > 0) {
                                    len += std::snprintf(text + len, sizeof text - static_cast<std::size_t>(len),
                                                         "%0*llu", frac_len, static_cast<unsigned long long>(frac));
                                }
                            }
                            std::memset(text + len, '7', sizeof text - static_cast<std::size_t>(len));
                            ++tried;
                            const int fl = frac_len < 0 ? 0 : frac_len;
                            std::uint64_t w = whole;
                            for (int k = 0; k < fl; ++k) w *= 10;
                            exact_field(negative != 0, w + frac, fl, c.rule, c.field, exact);
                            const bool taken =
                                edit_decimal_column(text, len, point, negative != 0, c.rule, c.field, fast);
                            if (!taken) {
                                // Outside the proven domain, or a field the exact path alone writes.
                                const bool fits = exact[0] != '*';
                                const bool zero = whole == 0 && (c.rule != column_rule::f_edited || frac == 0);
                                const bool integer = c.rule != column_rule::rounded || frac == 0;
                                const bool year_edge = c.rule == column_rule::truncated && fl >= 3 &&
                                                       text[point + 1] == '9' && text[point + 2] == '9' &&
                                                       text[point + 3] == '9';
                                if (int_len <= c.max_int_len && fl <= c.max_frac_len && fits && !(negative && zero) &&
                                    integer && !year_edge) {
                                    ++missed;
                                }
                                continue;
                            }
                            ++taken_count;
                            if (std::memcmp(fast, exact, static_cast<std::size_t>(c.field.width)) != 0) {
                                FAIL() << (negative ? "-" : "") << std::string(text, static_cast<std::size_t>(len))
                                       << ": fast \"" << std::string(fast, static_cast<std::size_t>(c.field.width))
                                       << "\", exact \"" << std::string(exact, static_cast<std::size_t>(c.field.width))
                                       << "\"";
                            }
                        }
                    }
                }
            }
        }
        // The path takes every text of its domain whose field the exact path can show.
        EXPECT_EQ(0U, missed) << "of " << tried << " texts tried, " << taken_count << " taken";
        EXPECT_GT(taken_count, 0U);
    }
}

// One test a distinct edit of the line (second and magnitude share F6.2; month, day, hour and
// minute share the rounded I3), so that they run side by side.
#define DOMAIN_TEST(name, rule, column, whole, decimals)                                         \
    TEST(DecimalLine, name) {                                                                    \
        if (!decimal_lines_supported()) GTEST_SKIP() << "the processor has no SSSE3";            \
        check_column_domain({#name, column_rule::rule, output_layout[column], whole, decimals}); \
    }
DOMAIN_TEST(YearAgreesOverItsDomain, truncated, 0, 4, 3)
DOMAIN_TEST(MonthDayHourMinuteAgreeOverTheirDomain, rounded, 1, 3, 2)
DOMAIN_TEST(SecondAndMagnitudeAgreeOverTheirDomain, f_edited, 5, 5, 2)
DOMAIN_TEST(LatitudeAgreesOverItsDomain, f_edited, 6, 3, 4)
DOMAIN_TEST(LongitudeAgreesOverItsDomain, f_edited, 7, 3, 4)
DOMAIN_TEST(DepthAgreesOverItsDomain, f_edited, 8, 5, 2)

// Leading zeros of the whole part are skipped; the texts the path must leave to the exact one.
TEST(DecimalLine, LeadingZerosAndTheTextsItLeaves) {
    if (!decimal_lines_supported()) GTEST_SKIP() << "the processor has no SSSE3";
    const struct {
        const char* text;
        bool negative;
        column_rule rule;
        edit_descriptor field;
        const char* field_text;  // nullptr: left to the exact path
    } cases[] = {
        {"007.5", false, column_rule::f_edited, output_layout[5], "  7.50"},
        {"00.25", true, column_rule::f_edited, output_layout[6], "  -0.2500"},
        {"07", false, column_rule::rounded, output_layout[1], "  7"},
        {"0.00", true, column_rule::f_edited, output_layout[5], nullptr},  // -0.00: no sign
        {"0", true, column_rule::rounded, output_layout[1], nullptr},
        {"0.5", true, column_rule::truncated, output_layout[0], nullptr},  // -0.5 cuts to 0
        {"2009.9995", false, column_rule::truncated, output_layout[0], nullptr},
        {"2009.99", false, column_rule::truncated, output_layout[0], "2009"},
        {"7.5", false, column_rule::rounded, output_layout[1], nullptr},  // not an integer
        {"7.00", false, column_rule::rounded, output_layout[1], "  7"},
        {"1024.0003", false, column_rule::f_edited, output_layout[6], nullptr},  // 4 whole digits: beyond 2^10
        {"1.23456", false, column_rule::f_edited, output_layout[6], nullptr},    // more decimals than the field
        {"999.995", false, column_rule::f_edited, output_layout[5], nullptr},    // too wide: asterisks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char text[32];
        std::memset(text, '7', sizeof text);
        const int len = static_cast<int>(std::strlen(c.text));
        std::memcpy(text, c.text, static_cast<std::size_t>(len));
        const char* dot = std::strchr(c.text, '.');
        const int point = dot == nullptr ? len : static_cast<int>(dot - c.text);
        char out[32];
        const bool taken = edit_decimal_column(text, len, point, c.negative, c.rule, c.field, out);
        if (c.field_text == nullptr) {
            EXPECT_FALSE(taken);
        } else {
            ASSERT_TRUE(taken);
            EXPECT_EQ(c.field_text, std::string(out, static_cast<std::size_t>(c.field.width)));
        }
    }
}

// Whole lines whose values sit at the domain's borders, converted with and without the path:
// the same output.
TEST(DecimalLine, LinesAtTheBordersGiveTheExactOutput) {
    static const char* const pieces[] = {"0",        "-0",      "-0.00",   "0.0000", "1023.9999", "1024.0003",
                                         "999.99",   "-999.99", "99999.9", "131071", "131072",    "-99.995",
                                         "2009.999", "-0.5",    "-1.5",    "007",    "00.5",      ".5",
                                         "5.",       "-.5",     "9999999", "59.995", "12.345",    "1.0000001"};
    std::mt19937_64 rng(2026);
    std::string input;
    for (int n = 0; n < 20000; ++n) {
        for (int v = 0; v < record_values; ++v) {
            input += rng() % 3 == 0
                         ? std::string(pieces[rng() % std::size(pieces)])
                         : std::to_string(static_cast<int>(rng() % 2000) - 1000) + "." + std::to_string(rng() % 10000);
            input += v == record_values - 1 ? "\n" : (rng() % 4 == 0 ? "," : " ");
        }
    }
    const std::string exact = test::convert_in_memory(input, {0, read_path::general_only});
    EXPECT_TRUE(exact == test::convert_in_memory(input)) << "the decimal path changed the output";
    EXPECT_TRUE(exact == test::convert_in_memory(input, {0, read_path::any, 0, false}));
    EXPECT_TRUE(exact == test::convert_in_memory(input, {7, read_path::any}));
}

// Many lines of a few shapes, whose digits are drawn so that every check that depends on digit
// values comes up: leading zeros, negative values of zeros only, year fractions of nines, month
// texts with non-zero decimals (each in lines that pass every other check, since a plan holds
// for a line or not at all). A shape seen before is edited from its cached plan; the output
// must stay the exact one.
TEST(DecimalLine, LinesOfOneShapeWithEveryDigitCheck) {
    // d: a digit; z: a digit, '0' more often than not; n: a digit, '9' more often than not.
    const char* const shapes[] = {
        "-zd.dddd zd.dddd dddd.nnnddd z z d.d zdd.dd z z zd.dd\n",
        "zd.dddd -zd.dddd dddd.nnnd zd.zz z.z d.d -zz.zz zd zd zd.dd\n",
        "-z.zz -z.zzzz dddd d d z.z -z.zz d d -z.z\n",
        "-z.zzzz -z.zzzz -d.dddd zd.zz z -z.zz -zz.zz d.z zd -z.zz\n",
        "zzd.dddd,-zz.zzzz,dddd.nnn,zd,zd,d.d,dd.dd,zd,zd,zd.dd\r\n",
        "d d d d d d d d d d\n",
        "-ddd.dddd -dd.dddd dddd.n dd dd d.d ddd.dd dd dd dd.dd\n",
    };
    std::mt19937_64 rng(5);
    std::string input;
    for (int n = 0; n < 60000; ++n) {
        for (const char* p = shapes[rng() % std::size(shapes)]; *p != '\0'; ++p) {
            const unsigned r = static_cast<unsigned>(rng() % 10);
            switch (*p) {
            case 'd': input += static_cast<char>('0' + r); break;
            case 'z': input += r < 6 ? '0' : static_cast<char>('0' + r); break;
            case 'n': input += r < 8 ? '9' : static_cast<char>('0' + r); break;
            default: input += *p;
            }
        }
    }
    const std::string exact = test::convert_in_memory(input, {0, read_path::general_only});
    EXPECT_TRUE(exact == test::convert_in_memory(input)) << "the decimal path changed the output";
    EXPECT_TRUE(exact == test::convert_in_memory(input, {13, read_path::any}));
}

// The ways a test can take on this processor, the permutations first, so that a line's plan is
// made by one of them.
std::vector<line_way> supported_ways() {
    std::vector<line_way> ways;
    for (const line_way way : {line_way::avx2, line_way::ssse3, line_way::columns}) {
        if (line_way_supported(way)) ways.push_back(way);
    }
    return ways;
}

const char* way_name(line_way way) {
    switch (way) {
    case line_way::chosen: return "chosen";
    case line_way::columns: return "columns";
    case line_way::ssse3: return "ssse3";
    case line_way::avx2: return "avx2";
    }
    return "?";
}

// One random plain value: 0 to 7 whole digits and, with a point, 0 to 7 decimals (never a lone
// point), a sign or none, digits that are often '0' (leading zeros, negative zeros) or '9'. Most
// stay within `whole` and `decimals` digits, a column's domain, and have decimals of zeros only
// when `zero_decimals`.
std::string random_plain_value(std::mt19937_64& rng, int whole_at_most, int decimals_at_most, bool zero_decimals) {
    std::string v;
    const unsigned sign = static_cast<unsigned>(rng() % 4);
    if (sign == 1) v += '-';
    if (sign == 2) v += '+';
    const auto digit = [&] {
        const unsigned r = static_cast<unsigned>(rng() % 16);
        return r < 4 ? '0' : r < 7 ? '9' : static_cast<char>('0' + rng() % 10);
    };
    const bool anywhere = rng() % 16 == 0;
    const int whole = static_cast<int>(rng() % static_cast<unsigned>(anywhere ? 8 : whole_at_most + 1));
    const bool point = whole == 0 || rng() % 3 != 0;
    const int decimals =
        point ? static_cast<int>(rng() % static_cast<unsigned>(anywhere ? 8 : decimals_at_most + 1)) : 0;
    for (int k = 0; k < whole; ++k) v += digit();
    if (point) v += '.';
    for (int k = 0; k < decimals; ++k) v += zero_decimals && !anywhere ? '0' : digit();
    if (whole == 0 && decimals == 0) v += '5';  // ".": no value
    return v;
}

// The domain of each value's column (read order): whole digits and decimals at most, and whether
// its decimals must be zeros (a rounded integer).
struct value_domain {
    int whole;
    int decimals;
    bool zeros;
};
constexpr value_domain value_domains[record_values] = {
    {3, 4, false}, {3, 4, false}, {4, 7, false}, {3, 3, true}, {3, 3, true},
    {3, 2, false}, {4, 2, false}, {3, 3, true},  {3, 3, true}, {3, 2, false},
};

// Lines of every shape class the plan meets: every column length on either side of the point,
// signs, leading zeros and negative zeros, blanks, tabs and commas between values, blanks and a
// carriage return before the line feed, every length from the shortest up to 64 bytes with the
// line feed. Each shape's first line makes its plan; more lines of the shape, with other digits,
// pass or fail its checks on digits. Every way (each permutation this processor has, and a
// column at a time) must take the same lines as the others and give the exact editors' bytes,
// writing nothing past the record's slack.
TEST(DecimalLine, EveryWayGivesTheExactLineForEveryShape) {
    if (!decimal_lines_supported()) GTEST_SKIP() << "the processor has no SSSE3";
    const std::vector<line_way> ways = supported_ways();
    std::mt19937_64 rng(64);
    std::vector<std::string> lines;
    while (lines.size() < 200000) {
        std::string line;
        for (int v = 0; v < record_values; ++v) {
            if (v > 0) {
                const unsigned sep = static_cast<unsigned>(rng() % 8);
                line += sep == 0 ? "," : sep == 1 ? "\t" : sep == 2 ? " , " : sep == 3 ? "   " : " ";
            }
            const value_domain& d = value_domains[v];
            line += random_plain_value(rng, d.whole, d.decimals, d.zeros);
        }
        const unsigned end = static_cast<unsigned>(rng() % 4);
        if (end == 1) line += "\r";
        if (end == 2) line += std::string(1 + rng() % 8, ' ');
        line += '\n';
        if (line.size() > 64) continue;
        // The shape again with other digits, a few times.
        const int repeats = 1 + static_cast<int>(rng() % 4);
        for (int r = 0; r < repeats; ++r) {
            std::string again = line;
            for (char& ch : again) {
                if (ch >= '0' && ch <= '9' && rng() % 2 == 0) ch = "0009123456789999"[rng() % 16];
            }
            lines.push_back(again);
        }
    }
    // Also the longest lines: 63 bytes and the line feed, digits up to the last byte.
    for (int n = 0; n < 8000; ++n) {
        std::string line;
        const int beyond = n % 2;  // half of them a digit past the domain, where it has room
        for (int v = 0; v < record_values; ++v) {
            if (v > 0) line += ' ';
            const value_domain& d = value_domains[v];
            line += random_plain_value(rng, d.whole + beyond, std::min(d.decimals + beyond, 7), d.zeros);
        }
        if (line.size() > 63) continue;
        line.insert(0, 63 - line.size(), ' ');
        lines.push_back(line + "\n");
    }
    std::string input;
    for (const std::string& line : lines) input += line;
    const std::string exact = test::convert_in_memory(input, {0, read_path::general_only});
    ASSERT_EQ(lines.size() * output_record_size, exact.size());

    auto cache = std::make_unique<plain_shape_cache>();
    std::uint64_t by_plan = 0;
    std::uint64_t longest_by_plan = 0;
    std::uint64_t taken = 0;
    constexpr char untouched = '#';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        const std::string padded = line + std::string(plain_record_padding, '\0');
        plain_line found;
        ASSERT_TRUE(read_plain_line_cached(padded.data(), line.size(), found, *cache));
        ASSERT_NE(nullptr, found.plan);
        const std::string expected = exact.substr(i * output_record_size, output_record_size);
        bool first_taken = false;
        for (std::size_t w = 0; w < ways.size(); ++w) {
            SCOPED_TRACE(way_name(ways[w]));
            char out[output_record_size + decimal_line_slack + 16];
            std::memset(out, untouched, sizeof out);
            const bool edited = edit_plain_line(found, out, ways[w]);
            if (w == 0) first_taken = edited;
            ASSERT_EQ(first_taken, edited) << "the ways take different lines";
            for (std::size_t k = output_record_size + decimal_line_slack; k < sizeof out; ++k) {
                ASSERT_EQ(untouched, out[k]) << "written past the slack";
            }
            if (edited) {
                ASSERT_EQ(expected, std::string(out, output_record_size));
            }
        }
        ASSERT_TRUE(found.plan->made);
        taken += first_taken ? 1 : 0;
        if (first_taken && found.plan->in_domain) {
            ++by_plan;
            if (line.size() == 64) ++longest_by_plan;
        }
    }
    // The lines cover the plan's domain, its longest lines included, and leave it too.
    EXPECT_GT(by_plan, lines.size() / 50);
    EXPECT_GT(longest_by_plan, 100U);
    EXPECT_LT(taken, lines.size());
}

// Pairs of lines of one length whose digits stand at the same places and whose bytes differ in
// one class (or one byte of no class): the shape cache must not take the second for the first,
// in either order.
TEST(DecimalLine, ShapeCacheTellsEveryClassApart) {
    const struct {
        const char* a;
        const char* b;
    } pairs[] = {
        {"1 2 3 4 5 6 7 8 9 10\r\n", "1 2 3 4 5 6 7 8 9 10x\n"},   // carriage return, no class
        {"-1 2 3 4 5 6 7 8 9 10\n", "+1 2 3 4 5 6 7 8 9 10\n"},    // minus, plus
        {".5 2 3 4 5 6 7 8 9 10\n", "-5 2 3 4 5 6 7 8 9 10\n"},    // point, sign
        {"1.5 2 3 4 5 6 7 8 9 10\n", "1 5 2 3 4 5 6 7 8 9 10\n"},  // point, blank
        {"1 5,2 3 4 5 6 7 8 9 10\n", "1 5 2,3 4 5 6 7 8 9 10\n"},  // blank, comma
        {"1 2 3 4 5 6 7 8 9 10\r\n", "1 2 3 4 5 6 7 8 9 10 \n"},   // carriage return, blank
    };
    for (const auto& p : pairs) {
        for (const std::string& input : {std::string(p.a) + p.b + p.a, std::string(p.b) + p.a + p.b}) {
            SCOPED_TRACE(input);
            EXPECT_EQ(test::convert_in_memory(input, {0, read_path::general_only}), test::convert_in_memory(input));
        }
    }
}

// Many shapes whose digits and points stand at the same places and which differ only in their
// signs ('-', '+' or a blank before each value): more shapes than the cache has entries, so that
// shapes meet in its sets and only the whole key tells them apart.
TEST(DecimalLine, ShapeCacheKeepsShapesOfTheSameDigitsApart) {
    std::mt19937_64 rng(11);
    std::string input;
    for (int n = 0; n < 40000; ++n) {
        for (int v = 0; v < record_values; ++v) {
            input += " -+"[rng() % 3];
            input += static_cast<char>('1' + rng() % 9);
            input += '.';
            input += static_cast<char>('0' + rng() % 10);
            input += v == record_values - 1 ? '\n' : ' ';
        }
    }
    EXPECT_TRUE(test::convert_in_memory(input, {0, read_path::general_only}) == test::convert_in_memory(input));
}

// The plain ways take values of at most seven digits on each side of the point, every way alike;
// a longer one goes to the general grammar. At the limit and past it, on either side.
TEST(PlainWays, TakeSevenDigitsASideAndNoMore) {
    const struct {
        const char* value;
        bool plain;
    } cases[] = {
        {"1234567", true},     {"12345678", false}, {"1234567.1234567", true}, {"12345678.1", false},
        {"1.12345678", false}, {".1234567", true},  {".12345678", false},      {"-1234567.5", true},
        {"-12345678", false},  {"1234567.", true},  {"0000000.0000000", true}, {"00000000", false},
    };
    std::vector<vector_isa> isas = {vector_isa::baseline};
    if (processor_has_avx2_bmi2()) isas.push_back(vector_isa::avx2);
    auto cache = std::make_unique<plain_shape_cache>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string line = std::string(c.value) + " 2 2009 7 14 3.2 10.5 5 30 12.34\n";
        const std::string padded = line + std::string(plain_record_padding, '\0');
        for (const vector_isa isa : isas) {
            plain_line found;
            EXPECT_EQ(c.plain, read_plain_line_vector(padded.data(), line.size(), found, isa));
        }
        plain_line cached;
        EXPECT_EQ(c.plain, read_plain_line_cached(padded.data(), line.size(), cached, *cache));
        event_fields fields;
        EXPECT_EQ(c.plain, read_plain_record_scalar(padded.data(), padded.data() + line.size() - 1, fields) != nullptr);
        EXPECT_EQ(test::convert_in_memory(line, {0, read_path::general_only}), test::convert_in_memory(line));
    }
}

// A line shape's plan keeps a mask for each negative column, four at most: a shape with four
// negative columns is edited from its plan, one with five is not (its lines go column by column,
// or to the exact editors). Each shape is read twice, with digits and with a negative zero in its
// last negative column, which the plan's masks must send away from the plan: the output is the
// exact one either way.
TEST(DecimalLine, PlanTakesFourNegativeColumnsAndNoMore) {
    if (!decimal_lines_supported()) GTEST_SKIP() << "the processor has no SSSE3";
    const struct {
        const char* digits;
        const char* zero;
        bool from_plan;
    } cases[] = {
        {"1 2 2009 -7 -14 3.5 10 -5 -31 12.25\n", "1 2 2009 -7 -14 3.5 10 -5 -00 12.25\n", true},
        {"1 2 2009 -7 -14 3.5 10 -5 -31 -12.25\n", "1 2 2009 -7 -14 3.5 10 -5 -31 -00.00\n", false},
        {"-1.5 2 2009 7 14 -3.5 -10 5 31 -12.25\n", "-1.5 2 2009 7 14 -3.5 -10 5 31 -00.00\n", true},
        {"-1.5 -2 2009 7 14 -3.5 -10 5 31 -12.25\n", "-1.5 -2 2009 7 14 -3.5 -10 5 31 -00.00\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        auto cache = std::make_unique<plain_shape_cache>();
        for (const char* text : {c.digits, c.zero}) {
            const std::string line = text;
            const std::string padded = line + std::string(plain_record_padding, '\0');
            plain_line found;
            ASSERT_TRUE(read_plain_line_cached(padded.data(), line.size(), found, *cache));
            ASSERT_NE(nullptr, found.plan);
            char out[output_record_size + decimal_line_slack];
            const bool edited = edit_plain_line(found, out);
            EXPECT_TRUE(found.plan->made);
            EXPECT_EQ(c.from_plan, found.plan->in_domain);
            const std::string exact = test::convert_in_memory(line, {0, read_path::general_only});
            if (edited) {
                EXPECT_EQ(exact, std::string(out, output_record_size));
            }
        }
        const std::string both = std::string(c.digits) + c.zero;
        EXPECT_EQ(test::convert_in_memory(both, {0, read_path::general_only}), test::convert_in_memory(both));
    }
}

// More shapes than the cache has entries, cycled so that entries are evicted and shapes come
// back: a shape read again after its entry went to another is read and planned afresh, and the
// output stays the exact one.
TEST(DecimalLine, ShapeCacheEvictsAndShapesComeBack) {
    std::mt19937_64 rng(17);
    const auto line_of = [&](std::uint64_t shape) {
        std::string line;
        for (int v = 0; v < record_values; ++v) {
            const int digits = 1 + static_cast<int>(shape % 3);  // 3^10 shapes
            shape /= 3;
            for (int d = 0; d < digits; ++d) line += static_cast<char>('1' + rng() % 9);
            line += v == record_values - 1 ? '\n' : ' ';
        }
        return line;
    };
    const std::string first = line_of(0);
    const std::string padded_first = first + std::string(plain_record_padding, '\0');
    auto cache = std::make_unique<plain_shape_cache>();
    plain_line found;
    ASSERT_TRUE(read_plain_line_cached(padded_first.data(), first.size(), found, *cache));
    char out[output_record_size + decimal_line_slack];
    edit_plain_line(found, out);
    const line_plan* first_plan = found.plan;
    ASSERT_TRUE(first_plan->made || !decimal_lines_supported());
    std::string input = first;
    for (std::uint64_t n = 1; n < 3 * plain_shape_cache::slots; ++n) {
        const std::string line = line_of(n);
        input += line;
        const std::string padded = line + std::string(plain_record_padding, '\0');
        ASSERT_TRUE(read_plain_line_cached(padded.data(), line.size(), found, *cache));
        edit_plain_line(found, out);
    }
    // The first shape's entry has gone to another shape: read again, it starts a plan afresh.
    ASSERT_TRUE(read_plain_line_cached(padded_first.data(), first.size(), found, *cache));
    EXPECT_FALSE(found.plan->made);
    input += first;
    EXPECT_TRUE(test::convert_in_memory(input, {0, read_path::general_only}) == test::convert_in_memory(input));
    EXPECT_TRUE(test::convert_in_memory(input, {0, read_path::general_only}) == test::convert_in_memory(input, {4096}));
}

}  // namespace
}  // namespace catconv
