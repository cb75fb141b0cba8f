// Hostile inputs and injected faults, end to end: the built catconv against odd bytes, huge
// lines, a disk that fills, system calls that fail on purpose, and signals at random moments.
#include "chunk_rule.hpp"
#include "process_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>

namespace catconv::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr std::size_t mib = std::size_t{1} << 20;

bool on_path(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- Hostile inputs -----------------------------------------------------------------------

struct hostile_case {
    const char* name;
    std::string input;
    std::string output;
};

// Odd bytes are only bad records; huge lines, values and runs of blank lines are read in constant
// memory: the peak size stays within a few MiB of a run over a one-line input.
TEST(HostileInput, ConvertsCorrectlyInBoundedMemory) {
    const std::string record = "1 2 3 4 5 6 7 8 9 10\n";
    std::string split_record;
    for (int v = 1; v <= 10; ++v) split_record += std::to_string(v) + std::string(100, '\n');
    const hostile_case cases[] = {
        {"NUL bytes", "\0\0\0\n1 2 3\0 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10\0\n"s + record, lines_1_to_10(2)},
        {"invalid UTF-8", "\xff\xfe\xfd header\n1 2 3 4 5 6 7 8 9 10 \xc3\x28\xa0\xa1\n\xe2\x82 1 2 3\n" + record,
         lines_1_to_10(2)},
        {"a 64 MiB line of blanks", std::string(64 * mib, ' ') + "\n" + record, lines_1_to_10(1)},
        {"64 MiB of blanks inside a record", "1 2 3 4 5" + std::string(64 * mib, ' ') + "6 7 8 9 10\n",
         lines_1_to_10(1)},
        {"a 64 MiB number", "1" + std::string(64 * mib, '0') + "e-67108864 2 3 4 5 6 7 8 9 10\n", lines_1_to_10(1)},
        {"a 64 MiB fraction", "0." + std::string(64 * mib, '0') + "1e67108865 2 3 4 5 6 7 8 9 10\n", lines_1_to_10(1)},
        {"a 64 MiB repeat count", std::string(64 * mib, '0') + "10*1.5\n",
         "   1  2  2  2  2  1.50   1.5000    1.5000   1.50  1.50\n"},
        {"a 64 MiB line of text", std::string(64 * mib, 'x') + "\n" + record, lines_1_to_10(1)},
        {"millions of blank lines", std::string(3000000, '\n') + record + std::string(3000000, '\n') + record,
         lines_1_to_10(2)},
        {"a record split over a thousand lines", split_record + record, lines_1_to_10(2)},
    };
    long baseline_kib = 0;
    {
        temp_dir dir;
        write_file(dir.file("fort.10"), record);
        baseline_kib = run_catconv(dir).max_rss_kib;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("fort.10"), c.input);
        const outcome o = run_catconv(dir);
        EXPECT_EQ(0, o.exit_code);
        EXPECT_EQ("", o.error_text);
        EXPECT_EQ(std::optional<std::string>(c.output), read_file(dir.file("fort.11")));
        EXPECT_LT(o.max_rss_kib, baseline_kib + 4 * 1024) << "peak size grew with the input";
    }
}

// ---- A disk that fills ----------------------------------------------------------------------

// fort.11 on a 64 KiB tmpfs, mounted in a private mount namespace: the first full buffer is
// written short, then the disk is full. A run where no such namespace can be made is skipped.
TEST(FaultInjection, DiskThatFillsPartWay) {
    if (!on_path("unshare")) GTEST_SKIP() << "unshare (util-linux) is not installed";
    const std::string input = varied_records(20000, 5);
    temp_dir dir;
    write_file(dir.file("input"), input);
    fs::create_directory(dir.file("disk"));
    const std::string script =
        "cd disk && ln -s ../input fort.10 && \"$1\"\n"
        "status=$?\n"
        "cp fort.11 ../fort.11.after\n"
        "exit $status\n";
    run_options options;
    on_a_small_disk(options, script);
    const outcome o = run_catconv(dir, options);
    if (o.exit_code == 125 || o.exit_code == 1) GTEST_SKIP() << "no private tmpfs here: " << o.error_text;
    EXPECT_EQ(2, o.exit_code);
    EXPECT_EQ(output_diagnostic("write: No space left on device"), o.error_text);
    const std::optional<std::string> out = read_file(dir.file("fort.11.after"));
    ASSERT_TRUE(out.has_value());
    EXPECT_GT(out->size(), 0U);
    expect_prefix_of_whole_lines(convert_in_memory(input), *out);
}

// ---- System calls that fail on purpose (libfiu) -----------------------------------------------

