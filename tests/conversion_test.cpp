#include "conversion.hpp"
#include "output_format.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace catconv {

using test::read_path;
namespace {

TEST(Layout, ComesFromTheFormatText) {
    const line_layout expected = {{
        {edit_kind::integer, 4, 0},
        {edit_kind::integer, 3, 0},
        {edit_kind::integer, 3, 0},
        {edit_kind::integer, 3, 0},
        {edit_kind::integer, 3, 0},
        {edit_kind::fixed, 6, 2},
        {edit_kind::fixed, 9, 4},
        {edit_kind::fixed, 10, 4},
        {edit_kind::fixed, 7, 2},
        {edit_kind::fixed, 6, 2},
    }};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i + 1));
        EXPECT_EQ(expected[i].kind, output_layout[i].kind);
        EXPECT_EQ(expected[i].width, output_layout[i].width);
        EXPECT_EQ(expected[i].decimals, output_layout[i].decimals);
    }
}

TEST(Layout, RejectsMalformedFormats) {
    for (const char* bad : {"", "I4", "(I4)", "(I4,4I3,F6.2,F9.4,F10.4,F7.2,F6)", "(I4,4I3,F6.2,F9.4,F10.4,F7.2,F6.2",
                            "(I4,5I3,F6.2,F9.4,F10.4,F7.2,F6.2)", "(I4,4I3,F6.2,F9.4,F10.4,F7.2,E6.2)"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_layout(bad), std::logic_error);
    }
}

