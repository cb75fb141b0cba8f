// catconv-check as the gate of a pipeline, end to end: the severity gate, ignored codes, several
// files, the map from fort.11 lines to input lines, the comparison with an existing fort.11
// (made by running catconv itself), source lines and colours on a terminal, and the bash
// completion of its options.
#include "process_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace catconv::test {
namespace {

// Each of these three catalogues ends in a line feed, so that the cases can join them into longer
// files: id_column + bad is two lines, of which one converts and one is lost. This one holds ten
// values and gives no finding.
const std::string clean = "1 2 3 4 5 6 7 8 9 10\n";
const std::string id_column = "1 2 3 4 5 6 7 8 9 10 ID7\n";  // a warning: trailing-text
// The x stands in column 5, after longitude and latitude have been stored. Where this is the whole
// catalogue, nothing-converted is reported besides skipped, as the --color=always and --json cases
// expect.
const std::string bad = "1 2 x\n";                           // an error: skipped

// One run of the check: the files to create, the arguments and what must come out. With no FILE
// among the arguments the program reads fort.10, so those cases name their file so.
struct option_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::string> args;
    // The whole of the report, compared for equality: a finding too many fails the case just as a
    // missing one does. It is empty under -q and where the arguments are refused.
    std::string report;
    // The whole error text: summaries of the files, then the total if there are several, or the
    // message about a bad option or a file that cannot be read.
    std::string summary;
    // 0 when the gate lets the catalogue pass, 1 when a finding that counts fails it, 2 when an
    // argument is wrong or a file cannot be read. In the case of a missing file beside a clean
    // one, 2 wins over the clean file's 0.
    int status;
};

