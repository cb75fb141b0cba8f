// catconv-import end to end: the built program on each layout's fixture (the exact fort.10,
// findings and status), its command line, and the rules of its output file.
#include "process_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace catconv::test {
namespace {

// The program, run through a shell that execs it (the harness's `child` starts its wrapper with
// the converter's path as $0, which the shell leaves aside).
run_options import_options(std::vector<std::string> args) {
    run_options options;
    // The program's path stands in single quotes and the arguments pass through "$@", so a value
    // such as --fixed=(I4,F6.2) arrives as one word, untouched by the shell. Because exec replaces
    // the shell, the process that a test waits for or signals is the program itself.
    options.wrapper = {"/bin/sh", "-c", std::string("exec '") + CATCONV_IMPORT_BINARY + "' \"$@\""};
    options.args = std::move(args);
    return options;
}

// The outcome carries the exit code, signal and error text; standard output is read from a file
// and held beside it.
struct imported {
    outcome o;
    std::string out;  // standard output
};

// Takes only stdin_path and stdout_path from the caller's options; the wrapper and arguments come
// from import_options, and anything else set in options is dropped.
imported run_import(const temp_dir& dir, std::vector<std::string> args, run_options options = {}) {
    run_options o = import_options(std::move(args));
    o.stdin_path = options.stdin_path;
    // Without a path from the caller, standard output goes to a file in the test's own directory.
    // With one, such as /dev/full, nothing is read back and `out` stays empty.
    o.stdout_path = options.stdout_path.empty() ? dir.file("stdout") : options.stdout_path;
    imported r{run_catconv(dir, o), ""};
    if (options.stdout_path.empty()) {
        r.out = read_file(dir.file("stdout")).value_or("<none>");
        // The capture goes away before the test looks, so listing(dir) shows just the test's files
        // and what the program left.
        fs::remove(dir.file("stdout"));
    }
    return r;
}

// Splits at white space with no quoting, so an argument kept in a fixture's `args` file cannot
// itself contain a space.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// The names in a directory, sorted: no temporary file may stay behind.
std::vector<std::string> listing(const temp_dir& dir) {
    std::vector<std::string> names;
    // Takes the names alone and does not follow links, so a dangling symbolic link is listed too.
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting allows a comparison with a literal list, which must
    // itself be in sorted order.
    std::sort(names.begin(), names.end());
    return names;
}

// Holds one directory per fixture, with an input.* file, expected.fort10, expected.stderr,
// expected.status and, where options are needed, args.
const std::string fixtures = CATCONV_IMPORT_FIXTURES;

std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fixtures)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ImportProgram, EachLayoutsFixtureGivesItsExactFort10) {
    const std::vector<std::string> names = fixture_names();
    // Pins the number of fixtures: an empty directory would otherwise pass the loop without
    // testing anything. Adding a fixture means raising this number.
    ASSERT_EQ(7U, names.size());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path from = fs::path(fixtures) / name;
        temp_dir dir;
        std::string input;
        for (const auto& entry : fs::directory_iterator(from)) {
            const std::string file = entry.path().filename().string();
            // rfind with position 0 is a prefix test: "input.csv" matches, "args" does not. With
            // two matches the later one in unspecified order would win, so a fixture should hold a
            // single input.
            if (file.rfind("input.", 0) == 0) input = file;
        }
        ASSERT_FALSE(input.empty());
        // Works on a copy, so outputs and temporaries stay out of the fixtures, and the messages
        // name the bare file, as expected.stderr has it.
        fs::copy_file(from / input, dir.file(input));
        std::vector<std::string> args = words(read_file((from / "args").string()).value_or(""));
        args.push_back(input);
        // value() throws if the file cannot be read, which fails the test instead of comparing
        // with an empty text.
        const std::string expected = read_file((from / "expected.fort10").string()).value();

        // Into a file, and the same bytes to standard output.
        args.push_back("out.fort10");
        const imported to_file = run_import(dir, args);
        EXPECT_EQ(read_file((from / "expected.stderr").string()).value(), to_file.o.error_text);
        // stoi stops at the first character that is no digit, so a final newline in
        // expected.status does no harm.
        EXPECT_EQ(std::stoi(read_file((from / "expected.status").string()).value()), to_file.o.exit_code);
        EXPECT_EQ(expected, read_file(dir.file("out.fort10")).value_or("<none>"));
        EXPECT_EQ("", to_file.out);
        // Dropping the output name leaves the same command line, now writing to standard output;
        // out.fort10 from the first run stays for the check below.
        args.pop_back();
        const imported to_stdout = run_import(dir, args);
        EXPECT_EQ(expected, to_stdout.out);
        EXPECT_EQ(to_file.o.error_text, to_stdout.o.error_text);
        EXPECT_EQ((std::vector<std::string>{input, "out.fort10"}), listing(dir));

        // What it wrote, catconv converts whole: catconv-check finds nothing lost or changed.
        run_options check;
        check.args = {"out.fort10"};
        const checked c = run_check(dir, check);
        EXPECT_EQ(0, c.o.exit_code) << c.o.error_text << c.report;
    }
}