TEST(Derive, Truncation) {
    const struct {
        float v;
        std::int32_t expected;
    } cases[] = {
        {12.99f, 12},
        {-0.5f, 0},
        {-19.5f, -19},
        {99.999f, 99},
        {2147483520.0f, 2147483520},  // the largest float below 2^31
        {-2147483648.0f, INT32_MIN},  // -2^31 itself fits
        {2147483648.0f, out_of_range_integer},
        {-2147483904.0f, out_of_range_integer},
        {std::numeric_limits<float>::infinity(), out_of_range_integer},
        {-std::numeric_limits<float>::infinity(), out_of_range_integer},
        {std::numeric_limits<float>::quiet_NaN(), out_of_range_integer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(c.expected, truncate_to_int(c.v));
    }
}

TEST(Derive, RoundingHalvesAwayFromZeroInSinglePrecision) {
    const struct {
        float v;
        std::int32_t expected;
    } cases[] = {
        {2.5f, 3},
        {-2.5f, -3},
        {-0.5f, -1},
        {6.5f, 7},
        {0.49999997f, 1},  // + 0.5f rounds to 1.0f before the truncation
        {-0.49999997f, -1},
        {0.4999999f, 0},
        {-0.0f, 0},
        {12.0f, 12},
        {2147483520.0f, 2147483520},
        {-2147483520.0f, -2147483520},
        {3e9f, out_of_range_integer},
        {std::numeric_limits<float>::quiet_NaN(), out_of_range_integer},
        {std::numeric_limits<float>::infinity(), out_of_range_integer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(c.expected, round_to_int(c.v));
    }
}

TEST(Conversion, WholeRecords) {
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"1 2 3 4 5 6 7 8 9 10\n", "   3  4  5  8  9 10.00   2.0000    1.0000   7.00  6.00\n"},
        {"-116.5 33.9 2009.5 7 14 3.2 10.5 5 30 12.34\n", "2009  7 14  5 30 12.34  33.9000 -116.5000  10.50  3.20\n"},
        {"-118.1234,33.5,2010.0,12,31,0.5,-1.2,0,0,0.0\n", "2010 12 31  0  0  0.00  33.5000 -118.1234  -1.20  0.50\n"},
        {"1 1e39 99.999 6.5 5 6 7 8 -0.5 59.995\n", "  99  7  5  8 -1 59.99      inf    1.0000   7.00  6.00\n"},
        {"1 2 3 1e39 5 6 7 8 9 10\n", "   3***  5  8  9 10.00   2.0000    1.0000   7.00  6.00\n"},
        // A header, a bad record, a record on two lines, a line of twelve values.
        {"lon lat year month day mag depth hour min sec\n"
         "1 2 3 4 5 6 7 8 x 10\n"
         "1 2 3 4 5\n6 7 8 9 10\n"
         "1 2 3 4 5 6 7 8 9 10 11 12\n",
         "   3  4  5  8  9 10.00   2.0000    1.0000   7.00  6.00\n"
         "   3  4  5  8  9 10.00   2.0000    1.0000   7.00  6.00\n"},
        // A null month keeps the previous record's; a slash keeps every later field.
        {"1 2 3 4 5 6 7 8 9 10\n11 12 13,,15 16 17 18 19 20\n21 22 23 /\n",
         "   3  4  5  8  9 10.00   2.0000    1.0000   7.00  6.00\n"
         "  13  4 15 18 19 20.00  12.0000   11.0000  17.00 16.00\n"
         "  23  4 15 18 19 20.00  22.0000   21.0000  17.00 16.00\n"},
        // A rejected record's stored values stay; the value failing at the line end drops only
        // that line.
        {"1 2 3 4 5 6 7 8 9 10\n31 32 33 34 1e\n,,,,,,,,,,\n9 8 7 6 5 4 3 2 1 0\n",
         "   3  4  5  8  9 10.00   2.0000    1.0000   7.00  6.00\n"
         "  33 34  5  8  9 10.00  32.0000   31.0000   7.00  6.00\n"
         "   7  6  5  2  1  0.00   8.0000    9.0000   3.00  4.00\n"},
        // The first record's empty fields read as zero.
        {",,,,,,,,,,\n", "   0  0  0  0  0  0.00   0.0000    0.0000   0.00  0.00\n"},
        // The last record without a line feed counts; with a comma after it, it does not.
        {"1 2 3 4 5 6 7 8 9 10", "   3  4  5  8  9 10.00   2.0000    1.0000   7.00  6.00\n"},
        {"1 2 3 4 5 6 7 8 9 10,", ""},
        {"1 2 3 4 5 6 7 8 9 10\r\n1 2 3 4 5 6 7 8 9", "   3  4  5  8  9 10.00   2.0000    1.0000   7.00  6.00\n"},
        {"", ""},
        {"\n\n\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.output, test::convert_in_memory(c.input));
        EXPECT_EQ(c.output, test::convert_in_memory(c.input, {0, read_path::general_only}));
    }
}

// A plain line whose values are still pending when a later record needs them: that record must
// see the line's values, whatever window the line was read in (the input's buffer moves and is
// overwritten at every fill) and whichever plain way took it. Each case ends in a record of nulls
// that repeats the values it must keep; every window size from one byte up is tried.
TEST(Conversion, PendingPlainValuesSurviveEveryWindow) {
    const std::string wide_plain = "9 8 7 6 5 4 3 2 1 0" + std::string(70, ' ') + "\n";  // past the vector way's bytes
    const std::string cases[] = {
        // A null record that goes on past the window: the pending values are settled before the
        // fill moves the line they point at.
        "1 2 3 4 5 6 7 8 9 10\n" + std::string(40, ' ') + ",,,,,,,,,,\n",
        "1 2 3 4 5 6 7 8 9 10\nlon lat\n,,5,,,,,,,\n",
        // A line the scalar way takes replaces the values pending from the line before it.
        "1 2 3 4 5 6 7 8 9 10\n" + wide_plain + ",,,,,,,,,,\n",
        "1 2 3 4 5 6 7 8 9 10\n" + wide_plain + "1 2 /\n",
    };
    for (const std::string& input : cases) {
        SCOPED_TRACE(input);
        const std::string expected = test::convert_in_memory(input, {0, read_path::general_only});
        for (std::size_t step = 1; step <= input.size() + 1; ++step) {
            SCOPED_TRACE("windows of " + std::to_string(step));
            ASSERT_EQ(expected, test::convert_in_memory(input, {step}));
            ASSERT_EQ(expected, test::convert_in_memory(input, {step, read_path::any, 24}));
        }
    }
}

// What reached a sink, and when: its lines, how many it had at each fill of the input, how often
// lines were handed to it; it fails once it would hold more than `room` lines.
class recording_sink {
public:
    explicit recording_sink(std::size_t room = ~std::size_t{0}) : room_(room) {}
    char* reserve_record() noexcept { return lines() < room_ ? line_ : nullptr; }
    void commit_record() { text.append(line_, output_record_size); }
    bool append_records(const char* records, std::size_t size) {
        ++appends;
        if (lines() + size / output_record_size > room_) return false;
        text.append(records, size);
        return true;
    }
    io_error failure() const noexcept { return {"write", ENOSPC}; }
    std::size_t lines() const noexcept { return text.size() / output_record_size; }
    std::string text;
    std::size_t appends = 0;

private:
    std::size_t room_;
    char line_[output_record_size + output_record_slack];
};

// Windows of a catalogue in memory that note, at every fill, how many lines the sink holds.
class noting_source {
public:
    noting_source(const std::string& padded, std::size_t size, std::size_t step, const recording_sink& out)
        : in_(padded, size, step, 0), out_(out) {}
    input_window window() const noexcept { return in_.window(); }
    void consume(std::size_t n) noexcept { in_.consume(n); }
    io_error fill(std::uint64_t until) {
        lines_at_fill.push_back(out_.lines());
        return in_.fill(until);
    }
    io_error skip_to(std::uint64_t offset) noexcept { return in_.skip_to(offset); }
    int descriptor() const noexcept { return -1; }
    std::vector<std::size_t> lines_at_fill;

private:
    test::memory_source in_;
    const recording_sink& out_;
};

// A watcher that sees nothing, but is one: the cycle then hands each line to its sink as it is
// made, as it does for the catalogue check.
struct blind_watch {
    void read(input_window, const read_result&, const char*) noexcept {}
    bool stopped() noexcept { return false; }
};

struct cycle_run {
    cycle_end end;
    std::string text;
    std::vector<std::size_t> lines_at_fill;
    std::size_t appends;
};

// The converter's cycle over `input` in windows of `step` bytes, into a sink with room for
// `room` lines; watched (each line handed on as it is made) or not (a batch at a time).
cycle_run run_recorded(const std::string& input, std::size_t step, bool watched, std::size_t room = ~std::size_t{0}) {
    const std::string padded = input + std::string(plain_record_padding, '\0');
    recording_sink out(room);
    noting_source in(padded, input.size(), step, out);
    test::path_reader reader(read_path::any, record_reader::values::pending);
    event_fields fields;
    chunks_ahead none;
    const cycle_end end =
        watched ? run_cycle(in, out, none, reader, fields, blind_watch{}) : run_cycle(in, out, none, reader, fields);
    return {end, out.text, in.lines_at_fill, out.appends};
}

// The converter's cycle hands its lines on a batch at a time: the same lines as a watched cycle,
// in the same order, and every one of them with the sink before each fill of the input (which may
// wait for a pipe), whatever the windows; plain lines, lines of other records and rejected records
// mixed, more lines than a batch holds.
TEST(Cycle, BatchedLinesReachTheSinkBeforeEveryFill) {
    std::mt19937_64 rng(3);
    std::string input;
    for (int n = 0; n < 700; ++n) {
        const unsigned kind = static_cast<unsigned>(rng() % 16);
        if (kind == 0) {
            input += "lon lat year\n";  // rejected
        } else if (kind == 1) {
            input += "1 2 2009 3 4\n5 6 7 8 9\n";  // a record on two lines
        } else if (kind == 2) {
            input += ",,2010,,,,,,,\n";  // nulls
        } else {
            input += test::random_event_line(rng);
        }
    }
    const std::string exact = test::convert_in_memory(input, {0, read_path::general_only});
    for (const std::size_t step : {std::size_t{1}, std::size_t{97}, std::size_t{4096}, input.size() + 1}) {
        SCOPED_TRACE("windows of " + std::to_string(step));
        const cycle_run watched = run_recorded(input, step, true);
        const cycle_run batched = run_recorded(input, step, false);
        EXPECT_EQ(cycle_end::cause::end_of_input, batched.end.why);
        EXPECT_TRUE(exact == watched.text);
        EXPECT_TRUE(exact == batched.text) << "batched lines differ";
        EXPECT_EQ(watched.lines_at_fill, batched.lines_at_fill);
        EXPECT_EQ(0U, watched.appends);
        EXPECT_LE(batched.appends, batched.lines_at_fill.size() + exact.size() / output_record_size / 64 + 1);
    }
}

// A sink that fails: the cycle ends with the sink's failure, batched or not, having handed on no
// line after it; a run of no event never reaches the sink at all (fort.11 is connected at its
// first line).
TEST(Cycle, BatchedLinesEndAtTheSinksFailureAndNoEventReachesNoSink) {
    std::mt19937_64 rng(4);
    std::string input;
    for (int n = 0; n < 300; ++n) input += test::random_event_line(rng);
    for (const std::size_t room :
         {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{299}}) {
        SCOPED_TRACE("room for " + std::to_string(room));
        for (const bool watched : {true, false}) {
            const cycle_run r = run_recorded(input, 4096, watched, room);
            EXPECT_EQ(cycle_end::cause::output_failed, r.end.why);
            EXPECT_EQ(ENOSPC, r.end.error.error);
            EXPECT_LE(r.text.size(), room * output_record_size);
            EXPECT_EQ(test::convert_in_memory(input, {0, read_path::general_only}).substr(0, r.text.size()), r.text);
        }
    }
    for (const std::string no_event : {"", "\n\n", "lon lat\n1 2 x\n", "1 2 3"}) {
        SCOPED_TRACE(no_event);
        const cycle_run r = run_recorded(no_event + "1 2 3 4 5 6 7 8 9 10,", 7, false);
        EXPECT_EQ(cycle_end::cause::end_of_input, r.end.why);
        EXPECT_EQ(0U, r.appends);
    }
}

}  // namespace
}  // namespace catconv