// libfiu's preloaded library crashes a binary built with AddressSanitizer, whose interceptors
// wrap the same calls: the sanitizer build leaves these tests to the ordinary one.
#if defined(CATCONV_SANITIZED)
#define SKIP_WITHOUT_FIU() GTEST_SKIP() << "libfiu does not run under the sanitizers"
#else
#define SKIP_WITHOUT_FIU() \
    if (!on_path("fiu-run") || !on_path("fiu-ctrl")) GTEST_SKIP() << "fiu-utils is not installed"
#endif

std::vector<std::string> fiu(const std::string& command, const temp_dir& dir) {
    return {"fiu-run", "-x", "-f", dir.file("fiu-ctrl"), "-c", command};
}

struct injected_case {
    const char* name;
    const char* command;     // the failure point and its errno
    std::string old_fort11;  // "" : none
    int exit_code;
    std::string diagnostic;
    std::function<std::string(const std::string& full)> fort11;  // what fort.11 must hold
};

TEST(FaultInjection, InjectedFailuresAreReported) {
    SKIP_WITHOUT_FIU();
    const std::string input = varied_records(3000, 6);
    const auto all = [](const std::string& full) { return full; };
    const auto none = [](const std::string&) { return std::string(); };
    const injected_case cases[] = {
        {"every write fails", "enable name=posix/io/rw/pwrite,failinfo=5", "", 2,
         output_diagnostic("write: Input/output error"), none},
        {"the disk is full", "enable name=posix/io/rw/pwrite,failinfo=28", "", 2,
         output_diagnostic("write: No space left on device"), none},
        {"closing fort.11 fails", "enable name=posix/io/oc/close,failinfo=5", "", 2,
         output_diagnostic("close: Input/output error"), all},
        {"cutting an old, longer fort.11 fails", "enable name=posix/io/rw/ftruncate,failinfo=5",
         std::string(500000, 'x'), 2, output_diagnostic("truncate: Input/output error"),
         [](const std::string& full) { return full + std::string(500000 - full.size(), 'x'); }},
        {"reading fort.10 fails", "enable name=posix/io/rw/read,failinfo=5", "", 2,
         input_diagnostic("read: Input/output error"), nullptr},
        {"writes come out short", "enable name=posix/io/rw/pwrite/reduce", "", 0, "", all},
        {"reads come out short", "enable name=posix/io/rw/read/reduce", "", 0, "", all},
    };
    const std::string full = convert_in_memory(input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        if (!c.old_fort11.empty()) write_file(dir.file("fort.11"), c.old_fort11);
        const outcome o = run_catconv(dir, {.wrapper = fiu(c.command, dir)});
        EXPECT_EQ(c.exit_code, o.exit_code);
        EXPECT_EQ(c.diagnostic, o.error_text);
        if (c.fort11) {
            EXPECT_TRUE(read_file(dir.file("fort.11")) == c.fort11(full)) << "fort.11 is not as expected";
        } else {
            EXPECT_FALSE(fs::exists(dir.file("fort.11")));
        }
        EXPECT_EQ(std::optional<std::string>(input), read_file(dir.file("fort.10")));
    }
}

// A failure at a chosen call: the first full buffer is written, then writes start to fail, and
// the last buffer is lost with a diagnostic; fort.11 keeps the first buffer's whole lines.
TEST(FaultInjection, WriteFailsAfterTheFirstBlock) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    SKIP_WITHOUT_FIU();
    const std::string first = varied_records(6000, 7);
    const std::string second = varied_records(100, 8);
    const std::string full = convert_in_memory(first + second);
    for (const char* command :
         {"enable name=posix/io/rw/pwrite,failinfo=28", "enable name=posix/io/oc/close,failinfo=5"}) {
        SCOPED_TRACE(command);
        temp_dir ctrl;
        fed_run run({.wrapper = {"fiu-run", "-x", "-f", ctrl.file("fiu-ctrl")}});
        run.feed(first);
        const std::string control =
            "fiu-ctrl -f " + ctrl.file("fiu-ctrl") + " -c '" + command + "' " + std::to_string(run.pid());
        ASSERT_EQ(0, std::system(control.c_str()));
        run.feed(second);
        run.end_input();
        const outcome o = run.wait();
        EXPECT_EQ(2, o.exit_code);
        const std::string out = read_file(run.dir().file("fort.11")).value_or("");
        if (std::string(command).find("pwrite") != std::string::npos) {
            EXPECT_EQ(output_diagnostic("write: No space left on device"), o.error_text);
            EXPECT_EQ(4766 * output_record_size, out.size()) << "the first full buffer";
            expect_prefix_of_whole_lines(full, out);
        } else {
            EXPECT_EQ(output_diagnostic("close: Input/output error"), o.error_text);
            EXPECT_TRUE(out == full);
        }
    }
}

