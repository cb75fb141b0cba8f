// Runs the built catconv in fresh temporary directories: file rules, diagnostics, signals.
#include "process_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace catconv::test {
namespace {

using namespace std::chrono_literals;

// ---- Normal runs: the file rules ----------------------------------------------------------

struct file_case {
    const char* name;
    std::optional<std::string> fort10;  // nullopt: no fort.10
    std::optional<std::string> fort11_before;
    std::optional<std::string> fort11_after;  // nullopt: no fort.11 afterwards
};

TEST(EndToEnd, FileRules) {
    const std::string two = line_1_to_10 + "2010 12 31  0  0  0.00  33.5000 -118.1234  -1.20  0.50\n";
    const file_case cases[] = {
        {"empty input creates no output", "", std::nullopt, std::nullopt},
        {"blank lines leave an old output alone", "\n  \n\t\n", "old content\n", "old content\n"},
        {"a header and nothing else", "lon lat year\n", "old\n", "old\n"},
        {"one record", "1 2 3 4 5 6 7 8 9 10\n", std::nullopt, line_1_to_10},
        {"a longer old output is cut after the last line", "1 2 3 4 5 6 7 8 9 10\n", std::string(500, 'x'),
         line_1_to_10},
        {"a shorter old output is overwritten", "1 2 3 4 5 6 7 8 9 10\n-118.1234,33.5,2010.0,12,31,0.5,-1.2,0,0,0.0",
         "short\n", two},
        {"an incomplete last record", "1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9", std::nullopt, line_1_to_10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        if (c.fort10) write_file(dir.file("fort.10"), *c.fort10);
        if (c.fort11_before) write_file(dir.file("fort.11"), *c.fort11_before);
        const outcome o = run_catconv(dir);
        EXPECT_EQ(0, o.exit_code);
        EXPECT_EQ("", o.error_text);
        EXPECT_EQ(c.fort11_after, read_file(dir.file("fort.11")));
        EXPECT_EQ(c.fort10.value_or(""), read_file(dir.file("fort.10")).value_or("<missing>"));
    }
}

// The sample catalogue of the quick start, byte for byte against its reference output.
TEST(EndToEnd, SampleCatalogueGivesItsReferenceOutput) {
    temp_dir dir;
    fs::copy_file(fs::path(CATCONV_EXAMPLES_DIR) / "fort.10", dir.file("fort.10"));
    const outcome o = run_catconv(dir);
    EXPECT_EQ(0, o.exit_code);
    EXPECT_EQ("", o.error_text);
    const std::optional<std::string> expected = read_file(std::string(CATCONV_EXAMPLES_DIR) + "/expected.fort.11");
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(expected, read_file(dir.file("fort.11")));
}

TEST(EndToEnd, MissingInputIsCreatedEmpty) {
    temp_dir dir;
    const outcome o = run_catconv(dir);
    EXPECT_EQ(0, o.exit_code);
    EXPECT_EQ("", o.error_text);
    EXPECT_EQ(std::optional<std::string>(""), read_file(dir.file("fort.10")));
    EXPECT_FALSE(fs::exists(dir.file("fort.11")));
}

// An input of many blocks, with the unusual lines that leave the plain path and values that
// cross block boundaries, gives what the in-memory cycle gives.
TEST(EndToEnd, LargeInputMatchesTheInMemoryCycle) {
    std::mt19937_64 rng(99);
    std::string input = "longitude latitude year month day mag depth hour minute second\n";
    while (input.size() < (std::size_t{3} << 20)) {
        input += random_event_line(rng);
        switch (rng() % 50) {
        case 0: input += "1,2,,4 5\t6 7\n8 9 10\n"; break;
        case 1: input += "3*2.5 1e1 2D-1 5-1 7 8 9 10\r\n"; break;
        case 2: input += "bad line\n"; break;
        case 3: input += std::string(rng() % 300, '\n'); break;
        case 4: input += "0." + std::string(rng() % 5000, '0') + "1e10 2 3 4 5 6 7 8 9 10\n"; break;
        default: break;
        }
    }
    input += "0." + std::string(700000, '0') + "5e700000 2 3 4 5 6 7 8 9 10\n";  // longer than a block
    input += std::string(600000, '\n') + "1 2 3 4 5 6 7 8 9 10";
    temp_dir dir;
    write_file(dir.file("fort.10"), input);
    const outcome o = run_catconv(dir);
    EXPECT_EQ(0, o.exit_code);
    EXPECT_EQ("", o.error_text);
    const std::optional<std::string> out = read_file(dir.file("fort.11"));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == convert_in_memory(input)) << "fort.11 differs from the in-memory cycle";
    EXPECT_GT(out->size(), std::size_t{1} << 20);
}

// ---- Failures -----------------------------------------------------------------------------

struct failure_case {
    const char* name;
    std::function<void(const temp_dir&)> setup;
    run_options options;
    std::string diagnostic;
    std::function<void(const temp_dir&)> check;  // what must hold for the files afterwards
};

TEST(EndToEnd, FailuresAreReported) {
    const auto file_is = [](const char* name, std::optional<std::string> content) {
        return [=](const temp_dir& dir) {
            fs::permissions(dir.file(name), fs::perms::owner_read, fs::perm_options::add);
            EXPECT_EQ(content, read_file(dir.file(name))) << name;
        };
    };
    const auto absent = [](const char* name) {
        return [=](const temp_dir& dir) { EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(name)))) << name; };
    };
    const auto nothing = [](const temp_dir&) {};
    const failure_case cases[] = {
        {"fort.11 is a directory",
         [](const temp_dir& dir) {
             write_file(dir.file("fort.10"), records_1_to_10(1));
             fs::create_directory(dir.file("fort.11"));
         },
         {},
         output_diagnostic("write start: can't write file"),
         [](const temp_dir& dir) { EXPECT_TRUE(fs::is_empty(dir.file("fort.11"))); }},
        {"fort.11 can be neither opened nor created",
         [](const temp_dir& dir) {
             write_file(dir.file("fort.10"), records_1_to_10(1));
             fs::create_symlink("no-such-directory/fort.11", dir.file("fort.11"));
         },
         {},
         output_diagnostic("sfe: unit not connected"),
         nothing},
        {"fort.11 without write permission",
         [](const temp_dir& dir) {
             fs::permissions(dir.path(), fs::perms::all);
             write_file(dir.file("fort.10"), records_1_to_10(1));
             write_file(dir.file("fort.11"), "old lines\n");
             make_read_only(dir.file("fort.10"));
             make_read_only(dir.file("fort.11"));
         },
         {.drop_privileges = true},
         output_diagnostic("write start: can't write file"),
         file_is("fort.11", "old lines\n")},
        {"fort.11 missing in a directory without write permission",
         [](const temp_dir& dir) {
             write_file(dir.file("fort.10"), records_1_to_10(1));
             fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         },
         {.drop_privileges = true},
         output_diagnostic("sfe: unit not connected"),
         absent("fort.11")},
        // Descriptors 0-2 and fort.10 take all four: fort.11 cannot be opened, and is there or not.
        {"no descriptor left for a missing fort.11",
         [](const temp_dir& dir) { write_file(dir.file("fort.10"), records_1_to_10(1)); },
         {.descriptor_limit = 4},
         output_diagnostic("sfe: unit not connected"),
         absent("fort.11")},
        {"no descriptor left for an existing fort.11",
         [](const temp_dir& dir) {
             write_file(dir.file("fort.10"), records_1_to_10(1));
             write_file(dir.file("fort.11"), "old lines\n");
         },
         {.descriptor_limit = 4},
         output_diagnostic("write start: can't write file"),
         file_is("fort.11", "old lines\n")},
        {"a full device, found at exit",
         [](const temp_dir& dir) {
             write_file(dir.file("fort.10"), records_1_to_10(3));
             fs::create_symlink("/dev/full", dir.file("fort.11"));
         },
         {},
         output_diagnostic("write: No space left on device"),
         nothing},
        {"a full device, found with a full buffer",
         [](const temp_dir& dir) {
             write_file(dir.file("fort.10"), records_1_to_10(20000));
             fs::create_symlink("/dev/full", dir.file("fort.11"));
         },
         {},
         output_diagnostic("write: No space left on device"),
         nothing},
        // A write that stops part-way (here at a file size limit) leaves only whole lines.
        {"a write that stops part-way",
         [](const temp_dir& dir) { write_file(dir.file("fort.10"), records_1_to_10(100)); },
         {.file_size_limit = 1000},
         output_diagnostic("write: File too large"),
         file_is("fort.11", lines_1_to_10(1000 / 55))},
        {"fort.10 is a directory",
         [](const temp_dir& dir) { fs::create_directory(dir.file("fort.10")); },
         {},
         input_diagnostic("read: Is a directory"),
         absent("fort.11")},
        {"fort.10 is missing and cannot be created",
         [](const temp_dir& dir) { fs::create_symlink("no-such-directory/fort.10", dir.file("fort.10")); },
         {},
         input_diagnostic("open: No such file or directory"),
         absent("fort.11")},
        {"fort.10 cannot be read",
         [](const temp_dir& dir) {
             fs::permissions(dir.path(), fs::perms::all);
             write_file(dir.file("fort.10"), records_1_to_10(1));
             fs::permissions(dir.file("fort.10"), fs::perms::none);
         },
         {.drop_privileges = true},
         input_diagnostic("open: Permission denied"),
         [&](const temp_dir& dir) {
             file_is("fort.10", records_1_to_10(1))(dir);
             absent("fort.11")(dir);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(CATCONV_SANITIZED)
        // The sanitizers' check of an object's dynamic type needs descriptors of its own (a pipe).
        if (c.options.descriptor_limit != RLIM_INFINITY) continue;
#endif
        temp_dir dir;
        c.setup(dir);
        const outcome o = run_catconv(dir, c.options);
        EXPECT_EQ(2, o.exit_code);
        EXPECT_EQ(c.diagnostic, o.error_text);
        c.check(dir);
    }
}

// ---- Signals ------------------------------------------------------------------------------

TEST(EndToEnd, SignalsCloseTheUnitsAndEndTheRun) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    const struct {
        int sig;
        const char* message;
        int exit_code;  // -1: ended by the signal itself
    } cases[] = {
        {SIGINT, "Interrupt\n", 1},  {SIGTERM, "Killed\n", 1},      {SIGFPE, "Floating Exception\n", -1},
        {SIGABRT, "IOT Trap\n", -1}, {SIGTRAP, "Trace trap\n", -1}, {SIGQUIT, "Quit signal\n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fed_run run;
        write_file(run.dir().file("fort.11"), std::string(10000, 'x'));  // longer than what comes
        run.feed(records_1_to_10(3));
        run.feed("1 2 3 4 5\n");  // half a record: not written
        run.signal(c.sig);
        const outcome o = run.wait();
        EXPECT_EQ(c.message, o.error_text);
        if (c.exit_code >= 0) {
            EXPECT_EQ(c.exit_code, o.exit_code);
        } else {
            EXPECT_EQ(c.sig, o.signal);
        }
        EXPECT_EQ(std::optional<std::string>(lines_1_to_10(3)), read_file(run.dir().file("fort.11")));
    }
}

TEST(EndToEnd, IgnoredInterruptAndQuitStayIgnored) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    fed_run run({.ignored_signals = {SIGINT, SIGQUIT}});
    run.feed("1 2 3 4 5 6 7 8 9 10\n");
    run.signal(SIGINT);
    run.signal(SIGQUIT);
    run.feed("1 2 3 4 5 6 7 8 9 10\n");  // still running after both
    run.end_input();
    const outcome o = run.wait();
    EXPECT_EQ(0, o.exit_code);
    EXPECT_EQ("", o.error_text);
    EXPECT_EQ(std::optional<std::string>(lines_1_to_10(2)), read_file(run.dir().file("fort.11")));
}