TEST(CheckPipeline, OptionsAndTheirErrors) {
    // It starts at the colon, without a file name, so that it serves for fort.10 and for b alike.
    const std::string id_finding =
        ":1:22: warning: text after the tenth value is ignored (are the values shifted?) [trailing-text]\n";
    // It follows a message about wrong arguments. A FILE11 that does not exist also gives status
    // 2, but without this hint, since the command line itself was right.
    const std::string usage_hint = "Try 'catconv-check --help'.\n";
    // Ignoring a code takes its findings out of the report and the gate, not the loss out of the
    // counts: a header, an ID line and a bad line with all three codes ignored give status 0 and 3
    // findings ignored, yet still 1 lost and 1 header. In the --source case the line starts with a
    // tab, which counts as one column: x is in column 23, and the caret's line repeats the tab
    // before 21 spaces so that both line up at any tab width.
    const option_case cases[] = {
        {"warnings fail by default",
         {{"fort.10", id_column}},
         {},
         "fort.10" + id_finding,
         "fort.10: 1 line, 1 event converted, 0 lost, 1 changed\n",
         1},
        {"--fail-on=error passes warnings",
         {{"fort.10", id_column}},
         {"--fail-on=error"},
         "fort.10" + id_finding,
         "fort.10: 1 line, 1 event converted, 0 lost, 1 changed\n",
         0},
        {"--fail-on=error fails on a lost event",
         {{"fort.10", id_column + bad}},
         {"--fail-on=error", "-q"},
         "",
         "fort.10: 2 lines, 1 event converted, 1 lost (1 skipped), 1 changed\n",
         1},
        {"--fail-on=warning",
         {{"fort.10", id_column}},
         {"--fail-on=warning", "-q"},
         "",
         "fort.10: 1 line, 1 event converted, 0 lost, 1 changed\n",
         1},
        {"--fail-on with another level",
         {{"fort.10", clean}},
         {"--fail-on=info"},
         "",
         "catconv-check: --fail-on takes error or warning, not 'info'\n" + usage_hint,
         2},
        {"an ignored code is neither printed nor counted",
         {{"fort.10", id_column + id_column}},
         {"--ignore=trailing-text"},
         "",
         "fort.10: 2 lines, 2 events converted, 0 lost, 0 changed, 2 findings ignored\n",
         0},
        {"codes in a list and repeated",
         {{"fort.10", "lon lat\n" + id_column + bad}},
         {"--ignore=header,trailing-text", "--ignore=skipped"},
         "",
         "fort.10: 3 lines, 1 event converted, 1 lost (1 skipped), 0 changed, 1 header, 3 findings ignored\n",
         0},
        {"an unknown code",
         {{"fort.10", clean}},
         {"--ignore=trailing-text,ids"},
         "",
         "catconv-check: unknown code 'ids' in --ignore; the codes are: skipped, header, text-line, spanning, merged, "
         "incomplete, nothing-converted, second-event, inherited, trailing-text, asterisks, inf, calendar, latitude, "
         "rounding, precision, sign-exponent, fraction, decimal-year, year-off, rounded-year, depth, known-format\n" +
             usage_hint,
         2},
        {"several files, and their total",
         {{"a", clean + clean}, {"b", id_column}},
         {"a", "b"},
         "b" + id_finding,
         "a: 2 lines, 2 events converted, 0 lost, 0 changed\nb: 1 line, 1 event converted, 0 lost, 1 changed\n"
         "total of 2 files: 3 lines, 3 events converted, 0 lost, 1 changed\n",
         1},
        {"an unreadable file among them",
         {{"a", clean}},
         {"missing", "a", "-q"},
         "",
         "catconv-check: missing: No such file or directory\na: 1 line, 1 event converted, 0 lost, 0 changed\n"
         "total of 2 files (1 could not be read: missing): 1 line, 1 event converted, 0 lost, 0 changed\n",
         2},
        {"--map of two files",
         {{"a", clean}, {"b", clean}},
         {"--map", "a", "b"},
         "",
         "catconv-check: --map takes one FILE\n" + usage_hint,
         2},
        {"--against of two files",
         {{"a", clean}, {"b", clean}},
         {"--against=x", "a", "b"},
         "",
         "catconv-check: --against takes one FILE\n" + usage_hint,
         2},
        {"--against without FILE11",
         {{"fort.10", clean}},
         {"--against="},
         "",
         "catconv-check: --against needs a FILE11\n" + usage_hint,
         2},
        {"--against a missing FILE11",
         {{"fort.10", clean}},
         {"--against=fort.11"},
         "",
         "catconv-check: fort.11: No such file or directory\n",
         2},
        {"--color with another value",
         {{"fort.10", clean}},
         {"--color=sometimes"},
         "",
         "catconv-check: --color takes auto, always or never, not 'sometimes'\n" + usage_hint,
         2},
        {"--source shows the line and a caret under the column",
         {{"fort.10", "\t1 2 3 4 5 6 7 8 9 10 x\n1 y\n"}},
         {"--source"},
         "fort.10:1:23: warning: text after the tenth value is ignored (are the values shifted?) [trailing-text]\n"
         "\t1 2 3 4 5 6 7 8 9 10 x\n\t                     ^\n"
         "fort.10:2:3: error: record skipped: a letter 'y' where a number was expected; the values it stored stay "
         "for later records: longitude [skipped]\n1 y\n  ^\n",
         "fort.10: 2 lines, 1 event converted, 1 lost (1 skipped), 1 changed\n",
         1},
        {"--color=always",
         {{"fort.10", bad}},
         {"--color=always", "--no-source"},
         "\033[1mfort.10:1:5:\033[0m \033[1;31merror:\033[0m record skipped: a letter 'x' where a number was "
         "expected; the values it stored stay for later records: longitude, latitude [skipped]\n"
         "\033[1mfort.10:1:1:\033[0m \033[1;31merror:\033[0m no record converts: catconv would leave fort.11 "
         "untouched [nothing-converted]\n",
         "fort.10: 1 line, 0 events converted, 1 lost (1 skipped), 0 changed\n",
         1},
        {"--json is never coloured nor has source lines",
         {{"fort.10", bad}},
         {"--json", "--color=always", "--source", "-q"},
         "{\"file\":\"fort.10\",\"summary\":{\"lines\":1,\"converted\":0,\"lost\":1,\"skipped\":1,\"merged\":0,"
         "\"dropped\":0,\"second_events\":0,\"changed\":0,\"headers\":0,\"text_lines\":0,\"ignored\":0,\"codes\":{"
         "\"skipped\":1,"
         "\"nothing-converted\":1}}}\n",
         "fort.10: 1 line, 0 events converted, 1 lost (1 skipped), 0 changed\n",
         1},
    };
    // Each case gets its own directory, so that no file of an earlier case can stand in for one
    // that should be missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        // The names come from the case and may differ from those in its arguments: "missing" is
        // passed to the check but not written here.
        for (const auto& [name, content] : c.files) write_file(dir.file(name), content);
        const checked r = run_check(dir, {.args = c.args});
        EXPECT_EQ(c.status, r.o.exit_code);
        EXPECT_EQ(c.report, r.report);
        EXPECT_EQ(c.summary, r.o.error_text);
    }
}