TEST(ImportProgram, CleanInputIsStatusZeroAndQuietPrintsOnlyTheSummary) {
    temp_dir dir;
    write_file(dir.file("events.csv"), "time,latitude,longitude,depth,mag\n2016-01-01T00:00:00Z,1,2,3,4\n");
    const imported r = run_import(dir, {"events.csv"});
    EXPECT_EQ(0, r.o.exit_code);
    // The order changes on the way: longitude 2 and latitude 1 come first, then the date,
    // magnitude 4, depth 3 and the time of day.
    EXPECT_EQ("2 1 2016 1 1 4 3 0 0 00\n", r.out);
    EXPECT_EQ(
        "catconv-import: events.csv: read as csv (line 1: comma-separated column names)\n"
        "events.csv: 1 events, 1 written, 0 not written, 0 changed (0 carried, 0 filled), 0 choices made, 0 centuries "
        "given\n",
        r.o.error_text);

    // The same event with its depth left empty: it cannot be written as it stands, which gives
    // status 1 and no output line.
    write_file(dir.file("events.csv"), "time,latitude,longitude,depth,mag\n2016-01-01T00:00:00Z,1,2,,4\n");
    const imported quiet = run_import(dir, {"-q", "events.csv"});
    EXPECT_EQ(1, quiet.o.exit_code);
    EXPECT_EQ("", quiet.out);
    EXPECT_EQ(
        "events.csv: 1 events, 0 written, 1 not written, 0 changed (0 carried, 0 filled), 0 choices made, 0 centuries "
        "given\n",
        quiet.o.error_text);

    // The missing depth becomes 0 and the line is written, yet the status stays 1, because a
    // filled value still counts as a finding.
    const imported filled = run_import(dir, {"-q", "--missing=0", "events.csv"});
    EXPECT_EQ(1, filled.o.exit_code);
    EXPECT_EQ("2 1 2016 1 1 4 0 0 0 00\n", filled.out);
}

TEST(ImportProgram, StandardInputAndAnExplicitFormat) {
    temp_dir dir;
    write_file(dir.file("events.txt"),
               "#EventID|Time|Latitude|Longitude|Depth/km|MagType|Magnitude\n"
               "a|2016-01-01T00:00:00|1|2|3|ml|4\n");
    run_options in;
    in.stdin_path = dir.file("events.txt");
    // "-" names standard input, which run_import connects to events.txt through in.stdin_path.
    const imported r = run_import(dir, {"-q", "--format=fdsn-text", "-"}, in);
    EXPECT_EQ(0, r.o.exit_code) << r.o.error_text;
    EXPECT_EQ("2 1 2016 1 1 4 3 0 0 00\n", r.out);
}