// ---- Memory limits, and calls that fail through a preloaded library ---------------------------

// The sanitizers reserve terabytes of address space and wrap the allocator themselves.
#if defined(CATCONV_SANITIZED)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizers' run time takes the address space and the allocator"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

std::vector<std::string> preloaded(const std::string& fault) { return {"LD_PRELOAD=" CATCONV_FAULT_PRELOAD, fault}; }

// Records of five bytes: eleven times their size in lines, the most a chunk converted ahead holds.
std::string short_records(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i % 3 == 0 ? "1 2 3 4 5 6 7 8 9 10\n" : "10*1\n";
    return s;
}

// The other processors exist for speed only: whatever they cannot have, the run converts on
// fewer, with the same lines as on one processor and status 0, under an address-space limit as
// batch systems set it, with every allocation off the main thread failing, or under a descriptor
// limit that leaves none for the workers beside fort.10 and fort.11.
TEST(MemoryLimits, SecondProcessorsFailuresCostOnlySpeed) {
    const std::vector<int> several = own_processors(6);
    if (several.size() < 2) GTEST_SKIP() << "one processor: no workers whose failures could cost anything";
    const std::string inputs[] = {short_records(240000), varied_records(40000, 11)};
    for (const std::string& input : inputs) {
        ASSERT_GT(input.size(), 4 * chunk_size);
        const std::string expected = convert_in_memory(input);
        const struct {
            const char* name;
            run_options options;
            // A limit or a library the sanitizers' run time does not take: its own allocator, and its
            // check of an object's dynamic type, which needs descriptors of its own (a pipe).
            bool not_under_sanitizers;
        } cases[] = {
            {"allocations off the main thread fail", {.environment = preloaded("CATCONV_FAULT_ALLOC=off-main")}, true},
            {"17,000 KiB of address space", {.address_space_limit = 17000 * 1024}, true},
            {"24 MiB of address space", {.address_space_limit = 24 << 20}, true},
            {"29 MiB of address space", {.address_space_limit = 29 << 20}, true},
            {"five descriptors", {.descriptor_limit = 5}, true},
            {"six descriptors", {.descriptor_limit = 6}, true},
        };
        for (const auto& c : cases) {
#if defined(CATCONV_SANITIZED)
            if (c.not_under_sanitizers) continue;  // see SKIP_UNDER_SANITIZERS
#endif
            for (const std::vector<int>& processors : {own_processors(1), several}) {
                SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(processors.size()) + " processors");
                temp_dir dir;
                write_file(dir.file("fort.10"), input);
                run_options options = c.options;
                options.processors = processors;
                const outcome o = run_catconv(dir, options);
                EXPECT_EQ(0, o.exit_code);
                EXPECT_EQ("", o.error_text);
                EXPECT_TRUE(read_file(dir.file("fort.11")) == expected) << "fort.11 differs";
            }
        }
    }
}

// An allocation the run itself needs fails: a message of its own and status 2, never an abort,
// and no file touched.
TEST(MemoryLimits, RunThatCannotAllocateSaysSo) {
    SKIP_UNDER_SANITIZERS();
    const std::string old_fort11 = "an older fort.11\n";
    for (const bool with_old : {false, true}) {
        SCOPED_TRACE(with_old ? "over an older fort.11" : "no fort.11");
        temp_dir dir;
        write_file(dir.file("fort.10"), records_1_to_10(3));
        if (with_old) write_file(dir.file("fort.11"), old_fort11);
        // Large allocations failing leave the C++ run time its reserve for exceptions; every one
        // failing, from the start, leaves it none.
        for (const char* fault : {"CATCONV_FAULT_ALLOC=large", "CATCONV_FAULT_ALLOC=all"}) {
            SCOPED_TRACE(fault);
            const outcome o = run_catconv(dir, {.environment = preloaded(fault)});
            EXPECT_EQ(2, o.exit_code);
            EXPECT_EQ(0, o.signal);
            EXPECT_EQ("catconv: out of memory\n", o.error_text);
            EXPECT_EQ(with_old ? std::optional(old_fort11) : std::nullopt, read_file(dir.file("fort.11")));
            EXPECT_EQ(std::optional(records_1_to_10(3)), read_file(dir.file("fort.10")));
        }
    }
}