// On a terminal the findings come with their source lines and colours, unless NO_COLOR is set
// or the terminal is dumb (TERM=dumb), as compilers decide; util-linux's script gives the check a
// terminal.
TEST(CheckPipeline, TerminalGetsSourceLinesAndColours) {
    // A machine without script skips the test instead of failing it, because without a terminal
    // there is nothing to observe.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script (util-linux) is missing";
    const struct {
        const char* name;
        std::vector<std::string> environment;
        bool colour;
    } cases[] = {
        {"a colour terminal", {"TERM=xterm-256color"}, true},
        {"NO_COLOR=1", {"TERM=xterm-256color", "NO_COLOR=1"}, false},
        {"TERM=dumb", {"TERM=dumb"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("fort.10"), bad);
        // The sh after the script text becomes $0, so the program's path arrives as $1. In script,
        // -c runs that command, -e returns its exit status, -q leaves out the start and end
        // messages, and /dev/null takes the typescript; what the terminal shows goes to the file
        // "screen". Without -e the status test below would see script's own status.
        const run_options options{.environment = c.environment,
                                  .wrapper = {"sh", "-c", "exec script -qec \"$1\" /dev/null", "sh"},
                                  .program = "catconv-check",
                                  .stdout_path = dir.file("screen")};
        const outcome o = run_catconv(dir, options);
        // script passes the check's status on; its terminal's bytes are the screen.
        EXPECT_EQ(1, o.exit_code);
        const std::string screen = read_file(dir.file("screen")).value_or("");
        // The x is in column 5, so four spaces come before the caret. The colour sequence stands
        // after the spaces, directly before the caret.
        const std::string caret = c.colour ? "    \033[1;32m^" : "    ^";
        // A terminal turns a line feed into a carriage return and a line feed, hence \r\n here
        // where the pipeline cases above have \n alone. The source line must be there with and
        // without colour.
        EXPECT_NE(std::string::npos, screen.find("1 2 x\r\n" + caret)) << screen;
        // This compares two truths, so that a colour sequence under NO_COLOR or a dumb terminal
        // fails as surely as a missing one on a colour terminal.
        EXPECT_EQ(c.colour, screen.find("\033[1;31merror:") != std::string::npos) << screen;
    }
}

// Lines of a catalogue whose records store all their fields: converting a record's lines alone
// gives its line of fort.11.
std::string mixed_records(int n, unsigned seed) {
    // The seed is a parameter and the generator's sequence is fixed by the standard, so a failure
    // comes back with the same catalogue on the next run.
    std::mt19937_64 rng(seed);
    std::string s = "lon lat year month day mag depth hour minute second\n";
    for (int i = 0; i < n; ++i) {
        // Cases 4 and 5 both fall to the default, so about a third of the turns add a random event
        // line and the other four kinds share the rest evenly.
        switch (rng() % 6) {
        // Five values and then five more, i first, fill exactly one record over two lines; i makes
        // the output lines differ from one another.
        case 0: s += "1 2 3 4 5\n" + std::to_string(i) + " 7 8 9 10\n"; break;  // merged
        // Two values are stored before the letter stops the record. They cannot show up later,
        // because the records that follow store all their own fields.
        case 1: s += "1 2 bad 4\n"; break;                                      // skipped
        case 2: s += "\n"; break;
        // Three, three and four values make the ten, with a blank line between them that adds
        // none: the map must give a range of four input lines for one output line.
        case 3: s += "1 2 3\n\n4 5 6\n7 8 9 " + std::to_string(i) + "\n"; break;  // over four lines
        default: s += random_event_line(rng); break;
        }
    }
    // Three of ten values and no line feed: an input line that has no line in fort.11 and so no
    // row in the map.
    return s + "1 2 3";  // dropped at the end
}

// A last line without a line feed counts as a line, and a final line feed adds no empty one:
// "a\nb" and "a\nb\n" both give two lines. Empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(CheckPipeline, MapTellsTheInputLinesOfEveryOutputLine) {
    {
        // Header, merged, skipped, a field inherited from line 5, blank lines, dropped at the end.
        temp_dir dir;
        write_file(dir.file("fort.10"),
                   "lon lat\n1 2 3 4 5\n6 7 8 9 10\n1 x\n1 2 3 4 5 6 7 8 9 10\n\n1,2,3,,5,6,7,8,9,10\n1 2 3");
        const checked r = run_check(dir, {.args = {"--map"}});
        // The map ends with 0 although a record was skipped and another dropped, which would fail
        // a plain check.
        EXPECT_EQ(0, r.o.exit_code);
        EXPECT_EQ("1\t2\t3\n2\t5\t5\n3\t7\t7\n", r.report);
    }
    const std::string catalogue = mixed_records(3000, 7);
    temp_dir dir;
    write_file(dir.file("fort.10"), catalogue);
    ASSERT_EQ(0, run_catconv(dir).exit_code);
    const std::vector<std::string> output = lines_of(read_file(dir.file("fort.11")).value_or(""));
    const std::vector<std::string> input = lines_of(catalogue);
    const checked r = run_check(dir, {.args = {"--map"}});
    EXPECT_EQ(0, r.o.exit_code);
    const std::vector<std::string> rows = lines_of(r.report);
    // The loop below takes output[n] for each row, so it must not start unless both have the same
    // length.
    ASSERT_EQ(output.size(), rows.size());
    for (std::size_t n = 0; n < rows.size(); ++n) {
        SCOPED_TRACE(rows[n]);
        std::istringstream row(rows[n]);
        // The zeros make a row that cannot be read as numbers fail at the line test below, as n +
        // 1 is at least 1.
        std::size_t line = 0, first = 0, last = 0;
        row >> line >> first >> last;
        ASSERT_EQ(n + 1, line);
        ASSERT_LE(first, last);
        // This keeps the loop over k inside the input. It must be an ASSERT, because an EXPECT
        // would go on to read past the end.
        ASSERT_LE(last, input.size());
        std::string record;
        // The map counts lines from 1 and the vector from 0. The line feed that getline removed is
        // put back, as a record on a line without one could be dropped.
        for (std::size_t k = first; k <= last; ++k) record += input[k - 1] + "\n";
        // The input lines named by the row, converted alone, must give the same output line. This
        // holds because no record here inherits a field; the catalogue with the empty cell above
        // could not be tested so.
        EXPECT_EQ(output[n] + "\n", convert_in_memory(record));
    }
}