TEST(ImportProgram, CommandLineAndInputTroubleIsStatusTwo) {
    temp_dir dir;
    write_file(dir.file("events.csv"), "time,latitude,longitude,depth,mag\n2016-01-01T00:00:00Z,1,2,3,4\n");
    write_file(dir.file("notes.txt"), "some notes\n");
    // Ends the messages about the command line itself; trouble with a file's presence or content
    // comes without it.
    const std::string try_help = "\nTry 'catconv-import --help'.\n";
    struct row {
        std::vector<std::string> args;
        std::string error;
    };
    // The rows go from faults in the command line to faults in the input. Only --format=csv on
    // notes.txt gets as far as a summary, since there the reading had begun. For "." the open
    // succeeds and the read is what fails.
    for (const row& r : std::vector<row>{
             {{}, "catconv-import: give FILE and, optionally, OUTPUT" + try_help},
             {{"a", "b", "c"}, "catconv-import: give FILE and, optionally, OUTPUT" + try_help},
             {{"--frobnicate", "events.csv"}, "catconv-import: unknown option '--frobnicate'" + try_help},
             {{"--format=xls", "events.csv"}, "catconv-import: --format: 'xls' is not a format" + try_help},
             {{"--format=columns", "events.csv"}, "catconv-import: --format=columns needs --columns" + try_help},
             {{"--columns=depth=3", "events.csv"},
              "catconv-import: --columns: name the latitude and the longitude columns" + try_help},
             {{"--columns=height=3", "events.csv"},
              "catconv-import: --columns: 'height' is not a field name" + try_help},
             {{"--columns=latitude=0,longitude=1", "events.csv"},
              "catconv-import: --columns: latitude=0: give a column number from 1" + try_help},
             {{"--fixed=(I4,F6.2)", "events.csv"},
              "catconv-import: --fixed: the format has 2 data descriptors; name them after a colon (FORMAT:NAME,...)" +
                  try_help},
             {{"--century=123", "events.csv"},
              "catconv-import: --century: give a two-digit pivot year, 00-99" + try_help},
             {{"--missing=none", "events.csv"}, "catconv-import: --missing: give reject or a number" + try_help},
             {{"--magnitude=", "events.csv"}, "catconv-import: --magnitude: an empty type" + try_help},
             {{"absent.csv"}, "catconv-import: absent.csv: No such file or directory\n"},
             {{"notes.txt"},
              "catconv-import: notes.txt: cannot tell its format from its first lines; give --format (or --columns, "
              "--fixed)\n"},
             {{"--format=csv", "notes.txt"},
              "catconv-import: notes.txt: no line names the columns (a time or date, latitude and longitude)\n"
              "notes.txt: 0 events, 0 written, 0 not written, 0 changed (0 carried, 0 filled), 0 choices made, 0 "
              "centuries given\n"},
             {{"."}, "catconv-import: .: read: Is a directory\n"},
         }) {
        SCOPED_TRACE(r.error);
        const imported i = run_import(dir, r.args);
        EXPECT_EQ(2, i.o.exit_code);
        EXPECT_EQ(r.error, i.o.error_text);
        EXPECT_EQ("", i.out);
    }
    // After all the rows the directory holds just the two inputs: a failed run creates nothing.
    EXPECT_EQ((std::vector<std::string>{"events.csv", "notes.txt"}), listing(dir));
}

TEST(ImportProgram, HelpFitsEightyColumnsAndVersion) {
    temp_dir dir;
    const imported help = run_import(dir, {"--help"});
    EXPECT_EQ(0, help.o.exit_code);
    std::istringstream lines(help.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 80U) << line;
    // Guards the loop above, which would pass on empty help without checking a line.
    EXPECT_GT(count, 20);
    const imported version = run_import(dir, {"--version"});
    EXPECT_EQ(0, version.o.exit_code);
    // CATCONV_VERSION must be a string literal, as it is joined to its neighbours at compile time.
    EXPECT_EQ("catconv-import " CATCONV_VERSION "\n", version.out);
}

const std::string one_event = "time,latitude,longitude,depth,mag\n2016-01-01T00:00:00Z,1,2,3,4\n";
const std::string one_line = "2 1 2016 1 1 4 3 0 0 00\n";

