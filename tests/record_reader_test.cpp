#include "record_reader.hpp"
#include "decimal.hpp"
#include "fuzz_checks.hpp"
#include "plain_record.hpp"
#include "shape_checks.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace catconv {

using test::path_reader;
using test::read_path;
namespace {

constexpr float unset = -7777.0f;  // what a field holds when no value was stored into it
constexpr float inf = std::numeric_limits<float>::infinity();
using values = std::array<float, record_values>;

values as_array(const event_fields& f) {
    values v{};
    for (int i = 0; i < record_values; ++i) v[static_cast<std::size_t>(i)] = f.*read_order[i];
    return v;
}

event_fields all_unset() {
    event_fields f;
    for (auto m : read_order) f.*m = unset;
    return f;
}

struct one_read {
    read_status status;
    std::size_t consumed;
    values fields;
    read_result result;
};

// One read of the first record of `text`, which is final, in windows that grow by `chunk` bytes
// (0: all at once), as the unit layer hands them out: a value may go on past any number of
// windows. need_more must leave the window's unread bytes to the next call, and the general path
// must take its whole window then.
one_read read_in_windows(std::string_view text, std::size_t chunk, read_path path = read_path::general_only) {
    const std::string padded = std::string(text) + std::string(plain_record_padding, '\0');
    event_fields f = all_unset();
    path_reader r(path);
    std::size_t pos = 0;
    std::size_t avail = chunk == 0 ? text.size() : std::min(chunk, text.size());
    for (;;) {
        const input_window w{padded.data() + pos, avail - pos, avail == text.size(), false};
        const read_result res = r.read(w, f);
        pos += res.consumed;
        if (res.status != read_status::need_more) return {res.status, pos, as_array(f), res};
        if (path == read_path::general_only) {
            EXPECT_EQ(w.size, res.consumed) << "need_more takes the whole window";
        }
        if (w.final) {
            ADD_FAILURE() << "need_more from a final window";
            return {res.status, pos, as_array(f), res};
        }
        avail = std::min(std::max(avail, pos) + std::max<std::size_t>(chunk, 1), text.size());
    }
}

// One read with the general path over the whole text.
one_read read_once(std::string_view text) { return read_in_windows(text, 0); }

void expect_same_floats(const values& expected, const values& actual) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("field " + std::to_string(i + 1));
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i]));
        } else {
            EXPECT_EQ(expected[i], actual[i]);
            EXPECT_EQ(std::signbit(expected[i]), std::signbit(actual[i]));
        }
    }
}

const char* status_name(read_status s) {
    switch (s) {
    case read_status::ok: return "ok";
    case read_status::bad_record: return "bad_record";
    case read_status::end_of_file: return "end_of_file";
    case read_status::need_more: return "need_more";
    }
    return "?";
}

struct record_case {
    const char* text;
    read_status status;
    values fields;
};

constexpr float u = unset;