// Whether a fort.11 is the complete, current conversion of its catalogue: each fort.11 is made
// by catconv itself, then cut, edited or left over from a longer catalogue.
TEST(CheckPipeline, AgainstTellsWhetherFort11IsCurrent) {
    const std::string catalogue = mixed_records(300, 8);
    temp_dir made;
    write_file(made.file("fort.10"), catalogue);
    ASSERT_EQ(0, run_catconv(made).exit_code);
    const std::string current = read_file(made.file("fort.11")).value_or("");
    // Lines of fort.11 all have the same length, line feed included, so the size gives their
    // number.
    const std::size_t lines = current.size() / output_record_size;
    ASSERT_GT(lines, 100U);
    // A run that a file-size limit cut short, made by catconv: whole lines, fewer of them.
    temp_dir limited;
    write_file(limited.file("fort.10"), catalogue);
    // The limit leaves room for 40 lines and ten bytes of the next. The size tested below shows
    // that those ten bytes do not stay in the file.
    ASSERT_EQ(2, run_catconv(limited, {.file_size_limit = 40 * output_record_size + 10}).exit_code);
    const std::string cut = read_file(limited.file("fort.11")).value_or("");
    ASSERT_EQ(40 * output_record_size, cut.size());
    // The conversion of a longer catalogue, from before records were deleted from it.
    temp_dir longer;
    // The catalogue ends in an unfinished "1 2 3" without a line feed. With one, that record goes
    // on into the first added line, so three added lines give three output lines beyond the
    // current ones.
    write_file(longer.file("fort.10"), catalogue + "\n" + records_1_to_10(3));
    ASSERT_EQ(0, run_catconv(longer).exit_code);
    const std::string older = read_file(longer.file("fort.11")).value_or("");
    std::string edited = current;
    edited[6 * output_record_size + 3] = '7';
    const std::string line7 = current.substr(6 * output_record_size, output_record_size - 1);
    // An eleventh line longer than the buffer a file is read in: one line that differs.
    const std::string long_line = current.substr(0, 10 * output_record_size) + std::string(263000, 'x') + "\n" +
                                  current.substr(11 * output_record_size);
    // Here the report is compared from its start only, since the line of fort.10 that a difference
    // names depends on the random catalogue. The summary is compared whole.
    const struct {
        const char* name;
        std::string fort11;
        std::string report;
        std::string summary;
        int status;
    } cases[] = {
        {"the current conversion", current, "",
         "fort.11: the current conversion of fort.10, " + std::to_string(lines) + " lines\n", 0},
        {"one line edited", edited, "fort.11:7:4: error: differs from the line catconv writes for fort.10 line",
         "fort.11: not the current conversion of fort.10: 1 line differs\n", 1},
        {"a line longer than the buffer", long_line,
         "fort.11:11:1: error: differs from the line catconv writes for fort.10 line",
         "fort.11: not the current conversion of fort.10: 1 line differs\n", 1},
        {"a run cut short", cut,
         "fort.11:41: error: the file ends after 40 of the " + std::to_string(lines) +
             " lines catconv writes: the last " + std::to_string(lines - 40) +
             " are missing (a run cut short?) [missing-lines]\n",
         "fort.11: not the current conversion of fort.10: " + std::to_string(lines - 40) + " missing at the end\n", 1},
        {"a stale tail", older,
         "fort.11:" + std::to_string(lines + 1) + ": error: the file holds 3 lines after the " + std::to_string(lines) +
             " catconv writes (the tail of an older, longer file?) [stale-tail]\n",
         "fort.11: not the current conversion of fort.10: 3 beyond the end\n", 1},
        {"no line feed at the end", current.substr(0, current.size() - 1),
         "fort.11:" + std::to_string(lines) +
             ": error: the last line has no line feed (a run cut short?) [no-line-feed]\n",
         "fort.11: not the current conversion of fort.10: the last line has no line feed\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("fort.10"), catalogue);
        write_file(dir.file("fort.11"), c.fort11);
        const checked r = run_check(dir, {.args = {"--against=fort.11"}});
        EXPECT_EQ(c.status, r.o.exit_code);
        // Found at position 0 means that the report starts with the expected text, so no other
        // finding may come before it.
        EXPECT_EQ(0U, r.report.find(c.report)) << r.report;
        EXPECT_EQ(c.summary, r.o.error_text);
        // Only this case knows both versions of the line: line7 as catconv wrote it, and the same
        // line with the edited byte.
        if (std::string(c.name) == "one line edited") {
            EXPECT_NE(std::string::npos, r.report.find("\n  expected: " + line7 + "\n")) << r.report;
            std::string found = line7;
            found[3] = '7';
            EXPECT_NE(std::string::npos, r.report.find("\n  found:    " + found + "\n")) << r.report;
        }
        // The optional tells a file that is gone from one that is empty, so the check may neither
        // change nor remove what it compares.
        EXPECT_EQ(std::optional(c.fort11), read_file(dir.file("fort.11"))) << "the check wrote fort.11";
    }
}

// The completion that bash-completion loads: options, their values and a list of codes.
TEST(CheckPipeline, BashCompletesOptionsValuesAndCodes) {
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is missing";
    const std::string script = std::string(CATCONV_SOURCE_DIR) + "/doc/catconv-check.bash";
    // The word being typed and the candidates for it, one on a line in the order the completion
    // gives them. In a list of codes the candidate repeats the codes already typed, as it replaces
    // the whole word.
    const struct {
        const char* word;
        const char* completions;
    } cases[] = {
        {"--fa", "--fail-on=\n"},
        {"--fail-on=e", "--fail-on=error\n"},
        {"--ignore=header,tra", "--ignore=header,trailing-text\n"},
        {"--color=a", "--color=auto\n--color=always\n"},
        {"--no", "--no-source\n"},
        {"--rep", "--report=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        temp_dir dir;
        // The first argument after the bash text is $0, the completion script to source, and the
        // second is $1, the word. COMP_WORDS and COMP_CWORD are what bash sets before it calls a
        // completion function, and COMPREPLY is where the function leaves its candidates. The word
        // goes between single quotes, so a case must not contain one.
        const std::string command =
            "bash -c 'source \"$0\"; COMP_WORDS=(catconv-check \"$1\"); COMP_CWORD=1; "
            "_catconv_check; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" +
            script + "' '" + c.word + "' > " + dir.file("out");
        // An ASSERT, because after a failed command the file "out" says nothing about the
        // completion.
        ASSERT_EQ(0, std::system(command.c_str()));
        EXPECT_EQ(c.completions, read_file(dir.file("out")).value_or(""));
    }
}

}  // namespace
}  // namespace catconv::test