// Whatever the address-space limit, from below the least a run can start with up to where every
// worker starts, in steps of a few tens of KiB where the run's own allocations are at stake: the
// run ends with a status, never by a signal: 0 with every line, or 2 with a diagnostic and whole
// lines of this run only, on one processor and on several.
TEST(MemoryLimits, NoAddressSpaceLimitEndsTheRunByASignal) {
    SKIP_UNDER_SANITIZERS();
    const std::string input = varied_records(20000, 13);  // some 1 MB: workers start on it
    ASSERT_GT(input.size(), 2 * chunk_size);
    const std::string full = convert_in_memory(input);
    std::vector<std::vector<int>> processor_sets = {own_processors(1)};
    if (own_processors(6).size() >= 2) processor_sets.push_back(own_processors(6));
    const auto run_under = [&](rlim_t kib, const std::vector<int>& processors) {
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        outcome o = run_catconv(dir, {.address_space_limit = kib << 10, .processors = processors});
        const std::optional<std::string> out = read_file(dir.file("fort.11"));
        return std::pair{o, out};
    };
    // The dynamic loader itself fails below some limit, with status 127 ("error while loading
    // shared libraries: ...", or "out of memory" while it sets up the thread): the program never
    // ran. catconv's own statuses are 0, 1 and 2.
    const auto never_ran = [](const outcome& o) { return o.exit_code == 127; };
    for (const std::vector<int>& processors : processor_sets) {
        SCOPED_TRACE(std::to_string(processors.size()) + " processors");
        // The least limit the program starts with, to 4 KiB (below 2 MiB or so, exec itself fails).
        rlim_t low = 3072;
        rlim_t high = 256 * 1024;
        ASSERT_TRUE(never_ran(run_under(low, processors).first));
        ASSERT_FALSE(never_ran(run_under(high, processors).first));
        while (high - low > 4) {
            const rlim_t mid = (low + high) / 2;
            (never_ran(run_under(mid, processors).first) ? low : high) = mid;
        }
        int out_of_memory = 0;
        int converted = 0;
        for (rlim_t kib = high - 100; kib < 64 * 1024; kib += kib < high + 3000 ? 20 : 256) {
            SCOPED_TRACE("ulimit -v " + std::to_string(kib));
            const auto [o, out] = run_under(kib, processors);
            ASSERT_FALSE(o.timed_out);
            ASSERT_EQ(0, o.signal) << o.error_text;
            if (never_ran(o)) {
                ASSERT_LT(kib, high + 100) << "the loader failed above the least limit it started with";
                continue;
            }
            if (o.exit_code == 0) {
                ++converted;
                ASSERT_EQ("", o.error_text);
                ASSERT_TRUE(out == full) << "fort.11 is not the full output";
            } else {
                ++out_of_memory;
                ASSERT_EQ(2, o.exit_code);
                ASSERT_FALSE(o.error_text.empty());
                if (out.has_value()) expect_prefix_of_whole_lines(full, *out);
            }
        }
        // The scan went through both outcomes.
        EXPECT_GT(out_of_memory, 0);
        EXPECT_GT(converted, 0);
    }
}