TEST(ImportOutput, RefusesTheInputItselfAndWhatIsNoRegularFile) {
    temp_dir dir;
    write_file(dir.file("events.csv"), one_event);
    // A hard link shares the file but not the name, and the symbolic link below differs in name as
    // well, so comparing paths would miss both; the file's identity has to be compared.
    fs::create_hard_link(dir.file("events.csv"), dir.file("hard.csv"));
    fs::create_symlink("events.csv", dir.file("soft.csv"));
    fs::create_directory(dir.file("directory"));
    // An ordinary open of this FIFO for writing would wait for a reader that does not come, so a
    // late refusal would show as a hang.
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
    fs::create_symlink("nowhere", dir.file("dangling"));
    struct row {
        std::string output;
        std::string error;
    };
    // The last row has no parent directory, and its message shows that the temporary file is what
    // could not be created there.
    for (const row& r : std::vector<row>{
             {"events.csv", "catconv-import: events.csv: is the input file itself\n"},
             {"hard.csv", "catconv-import: hard.csv: is the input file itself\n"},
             {"soft.csv", "catconv-import: soft.csv: is the input file itself\n"},
             {"directory", "catconv-import: directory: exists and is not a regular file\n"},
             {"fifo", "catconv-import: fifo: exists and is not a regular file\n"},
             {"dangling", "catconv-import: dangling: exists and is not a regular file (a symbolic link to nothing)\n"},
             {"missing/out", "catconv-import: missing/out: creating its temporary file: No such file or directory\n"},
         }) {
        SCOPED_TRACE(r.output);
        const imported i = run_import(dir, {"-q", "events.csv", r.output});
        EXPECT_EQ(2, i.o.exit_code);
        EXPECT_EQ(r.error, i.o.error_text);
    }
    EXPECT_EQ(one_event, read_file(dir.file("events.csv")).value());
    EXPECT_EQ((std::vector<std::string>{"dangling", "directory", "events.csv", "fifo", "hard.csv", "soft.csv"}),
              listing(dir));
}