// Each text is one record followed by a line feed, unless it is about end of file.
const record_case value_texts[] = {
    {"1.5-3 2 3 4 5 6 7 8 9 10\n", read_status::ok, {0.0015f, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"2+1 2 3 4 5 6 7 8 9 10\n", read_status::ok, {20, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"10-20 2 3 4 5 6 7 8 9 10\n", read_status::ok, {1.0e-19f, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1.5d2 1.5D2 1.5E2 1.5e+2 15e-1 -1.5e0 +.5 5. -0 1e-45\n",
     read_status::ok,
     {150, 150, 150, 150, 1.5f, -1.5f, 0.5f, 5, -0.0f, 1e-45f}},
    {"1e39 -1e39 1e99999999 1e-99999999 -1e-50 3.4028235e38 3.40282357e38 1e-46 8e-46 1.17549435e-38\n",
     read_status::ok,
     {inf, -inf, inf, 0, -0.0f, 3.4028235e38f, inf, 0, 1e-45f, 1.17549435e-38f}},
    {"3*2.5 4 5 6 7 8 9 10\n", read_status::ok, {2.5f, 2.5f, 2.5f, 4, 5, 6, 7, 8, 9, 10}},
    {"3* 4 5 6 7 8 9 10\n", read_status::ok, {u, u, u, 4, 5, 6, 7, 8, 9, 10}},
    {"2*,3,4,5,6,7,8,9,10\n", read_status::ok, {u, u, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1 2 8*/\n", read_status::ok, {1, 2, u, u, u, u, u, u, u, u}},
    {"000012*1.25\n", read_status::ok, {1.25f, 1.25f, 1.25f, 1.25f, 1.25f, 1.25f, 1.25f, 1.25f, 1.25f, 1.25f}},
    {"99999999999999999999*1\n", read_status::ok, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"+2*3 -,2 .,4 +/\n", read_status::ok, {3, 3, u, 2, u, 4, u, u, u, u}},
    {"1 2 3 / 4 5 and any text\n", read_status::ok, {1, 2, 3, u, u, u, u, u, u, u}},
    {"/\n", read_status::ok, {u, u, u, u, u, u, u, u, u, u}},
    {"1,,3 ,  , 5\t6,7,8,9,10,\n", read_status::ok, {1, u, 3, u, 5, 6, 7, 8, 9, 10}},
    {"1 2 3 4 5 6 7 8 9 10 11 12\n", read_status::ok, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1 2 3 4 5 6 7 8 9 12abc\n", read_status::ok, {1, 2, 3, 4, 5, 6, 7, 8, 9, 12}},
    {"1 2 3 4 5 6 7 8 9 10\r\n", read_status::ok, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1.5.25 2 3 4 5 6 7 8 9\n", read_status::ok, {1.5f, 0.25f, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"\n\n  \t\n 1\n2\n\n3 4 5 6 7 8 9 10\n", read_status::ok, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1,2,3\n,4,5,6,7,8,9,10\n", read_status::ok, {1, 2, 3, u, 4, 5, 6, 7, 8, 9}},
    // Rejected records: the values stored before the failure stay.
    {"12abc 2 3 4 5 6 7 8 9 10\n", read_status::bad_record, {12, u, u, u, u, u, u, u, u, u}},
    {"1 2 x\n", read_status::bad_record, {1, 2, u, u, u, u, u, u, u, u}},
    {"1\r\n2 3 4 5 6 7 8 9 10\n", read_status::bad_record, {1, u, u, u, u, u, u, u, u, u}},
    {"0*5 2 3 4 5 6 7 8 9 10\n", read_status::bad_record, {u, u, u, u, u, u, u, u, u, u}},
    {"1 -3*5 3 4 5 6 7 8 9 10\n", read_status::bad_record, {1, u, u, u, u, u, u, u, u, u}},
    {"1 *5 3 4 5 6 7 8 9 10\n", read_status::bad_record, {1, u, u, u, u, u, u, u, u, u}},
    {"1 3*x 3 4 5 6 7 8 9 10\n", read_status::bad_record, {1, u, u, u, u, u, u, u, u, u}},
    {"1 2 3 4 5 6 7 8 9 1e\n", read_status::bad_record, {1, 2, 3, 4, 5, 6, 7, 8, 9, u}},
    {"1 2e+ 3 4 5 6 7 8 9 10\n", read_status::bad_record, {1, u, u, u, u, u, u, u, u, u}},
    {"1 2- 3 4 5 6 7 8 9 10\n", read_status::bad_record, {1, u, u, u, u, u, u, u, u, u}},
    {"1 2e100000000 3 4 5 6 7 8 9 10\n", read_status::bad_record, {1, u, u, u, u, u, u, u, u, u}},
    {"1 - 3 4 5 6 7 8 9 10\n", read_status::bad_record, {1, u, u, u, u, u, u, u, u, u}},
    {"1 . 3 4 5 6 7 8 9 10\n", read_status::bad_record, {1, u, u, u, u, u, u, u, u, u}},
    {"1 e5 3 4 5 6 7 8 9 10\n", read_status::bad_record, {1, u, u, u, u, u, u, u, u, u}},
    {"Longitude Latitude Year\n", read_status::bad_record, {u, u, u, u, u, u, u, u, u, u}},
    // End of file: a last line without a line feed.
    {"1 2 3 4 5 6 7 8 9 10", read_status::ok, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1 2 3 4 5 6 7 8 9 10 \t", read_status::ok, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1 2 3 4 5 6 7 8 9 2*10", read_status::ok, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1 2 3 4 5 6 7 8 9 1e5", read_status::ok, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1e5f}},
    {"1 2 3 4 5 6 7 8 9 1*", read_status::ok, {1, 2, 3, 4, 5, 6, 7, 8, 9, u}},
    {"1 2 3 4 5 6 7 8 9 2*", read_status::ok, {1, 2, 3, 4, 5, 6, 7, 8, 9, u}},
    {"1 2 3 4 5 6 7 8 2*", read_status::end_of_file, {1, 2, 3, 4, 5, 6, 7, 8, u, u}},
    {"1 2 3 4 5 6 7 8 9 1*\r\n", read_status::bad_record, {1, 2, 3, 4, 5, 6, 7, 8, 9, u}},
    {"1 2 3 4 5 6 7 8 9 -\r\n", read_status::bad_record, {1, 2, 3, 4, 5, 6, 7, 8, 9, u}},
    {"1 2 3 4 5 6 7 8 9 1e\r\n", read_status::bad_record, {1, 2, 3, 4, 5, 6, 7, 8, 9, u}},
    {"1 2 3 4 5 6 7 8 9 -", read_status::bad_record, {1, 2, 3, 4, 5, 6, 7, 8, 9, u}},
    {"1 2 3 4 5 6 7 8 9 10,", read_status::end_of_file, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1 2 3 4 5 6 7 8 9 10\r", read_status::end_of_file, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1 2 3 4 5 6 7 8 9 10 x", read_status::end_of_file, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"1 2 3 /", read_status::end_of_file, {1, 2, 3, u, u, u, u, u, u, u}},
    {"1 2 3 4 5 6 7 8 9", read_status::end_of_file, {1, 2, 3, 4, 5, 6, 7, 8, 9, u}},
    {"1 2 3 4 5 6 7 8 9\n", read_status::end_of_file, {1, 2, 3, 4, 5, 6, 7, 8, 9, u}},
    {"1 2 3 4 5 6 7 8 3*9", read_status::end_of_file, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9}},
    {"1 2 3 4 5 6 7 8 9 ,", read_status::end_of_file, {1, 2, 3, 4, 5, 6, 7, 8, 9, u}},
    {"", read_status::end_of_file, {u, u, u, u, u, u, u, u, u, u}},
    {"\n \n\t\n", read_status::end_of_file, {u, u, u, u, u, u, u, u, u, u}},
    {"1 2 1e", read_status::bad_record, {1, 2, u, u, u, u, u, u, u, u}},
};

TEST(Reader, ValueTextsAndRecords) {
    for (const auto& c : value_texts) {
        for (const read_path path : {read_path::general_only, read_path::any}) {
            SCOPED_TRACE(std::string(c.text) + (path == read_path::any ? " (any path)" : " (general path)"));
            const one_read r = read_in_windows(c.text, 0, path);
            EXPECT_STREQ(status_name(c.status), status_name(r.status));
            expect_same_floats(c.fields, r.fields);
        }
    }
}

// Cut into windows anywhere, every record of the table reads the same as in one piece.
TEST(Reader, ValueTextsReadTheSameInAnyWindows) {
    for (const auto& c : value_texts) {
        SCOPED_TRACE(c.text);
        const one_read whole = read_once(c.text);
        for (std::size_t chunk : {1, 2, 3, 5, 8}) {
            for (const read_path path : {read_path::general_only, read_path::any}) {
                SCOPED_TRACE("chunk " + std::to_string(chunk) + (path == read_path::any ? ", any path" : ""));
                const one_read cut = read_in_windows(c.text, chunk, path);
                EXPECT_STREQ(status_name(whole.status), status_name(cut.status));
                EXPECT_EQ(whole.consumed, cut.consumed);
                expect_same_floats(whole.fields, cut.fields);
                EXPECT_TRUE(fuzzing::same_result(whole.result, cut.result)) << "the read tells otherwise";
            }
        }
    }
}

// Reads the first record of `text` on both paths, in one window and in 1-byte windows, and hands
// each read's result to `check`.
template <class check_t>
void on_every_way(const char* text, check_t check) {
    for (const read_path path : {read_path::general_only, read_path::any}) {
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE(std::string(text) + (path == read_path::any ? " (any path)" : "") + " chunk " +
                         std::to_string(chunk));
            check(read_in_windows(text, chunk, path).result);
        }
    }
}

// What a read tells of its record, for a report on the catalogue: where it began, what it
// stored, how far its first line went, where and why it failed, and text after its end.
TEST(Reader, TellsWhereAndWhyARecordEnded) {
    using r = reject_reason;
    const struct {
        const char* text;
        read_status status;
        reject_reason reason;
        char byte;
        std::uint16_t stored;
        int first_line_fields;
        bool trailing_text;
        std::uint64_t begin;
        std::uint64_t at;  // the failing byte, or the trailing text
    } cases[] = {
        {"1 2 3 4 5 6 7 8 9 10\n", read_status::ok, r::none, 0, all_fields, 10, false, 0, 0},
        {"1 2 3 4 5 6 7 8 9 10\r\n", read_status::ok, r::none, 0, all_fields, 10, false, 0, 0},
        {"\n \n1 2\n3,,5 6 7 8 9 10 extra\n", read_status::ok, r::none, 0, all_fields & ~(1U << 3), 2, true, 3, 23},
        {"1 2 3 /  \n", read_status::ok, r::none, 0, 0b111, 3, false, 0, 0},
        {"1 2 3 / text\n", read_status::ok, r::none, 0, 0b111, 3, true, 0, 8},
        {"2*1 3*,4 5 6 7 8\n", read_status::ok, r::none, 0, 0b11 | (0x1FU << 5), 10, false, 0, 0},
        {"1 2 x\n", read_status::bad_record, r::bad_character, 'x', 0b11, 2, false, 0, 4},
        {"1\r\n2 3 4 5 6 7 8 9 10\n", read_status::bad_record, r::bad_character, '\r', 0b1, 1, false, 0, 1},
        {"1 0*5\n", read_status::bad_record, r::bad_repeat_count, '*', 0b1, 1, false, 0, 3},
        {"1 -2*5\n", read_status::bad_record, r::bad_repeat_count, '*', 0b1, 1, false, 0, 4},
        {"1 2e+ 3\n", read_status::bad_record, r::exponent_without_digits, ' ', 0b1, 1, false, 0, 5},
        {"1 2e100000000 3\n", read_status::bad_record, r::exponent_too_large, ' ', 0b1, 1, false, 0, 13},
        {"1 - 3\n", read_status::bad_record, r::lone_sign_or_point, ' ', 0b1, 1, false, 0, 3},
        {"1 2 3 4 5 6 7 8 9 1e", read_status::bad_record, r::exponent_without_digits, 0, 0x1FF, 9, false, 0, 20},
        {"1 2 3 4 5 6 7 8 9 10 x", read_status::end_of_file, r::none, 0, all_fields, 10, true, 0, 21},
        {"\n\n1 2 3", read_status::end_of_file, r::none, 0, 0b111, 3, false, 2, 0},
    };
    for (const auto& c : cases) {
        on_every_way(c.text, [&](const read_result& res) {
            EXPECT_STREQ(status_name(c.status), status_name(res.status));
            EXPECT_EQ(static_cast<int>(c.reason), static_cast<int>(res.account.reason));
            EXPECT_EQ(c.byte, res.account.byte);
            EXPECT_EQ(c.stored, res.stored);
            EXPECT_EQ(c.first_line_fields, res.account.first_line_fields);
            EXPECT_EQ(c.trailing_text, res.account.trailing_text);
            EXPECT_EQ(c.begin, res.account.start);
            EXPECT_EQ(c.at, res.account.flaw);
        });
    }
}

// The lines of a record, counted from its first byte: in all, before its first value, and before
// the byte it failed at or its trailing text, with the start of that line.
TEST(Reader, CountsTheLinesOfARecord) {
    const struct {
        const char* text;
        std::uint64_t line_feeds, begin_line, at_line, at_line_start;
        int fields_filled;
        bool slash;
    } cases[] = {
        {"1 2 3 4 5 6 7 8 9 10\n", 1, 0, 0, 0, 10, false},
        {"\n \n1 2\n3,,5 6 7 8 9 10 extra\n", 4, 2, 3, 7, 10, false},
        {"\n1 2\n\n3 x\n", 4, 1, 3, 6, 3, false},
        {"1 2 3 / x\n", 1, 0, 0, 0, 3, true},
        {"\n\n\n", 3, 3, 0, 0, 0, false},
        {"1 2\n3", 1, 0, 0, 0, 3, false},
    };
    for (const auto& c : cases) {
        on_every_way(c.text, [&](const read_result& res) {
            EXPECT_EQ(c.line_feeds, res.account.line_feeds);
            EXPECT_EQ(c.begin_line, res.account.line_feeds_before_start);
            EXPECT_EQ(c.at_line, res.account.line_feeds_before_flaw);
            EXPECT_EQ(c.at_line_start, res.account.flaw_line_start);
            EXPECT_EQ(c.fields_filled, res.account.fields_filled);
            EXPECT_EQ(c.slash, res.account.ended_by_slash);
        });
    }
}

TEST(Reader, ConsumesThroughTheLineOfTheLastValueOrFailure) {
    const struct {
        const char* text;
        std::size_t consumed;
    } cases[] = {
        {"1 2 3 4 5 6 7 8 9 10 11\nnext\n", 24},
        {"1 2 3 / x\nnext\n", 10},
        {"1 2\n3 4 5 6 7 8 9 10\nnext\n", 21},
        {"1 2 3 4 5 6 7 8 9 1e\nnext\n", 21},  // fails at the line feed: that one line goes
        {"1 x 3 4\nnext\n", 8},
        {"1\n\n2 x\nnext\n", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.consumed, read_once(c.text).consumed);
    }
}

TEST(Reader, LongAndExtremeSignificands) {
    const std::string zeros(2000, '0');
    const struct {
        std::string text;
        double value;  // expected: the nearest float to this double
    } cases[] = {
        {"0." + zeros + "1e2005", 1e4},
        {"1" + zeros + "e-2000", 1.0},
        {"1" + zeros + "1e-2001", 1.0},
        {"0.1" + std::string(30, '0') + "1", 0.1},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"3.40282356e38", 3.40282356e38},                           // below the half-way point to 2^128: FLT_MAX
        {"3.40282356779733661637539395458142568448e38", HUGE_VAL},  // the half-way point: to even
        {zeros, 0.0},
        {"-" + zeros + "." + zeros, -0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const one_read r = read_once(c.text + " 2 3 4 5 6 7 8 9 10\n");
        ASSERT_EQ(read_status::ok, r.status);
        EXPECT_EQ(nearest_float(c.value), r.fields[0]);
        EXPECT_EQ(std::signbit(c.value), std::signbit(r.fields[0]));
    }
}

// The double rounding is part of the layout: decimal to the nearest double, that to the nearest
// float. 1.00000005960464477539062500001 lies just above a float tie, but its nearest double is
// the tie itself, which goes to the even float 1.
TEST(Reader, RoundsToDoubleFirst) {
    const one_read r = read_once("1.00000005960464477539062500001 2 3 4 5 6 7 8 9 10\n");
    EXPECT_EQ(1.0f, r.fields[0]);
    // More than half a double's step above the tie: the next double, which rounds up.
    const one_read direct = read_once("1.0000000596046451 2 3 4 5 6 7 8 9 10\n");
    EXPECT_EQ(1.0000001192092896f, direct.fields[0]);
}

// Random number texts of every shape the layout allows (signs, leading zeros, long significands,
// a point anywhere, E/e/D/d or sign-only exponents with leading zeros, a repeat prefix), read in
// one window and in small ones, against strtod's nearest double rounded to float.
TEST(Reader, AgreesWithStrtodOnRandomTexts) {
    std::mt19937_64 rng(20261220);
    const char* const letters = "eEdD";
    const auto digits = [&](std::string& t, int n) {
        for (int i = 0; i < n; ++i) t += static_cast<char>('0' + rng() % 10);
    };
    for (int n = 0; n < 200000; ++n) {
        std::string t;
        if (rng() % 8 == 0) t += "1*";
        if (rng() % 3 == 0) t += (rng() % 2) ? '-' : '+';
        if (rng() % 6 == 0) t += std::string(rng() % 30, '0');
        const int int_digits = static_cast<int>(n % 97 == 0 ? rng() % 1200 : rng() % 25);
        digits(t, int_digits);
        const bool point = rng() % 2 || int_digits == 0;
        if (point) {
            t += '.';
            digits(t, static_cast<int>(rng() % 25) + (int_digits == 0 ? 1 : 0));
        }
        int exponent = 0;
        const bool has_exponent = rng() % 2;
        if (has_exponent)
            exponent = static_cast<int>(rng() % 8 == 0 ? rng() % 900 : rng() % 120) - (rng() % 8 == 0 ? 450 : 60);
        std::string c_text = t.substr(t.find('*') + 1);
        if (has_exponent) {
            const bool letter = rng() % 4 != 0;
            if (letter) t += letters[rng() % 4];
            if (!letter || exponent < 0 || rng() % 2) t += exponent < 0 ? '-' : '+';
            if (rng() % 5 == 0) t += "000";
            t += std::to_string(std::abs(exponent));
            c_text += "e" + std::to_string(exponent);
        }
        const float expected = nearest_float(std::strtod(c_text.c_str(), nullptr));
        const std::string record = t + " 2 3 4 5 6 7 8 9 10\n";
        for (std::size_t chunk : {record.size(), std::size_t{1}, std::size_t{7}}) {
            const one_read r = read_in_windows(record, chunk);
            ASSERT_EQ(read_status::ok, r.status) << t << " chunk " << chunk;
            ASSERT_EQ(expected, r.fields[0]) << t << " chunk " << chunk;
            ASSERT_EQ(std::signbit(expected), std::signbit(r.fields[0])) << t << " chunk " << chunk;
        }
    }
}

TEST(Reader, ClingerPathEqualsGeneralConversion) {
    std::mt19937_64 rng(7);
    for (int n = 0; n < 300000; ++n) {
        const std::uint64_t w = rng() >> (rng() % 64);
        const int e = static_cast<int>(rng() % 61) - 30;
        const bool negative = rng() % 2;
        const float fast = decimal_to_float(negative, w, e);
        const float general = nearest_float(decimal_to_double_general(negative, w, e));
        ASSERT_EQ(fast, general) << w << "e" << e;
        ASSERT_EQ(std::signbit(fast), std::signbit(general)) << w << "e" << e;
    }
}

TEST(Reader, NearestFloatAtTheEdgeOfTheRange) {
    const double flt_max = std::numeric_limits<float>::max();
    EXPECT_EQ(std::numeric_limits<float>::max(), nearest_float(flt_max));
    EXPECT_EQ(std::numeric_limits<float>::max(), nearest_float(std::nextafter(0x1.ffffffp+127, 0.0)));
    EXPECT_EQ(inf, nearest_float(0x1.ffffffp+127));
    EXPECT_EQ(-inf, nearest_float(-0x1.ffffffp+127));
    EXPECT_EQ(inf, nearest_float(1e300));
    EXPECT_EQ(0x1p-149f, nearest_float(0x1.0000001p-150));
    EXPECT_EQ(0.0f, nearest_float(0x1p-150));  // tie to even: zero
}

// Plain lines and lines that are almost plain, as a generator of "realistic" noise. Short lines
// (at most 4 digits a value) mostly fit in 64 bytes, long ones mostly do not.
std::string random_line(std::mt19937_64& rng, bool short_values = false) {
    static const char* const pieces[] = {"-",  "+",  ".",  "e", "E5", "d-2", "*",  "/",  ",",  ",,",
                                         "\r", "\t", "  ", "x", "3*", "1-3", "\n", "..", "-.", "\r\n"};
    std::string line;
    const int n = 8 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
        if (rng() % 40 == 0) line += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        if (rng() % 2) line += '-';
        const int most = short_values ? 4 : rng() % 8 == 0 ? 24 : 8;
        const int digits = 1 + static_cast<int>(rng() % static_cast<unsigned>(most));
        const int point = static_cast<int>(rng() % static_cast<unsigned>(digits + 2));
        for (int k = 0; k < digits; ++k) {
            if (k == point) line += '.';
            line += static_cast<char>('0' + rng() % 10);
        }
        if (rng() % 40 == 0) line += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        line += (rng() % 5 == 0) ? "," : (rng() % 7 == 0) ? "\t" : " ";
    }
    line += '\n';
    return line;
}

// Each way of the plain path, as a function of the line, its line feed and the bytes at hand.
using plain_reader = std::function<const char*(const char*, const char*, std::size_t, event_fields&)>;
struct plain_way {
    const char* name;
    plain_reader read;
};
std::vector<plain_way> plain_ways() {
    const auto vector_way = [](vector_isa isa) {
        return [isa](const char* line, const char*, std::size_t available, event_fields& f) {
            return read_plain_record_vector(line, available, f, isa);
        };
    };
    return {{"vector", vector_way(vector_isa::baseline)},
            {"scalar", [](const char* line, const char* nl, std::size_t,
                          event_fields& f) { return read_plain_record_scalar(line, nl, f); }},
            {"vector with AVX2", vector_way(processor_has_avx2_bmi2() ? vector_isa::avx2 : vector_isa::baseline)}};
}

// A byte that no value or separator has, right after a value's digits, on a line short enough
// for the vector ways and on one too long for them: no plain way takes it as part of a number
// (the bytes next to the digits and to '.', '-', '+' and ',' in particular), and the reader
// rejects the record as the general grammar does.
TEST(Reader, ForeignByteAfterDigitsOnEveryPlainWay) {
    const char foreign[] = {'/',  ':',    ';',  '@',  '[', '`', '{', '~', '(', ')', '#', '!', '\x7F', '\x80', '\xFF',
                            '\0', '\x01', '\v', '\f', 'a', 'Z', '*', '=', '<', '>', '?', '|', '\\',   '_',    '\''};
    const std::vector<plain_way> ways = plain_ways();
    for (const bool long_line : {false, true}) {
        for (const char byte : foreign) {
            for (int value = 0; value < record_values; ++value) {
                std::string text;
                for (int i = 0; i < record_values; ++i) {
                    text += std::to_string(i + 1) + (i == value ? "5" + std::string(1, byte) : "");
                    text += i + 1 < record_values ? (long_line ? "        " : " ") : "";
                }
                text += "\n";
                SCOPED_TRACE(::testing::Message()
                             << (long_line ? "long " : "short ") << "line, byte "
                             << static_cast<int>(static_cast<unsigned char>(byte)) << " after value " << value + 1);
                const std::string line = text + std::string(plain_record_padding, '7');
                const char* nl = static_cast<const char*>(std::memchr(line.data(), '\n', line.size()));
                const one_read general = read_once(text);
                for (const plain_way& way : ways) {
                    event_fields fast = all_unset();
                    const char* next = way.read(line.data(), nl, text.size(), fast);
                    if (next == nullptr) continue;
                    // Taken: only as the general grammar reads it.
                    ASSERT_EQ(read_status::ok, general.status) << way.name;
                    expect_same_floats(general.fields, as_array(fast));
                }
                const one_read chosen = read_in_windows(text, 0, read_path::any);
                ASSERT_TRUE(fuzzing::same_result(general.result, chosen.result));
                expect_same_floats(general.fields, chosen.fields);
            }
        }
    }
}

// Each way of the plain path against the general path: same values, same end; and the reader's
// own choice of path against the general path: the same result.
TEST(Reader, PlainRecordAgreesWithGeneralReader) {
    const std::vector<plain_way> ways = plain_ways();
    std::mt19937_64 rng(11);
    int taken[3] = {};
    int taken_by_reader = 0;
    for (int n = 0; n < 300000; ++n) {
        const std::string text = random_line(rng, n % 2 == 0);
        const std::string line = text + std::string(plain_record_padding, '7');
        const char* nl = static_cast<const char*>(std::memchr(line.data(), '\n', line.size()));
        const one_read general = read_once(text);
        bool any_taken = false;
        for (int w = 0; w < 3; ++w) {
            event_fields fast = all_unset();
            // All of the text is at hand: the vector way must find the first line feed itself.
            const char* next = ways[w].read(line.data(), nl, text.size(), fast);
            if (next == nullptr) {
                expect_same_floats(as_array(all_unset()), as_array(fast));  // stores nothing
                continue;
            }
            ++taken[w];
            any_taken = true;
            ASSERT_EQ(read_status::ok, general.status) << ways[w].name << ": " << text;
            ASSERT_EQ(static_cast<std::size_t>(next - line.data()), general.consumed) << ways[w].name << ": " << text;
            expect_same_floats(general.fields, as_array(fast));
            if (::testing::Test::HasFailure()) FAIL() << ways[w].name << ": " << text;
        }
        taken_by_reader += any_taken ? 1 : 0;
        const one_read chosen = read_in_windows(text, 0, read_path::any);
        ASSERT_TRUE(fuzzing::same_result(general.result, chosen.result)) << text;
        ASSERT_EQ(general.consumed, chosen.consumed) << text;
        expect_same_floats(general.fields, chosen.fields);
    }
    // The generator must give each way plenty of lines it takes.
    EXPECT_GT(taken[0], 20000);
    EXPECT_GT(taken[1], 20000);
    EXPECT_GE(taken_by_reader, std::max(taken[0], taken[1]));
    EXPECT_EQ(taken[0], taken[2]);
}

// Whatever the window boundaries, the reader gives the same output, with and without the plain
// path: values, repeat counts, exponents and line ends that cross a boundary.
TEST(Reader, WindowBoundariesDoNotMatter) {
    std::string input;
    for (const auto& c : value_texts) {
        if (std::strchr(c.text, '\n') != nullptr) input += c.text;
    }
    std::mt19937_64 rng(3);
    for (int i = 0; i < 200; ++i) input += random_line(rng);
    input += "1 2 3 4 5 6 7 8 9 2*10";
    const std::string whole = test::convert_in_memory(input, {0, read_path::general_only});
    EXPECT_EQ(whole, test::convert_in_memory(input, {0, read_path::any}));
    for (std::size_t chunk : {1, 2, 3, 5, 7, 13, 54, 55, 56, 100, 4096}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        EXPECT_EQ(whole, test::convert_in_memory(input, {chunk, read_path::general_only}));
        EXPECT_EQ(whole, test::convert_in_memory(input, {chunk, read_path::any}));
        // A buffer of 64 or 128 bytes is full before a long line ends there.
        EXPECT_EQ(whole, test::convert_in_memory(input, {chunk, read_path::any, 64}));
        EXPECT_EQ(whole, test::convert_in_memory(input, {chunk, read_path::any, 128}));
    }
}

// The instruction sets the vector ways are built for on this processor.
std::vector<vector_isa> vector_isas() {
    std::vector<vector_isa> isas = {vector_isa::baseline};
    if (processor_has_avx2_bmi2()) isas.push_back(vector_isa::avx2);
    return isas;
}

// A line's shape is the classes of its bytes through its line feed: every byte value at a value's
// start, in its middle, at its end, between values and after the line feed, on every instruction
// set. Two bytes give one shape exactly when the plain ways read them alike (the ten digits, and
// every byte of no class: letters, controls, bytes from 0x80 up), whatever follows the line feed.
TEST(Reader, ShapesAreTheClassesOfTheBytesThroughTheLineFeed) {
    std::string text;
    for (const std::size_t at : {0, 1, 6, 9, 13, 31, 32, 33}) {
        for (int b = 0; b < 256; ++b) {
            std::string line = "12.5 -3 7,8 +9.25 10 11 12 13 14 15 16 17 18\n";
            line[at] = static_cast<char>(b);
            text += line;
        }
    }
    // The same lines with every byte after their line feed, and after the bytes at hand.
    for (int b = 0; b < 256; ++b) text += "1 2 3 4 5 6 7 8 9 10\n" + std::string(1, static_cast<char>(b));
    text += std::string(plain_record_padding, '\0');
    fuzzing::check_shapes(text.data(), text.size() - plain_record_padding);
    fuzzing::check_shapes(text.data(), text.size() - plain_record_padding, 22);
    fuzzing::check_shapes(text.data(), text.size() - plain_record_padding, 21);

    // Past the line feed, whatever the bytes: one shape, one cache entry.
    for (const vector_isa isa : vector_isas()) {
        auto cache = std::make_unique<plain_shape_cache>();
        const line_plan* first = nullptr;
        for (int b = 0; b < 256; ++b) {
            const std::string line = "1 2 3 4 5 6 7 8 9 10\n" + std::string(63, static_cast<char>(b));
            plain_line found;
            ASSERT_TRUE(read_plain_line_cached(line.data(), line.size(), found, *cache, isa));
            if (first == nullptr) first = found.plan;
            EXPECT_EQ(first, found.plan) << "byte " << b << " after the line feed";
        }
    }
}

// Lines of every length the cached way takes, up to a line feed at byte 63, with and without a
// carriage return before it, a minus on each value and bytes of every class after the line feed:
// the cached way, first (a new shape) and again (the shape kept), takes what the vector way takes,
// with the same places, and its masks of '0', '9' and digits are the line's own. A line feed at
// byte 64 is beyond every vector way.
TEST(Reader, CachedWayAgreesWithTheVectorWayAtEveryLength) {
    for (const vector_isa isa : vector_isas()) {
        auto cache = std::make_unique<plain_shape_cache>();
        int lines = 0;
        for (int length = 1; length <= 64; ++length) {
            for (const bool cr : {false, true}) {
                for (int minus = -1; minus < record_values; ++minus) {
                    // Ten values of digits 0 and 9 among others, the shortest line of them at 19
                    // bytes, longer ones with longer values, blanks spreading them to `length`.
                    std::string line;
                    for (int i = 0; i < record_values; ++i) {
                        if (i == minus) line += '-';
                        const char* const texts[] = {"90.09", "9", "1.0", "0", "9", "1"};
                        line += texts[i % 3 + (length < 44 ? 3 : 0)];
                        if (i + 1 < record_values) line += i % 4 == 3 ? "," : " ";
                    }
                    if (cr) line += '\r';
                    if (static_cast<int>(line.size()) > length) continue;
                    line.insert(line.find(' '), static_cast<std::size_t>(length) - line.size(), ' ');
                    SCOPED_TRACE(::testing::Message() << "line \"" << line << "\"");
                    const std::string text = line + "\n90.0-9 \r,+\t." + std::string(64, '9');
                    plain_line seen;
                    const bool vector = read_plain_line_vector(text.data(), text.size(), seen, isa);
                    EXPECT_EQ(length < 64, vector);
                    ++lines;
                    const fuzzing::digit_masks expected = fuzzing::digit_masks_of(line.data(), length);
                    for (const char* time : {"new", "kept"}) {
                        SCOPED_TRACE(time);
                        plain_line cached;
                        ASSERT_EQ(vector, read_plain_line_cached(text.data(), text.size(), cached, *cache, isa));
                        if (!vector) continue;
                        EXPECT_EQ(text.data() + length + 1, cached.next);
                        EXPECT_EQ(seen.next, cached.next);
                        EXPECT_EQ(seen.negative, cached.negative);
                        EXPECT_EQ(minus < 0 ? 0 : 1 << minus, cached.negative);
                        for (int i = 0; i < record_values; ++i) {
                            EXPECT_EQ(seen.from[i], cached.from[i]) << "value " << i;
                            EXPECT_EQ(seen.length[i], cached.length[i]) << "value " << i;
                            EXPECT_EQ(seen.point[i], cached.point[i]) << "value " << i;
                        }
                        EXPECT_EQ(expected.zeros, cached.zeros);
                        EXPECT_EQ(expected.nines, cached.nines);
                        EXPECT_EQ(expected.digits, cached.digits);
                    }
                }
            }
        }
        // Lengths from 19 up to 64: 19 for the plain line, 20 with a minus or a carriage return, 21 with both.
        EXPECT_EQ(46 + 10 * 45 + 45 + 10 * 44, lines);
    }
}

// More shapes than the cache has entries, twice around: shapes that meet in a set (most sets see
// several) each keep their own places, and a line of a shape just read is found in the cache.
TEST(Reader, ShapesMeetingInASetKeepTheirOwnPlaces) {
    const auto line_of = [](std::uint64_t shape, std::uint64_t digits) {
        std::string line;
        for (int v = 0; v < record_values; ++v) {
            const int width = 1 + static_cast<int>(shape % 4);
            shape /= 4;
            const bool negative = shape % 2 != 0;
            shape /= 2;
            if (negative) line += '-';
            for (int d = 0; d < width; ++d, digits /= 7) {
                if (d == 1) line += '.';
                line += static_cast<char>('0' + digits % 10);
            }
            line += v + 1 < record_values ? ' ' : '\n';
        }
        return line;
    };
    const std::uint64_t shapes = 5 * plain_shape_cache::slots / 2;
    for (const vector_isa isa : vector_isas()) {
        auto cache = std::make_unique<plain_shape_cache>();
        for (int round = 0; round < 2; ++round) {
            for (std::uint64_t n = 0; n < shapes; ++n) {
                const std::uint64_t shape = n * 0x9E3779B9ULL % (std::uint64_t{1} << 30);
                const std::string text = line_of(shape, n + 1) + std::string(plain_record_padding, '\0');
                const std::string again = line_of(shape, n + 12345) + std::string(plain_record_padding, '\0');
                plain_line seen;
                plain_line cached;
                plain_line cached_again;
                ASSERT_TRUE(read_plain_line_vector(text.data(), text.size(), seen, isa));
                ASSERT_TRUE(read_plain_line_cached(text.data(), text.size(), cached, *cache, isa));
                ASSERT_TRUE(read_plain_line_cached(again.data(), again.size(), cached_again, *cache, isa));
                ASSERT_EQ(cached.plan, cached_again.plan) << "a shape just read is not in the cache";
                ASSERT_EQ(seen.negative, cached.negative) << text;
                ASSERT_EQ(0, std::memcmp(seen.from, cached.from, sizeof seen.from)) << text;
                ASSERT_EQ(0, std::memcmp(seen.length, cached.length, sizeof seen.length)) << text;
                ASSERT_EQ(0, std::memcmp(seen.point, cached.point, sizeof seen.point)) << text;
            }
        }
    }
}

// The fuzz seeds and the inputs that once failed, through the shape checks the fuzz target runs.
TEST(Reader, FuzzCorpusPassesTheShapeChecks) {
    int files = 0;
    for (const char* folder : {"seeds", "regressions"}) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(CATCONV_FUZZ_DIR) / folder)) {
            SCOPED_TRACE(entry.path().string());
            std::ifstream f(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (bytes.empty()) continue;
            const std::string padded = bytes.substr(1) + std::string(plain_record_padding, '\0');
            fuzzing::check_shapes(padded.data(), bytes.size() - 1, 1 + static_cast<unsigned char>(bytes[0]) % 64);
            ++files;
        }
    }
    EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace catconv