// A file whose status cannot be read (a getattr error of a network file system) cannot be told
// from fort.10, nor be locked or cut: the unit fails before anything is written, and both files
// keep every byte. Descriptors 3 and 4 are fort.10 and fort.11 in a run of a small catalogue.
TEST(FaultInjection, StatusOfAFileThatCannotBeReadFailsItsUnit) {
    SKIP_UNDER_SANITIZERS();
    const std::string input = records_1_to_10(4);
    const std::string older = lines_1_to_10(10) + "an older, longer fort.11\n";
    const struct {
        const char* name;
        const char* fault;
        bool alias;  // fort.11 a symbolic link to fort.10
        std::string diagnostic;
    } cases[] = {
        {"fort.11 a link to fort.10", "CATCONV_FAULT_FSTAT_FD=4", true,
         output_diagnostic("write start: Input/output error")},
        {"an older, longer fort.11", "CATCONV_FAULT_FSTAT_FD=4", false,
         output_diagnostic("write start: Input/output error")},
        {"fort.10", "CATCONV_FAULT_FSTAT_FD=3", false, input_diagnostic("open: Input/output error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        if (c.alias) {
            fs::create_symlink("fort.10", dir.file("fort.11"));
        } else {
            write_file(dir.file("fort.11"), older);
        }
        const outcome o = run_catconv(dir, {.environment = preloaded(c.fault)});
        EXPECT_EQ(2, o.exit_code);
        EXPECT_EQ(c.diagnostic, o.error_text);
        EXPECT_EQ(std::optional(input), read_file(dir.file("fort.10")));
        EXPECT_EQ(std::optional(c.alias ? input : older), read_file(dir.file("fort.11")));
    }
}

// The lock on fort.11: where the file system has no locks, the run converts unlocked; any other
// failure leaves it unknown whether another run holds the file, which is then refused untouched.
TEST(FaultInjection, LockThatCannotBeTakenRefusesTheOutput) {
    SKIP_UNDER_SANITIZERS();
    const std::string input = varied_records(300, 14);
    const std::string full = convert_in_memory(input);
    const std::string older = std::string(full.size() + 1000, 'x');
    const struct {
        const char* name;
        std::string fault;
        std::string diagnostic;  // "": converted in full
    } cases[] = {
        {"no locks on this file system (ENOLCK)", "CATCONV_FAULT_FLOCK=" + std::to_string(ENOLCK), ""},
        {"no locks on this file system (EOPNOTSUPP)", "CATCONV_FAULT_FLOCK=" + std::to_string(EOPNOTSUPP), ""},
        {"interrupted twice", "CATCONV_FAULT_FLOCK=eintr", ""},
        {"an I/O error", "CATCONV_FAULT_FLOCK=" + std::to_string(EIO), output_diagnostic("lock: Input/output error")},
        {"EINVAL", "CATCONV_FAULT_FLOCK=" + std::to_string(EINVAL), output_diagnostic("lock: Invalid argument")},
        {"EBADF", "CATCONV_FAULT_FLOCK=" + std::to_string(EBADF), output_diagnostic("lock: Bad file descriptor")},
        {"ENOMEM", "CATCONV_FAULT_FLOCK=" + std::to_string(ENOMEM), output_diagnostic("lock: Cannot allocate memory")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        write_file(dir.file("fort.11"), older);
        const outcome o = run_catconv(dir, {.environment = preloaded(c.fault)});
        EXPECT_EQ(c.diagnostic.empty() ? 0 : 2, o.exit_code);
        EXPECT_EQ(c.diagnostic, o.error_text);
        EXPECT_TRUE(read_file(dir.file("fort.11")) == (c.diagnostic.empty() ? full : older)) << "fort.11";
        EXPECT_EQ(std::optional(input), read_file(dir.file("fort.10")));
    }
}

// The final cut of an older, longer fort.11: interrupted, it is made again; failed, it is
// reported, and the file holds this run's lines, then the older file's tail.
TEST(FaultInjection, FinalCutIsRetriedAndItsFailureReported) {
    SKIP_UNDER_SANITIZERS();
    const std::string input = varied_records(300, 12);
    const std::string full = convert_in_memory(input);
    const std::string older = std::string(full.size() + 1000, 'x');
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the cut fails" : "the cut is interrupted twice");
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        write_file(dir.file("fort.11"), older);
        const outcome o = run_catconv(
            dir, {.environment = preloaded(fails ? "CATCONV_FAULT_FTRUNCATE=eio" : "CATCONV_FAULT_FTRUNCATE=eintr")});
        EXPECT_EQ(fails ? 2 : 0, o.exit_code);
        EXPECT_EQ(fails ? output_diagnostic("truncate: Input/output error") : "", o.error_text);
        EXPECT_TRUE(read_file(dir.file("fort.11")) == (fails ? full + older.substr(full.size()) : full));
    }
}

// ---- Inputs of every kind of file ----------------------------------------------------------

TEST(FileKinds, InputBehindASymlinkOrFedSlowlyThroughAFifo) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    {
        temp_dir elsewhere;
        write_file(elsewhere.file("catalogue"), records_1_to_10(2));
        temp_dir dir;
        fs::create_symlink(elsewhere.file("catalogue"), dir.file("fort.10"));
        const outcome o = run_catconv(dir);
        EXPECT_EQ(0, o.exit_code);
        EXPECT_EQ("", o.error_text);
        EXPECT_EQ(std::optional<std::string>(lines_1_to_10(2)), read_file(dir.file("fort.11")));
        EXPECT_EQ(std::optional<std::string>(records_1_to_10(2)), read_file(elsewhere.file("catalogue")));
    }
    {
        // A record, and a value, cut across pieces that arrive one by one.
        fed_run run;
        for (const char* piece : {"1 2 3", " 4 5 6 7", " 8 9 1", "0\n", "1,2,3,4,5,6,7,8,9,", "10", "\n"}) {
            run.feed(piece);
        }
        run.end_input();
        const outcome o = run.wait();
        EXPECT_EQ(0, o.exit_code);
        EXPECT_EQ("", o.error_text);
        EXPECT_EQ(std::optional<std::string>(lines_1_to_10(2)), read_file(run.dir().file("fort.11")));
    }
}

}  // namespace
}  // namespace catconv::test