TEST(ImportOutput, ReplacesAWholeFileKeepingItsModeAndFollowsALink) {
    temp_dir dir;
    write_file(dir.file("events.csv"), one_event);
    // Longer than the one line that replaces it, so any bytes left over from the older file would
    // show in the comparison.
    write_file(dir.file("old.fort10"), "an older, longer file\n" + std::string(1000, 'x'));
    // Mode 0640 differs from the 0644 or 0600 that a newly made file commonly gets, so a match
    // below means that the mode was carried over.
    fs::permissions(dir.file("old.fort10"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("old.fort10", dir.file("link.fort10"));
    const imported i = run_import(dir, {"-q", "events.csv", "link.fort10"});
    EXPECT_EQ(0, i.o.exit_code) << i.o.error_text;
    // Replacing the link's own name would turn it into a regular file; it must remain a link, with
    // its target replaced.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.fort10")));
    EXPECT_EQ(one_line, read_file(dir.file("old.fort10")).value());
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
              fs::status(dir.file("old.fort10")).permissions());
    EXPECT_EQ((std::vector<std::string>{"events.csv", "link.fort10", "old.fort10"}), listing(dir));
}

TEST(ImportOutput, TroubleLeavesTheOlderFileAsItWas) {
    temp_dir dir;
    write_file(dir.file("events.xml"), "<?xml version=\"1.0\"?>\n<q:quakeml xmlns:q=\"x\"><eventParameters>\n</q>\n");
    write_file(dir.file("out.fort10"), "older\n");
    const imported i = run_import(dir, {"-q", "events.xml", "out.fort10"});
    EXPECT_EQ(2, i.o.exit_code);
    EXPECT_EQ(
        "catconv-import: events.xml: line 3: XML: mismatched tag\n"
        "events.xml: 0 events, 0 written, 0 not written, 0 changed (0 carried, 0 filled), 0 choices made, 0 centuries "
        "given\n",
        i.o.error_text);
    EXPECT_EQ("older\n", read_file(dir.file("out.fort10")).value());
    EXPECT_EQ((std::vector<std::string>{"events.xml", "out.fort10"}), listing(dir));
}

TEST(ImportOutput, EveryWriteFailureIsReported) {
    temp_dir dir;
    write_file(dir.file("events.csv"), one_event);
    run_options full;
    // This Linux device opens normally and fails each write with "No space left on device".
    full.stdout_path = "/dev/full";
    const imported i = run_import(dir, {"-q", "events.csv"}, full);
    EXPECT_EQ(2, i.o.exit_code);
    // The event converts without trouble but its line did not get out, so the summary counts it as
    // not written.
    EXPECT_EQ(
        "catconv-import: standard output: write: No space left on device\n"
        "events.csv: 1 events, 0 written, 1 not written, 0 changed (0 carried, 0 filled), 0 choices made, 0 centuries "
        "given\n",
        i.o.error_text);
}

TEST(ImportOutput, AFullDiskLeavesTheOlderFileAndNoTemporary) {
    temp_dir dir;
    std::string csv = "time,latitude,longitude,depth,mag\n";
    // Enough events for their output to overfill the small disk.
    for (int k = 0; k < 5000; ++k) csv += "2016-01-01T00:00:00Z,1.234567,2.345678,3.456,4.5\n";
    write_file(dir.file("events.csv"), csv);
    fs::create_directory(dir.file("disk"));
    run_options options;
    // The script saves the status before cat and ls can overwrite $?. Both print to standard
    // error, so the older content and the listing follow the program's messages in error_text; ls
    // -A would also reveal a temporary with a leading dot.
    on_a_small_disk(options, "echo older > disk/out.fort10\n'" + std::string(CATCONV_IMPORT_BINARY) +
                                 "' -q events.csv disk/out.fort10\nstatus=$?\ncat disk/out.fort10 >&2\n"
                                 "ls -A disk >&2\nexit $status");
    const outcome o = run_catconv(dir, options);
    // Status 125 is taken to mean that the disk could not be set up, which skips the test instead
    // of failing it.
    if (o.exit_code == 125) GTEST_SKIP() << "no private mount namespace or tmpfs here: " << o.error_text;
    EXPECT_EQ(2, o.exit_code);
    // All 5000 count as not written, even those that fitted, because the unfinished temporary does
    // not replace the output.
    EXPECT_EQ(
        "catconv-import: disk/out.fort10: write: No space left on device\n"
        "events.csv: 5000 events, 0 written, 5000 not written, 0 changed (0 carried, 0 filled), 0 choices made, 0 "
        "centuries given\n"
        "older\nout.fort10\n",
        o.error_text);
}

TEST(ImportOutput, ASignalRemovesTheTemporaryAndLeavesTheOlderFile) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        temp_dir dir;
        // A FIFO as input holds the run at a known point: it cannot reach the end of its input
        // while the test keeps the writing end open.
        ASSERT_EQ(0, ::mkfifo(dir.file("events.csv").c_str(), 0600));
        write_file(dir.file("out.fort10"), "older\n");
        run_options options = import_options({"-q", "events.csv", "out.fort10"});
        child c(dir, options);
        // The run waits for its input with the temporary made: then the signal comes.
        const int feed = [&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            int fd = -1;
            // A non-blocking open for writing fails until some process has the FIFO open for
            // reading, so success shows that the program has reached its input. After 20 seconds
            // the loop gives up with -1.
            while ((fd = ::open(dir.file("events.csv").c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return fd;
        }();
        ASSERT_GE(feed, 0) << "catconv-import never opened its input";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The third name, beside events.csv and out.fort10, is the temporary. Signalling before it
        // exists would leave its removal untested.
        while (listing(dir).size() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(3U, listing(dir).size()) << "no temporary file";
        // The event is sent but `feed` stays open until the run has ended: closing it sooner would
        // signal the end of input, and the program could finish and replace out.fort10 before the
        // signal came.
        ASSERT_EQ(static_cast<ssize_t>(one_event.size()), ::write(feed, one_event.data(), one_event.size()));
        ::kill(c.pid(), sig);
        const outcome o = c.wait();
        ::close(feed);
        // The run must end by the signal itself, not by an ordinary exit, so that a calling shell
        // can see it was interrupted.
        EXPECT_EQ(sig, o.signal);
        EXPECT_EQ("older\n", read_file(dir.file("out.fort10")).value());
        EXPECT_EQ((std::vector<std::string>{"events.csv", "out.fort10"}), listing(dir));
    }
}

}  // namespace
}  // namespace catconv::test