// SIGINT or SIGTERM while the run is busy converting, at random moments: whenever it lands,
// fort.11 holds whole lines, the first ones of the uninterrupted output.
TEST(EndToEnd, InterruptDuringALongRunLeavesWholeLines) {
    const std::string input = varied_records(400000, 9);
    const std::string full = convert_in_memory(input);
    std::mt19937 rng(11);
    for (const auto& [sig, message] : {std::pair{SIGINT, "Interrupt\n"}, std::pair{SIGTERM, "Killed\n"}}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto delay = std::chrono::microseconds(rng() % 25000);
            SCOPED_TRACE(std::string(message) + " after " + std::to_string(delay.count()) + " us");
            temp_dir dir;
            write_file(dir.file("fort.10"), input);
            child c(dir, {});
            // Once fort.11 exists the handlers are in place; from then on any moment will do.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!fs::exists(dir.file("fort.11"))) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "catconv never wrote";
                std::this_thread::sleep_for(100us);
            }
            std::this_thread::sleep_for(delay);
            ::kill(c.pid(), sig);
            const outcome o = c.wait();
            const std::string out = read_file(dir.file("fort.11")).value_or("");
            if (o.exit_code == 0) {
                EXPECT_TRUE(out == full) << "finished before the signal, but fort.11 is not complete";
            } else {
                EXPECT_EQ(1, o.exit_code);
                EXPECT_EQ(message, o.error_text);
                expect_prefix_of_whole_lines(full, out);
            }
        }
    }
}

}  // namespace
}  // namespace catconv::test
