// catconv-check as the users of a linter expect it: one ordered stream of findings and summaries,
// options whose values follow them either way, --explain, notes, source windows of long lines,
// colours a terminal can show, a closed pipe as filters meet one, the completion in a real
// interactive bash on a pseudo-terminal, and every code told alike by the table, --help, the
// completion and the manual.
#include "check_against.hpp"
#include "check_report.hpp"
#include "process_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <pty.h>
#include <regex>
#include <set>
#include <sstream>

namespace catconv::test {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string trailing_text_lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "1 2 3 4 5 6 7 8 9 10 ID" + std::to_string(100000 + i) + "\n";
    return s;
}

// Findings and summaries into one file or pipe (2>&1): each summary after its file's findings,
// each message in its place, no line cut in two at a buffer's end.
TEST(CheckInterface, FindingsAndSummariesAreOneOrderedStream) {
    temp_dir dir;
    write_file(dir.file("a"), trailing_text_lines(300));  // far more than a pipe's 4 KiB buffer
    write_file(dir.file("b"), trailing_text_lines(7) + "1 2 x\n");
    const checked a = run_check(dir, {.args = {"--no-source", "--all", "a"}});
    const checked b = run_check(dir, {.args = {"--no-source", "--all", "b"}});
    ASSERT_GT(a.report.size(), 16384U);
    const std::string expected = a.report + a.o.error_text + "catconv-check: missing: No such file or directory\n" +
                                 b.report + b.o.error_text +
                                 "total of 3 files (1 could not be read: missing): 308 lines, 307 events converted, 1 "
                                 "lost (1 skipped), 307 changed\n";
    for (const char* to : {"> out 2>&1", "2>&1 | cat > out"}) {
        SCOPED_TRACE(to);
        const outcome o = run_catconv(
            dir,
            {.wrapper = {"bash", "-c",
                         std::string("\"$1\" --no-source --all a missing b ") + to + "; exit ${PIPESTATUS[0]}", "bash"},
             .program = "catconv-check"});
        EXPECT_EQ(2, o.exit_code) << o.error_text;
        EXPECT_EQ(expected, read_file(dir.file("out")).value_or(""));
    }
}

// An option's value as getopt_long takes it: after '=' or as the next argument, whatever it is.
TEST(CheckInterface, ValuesFollowTheirOptionsEitherWay) {
    const std::string usage_hint = "Try 'catconv-check --help'.\n";
    const struct {
        std::vector<std::string> joined;
        std::vector<std::string> apart;
    } pairs[] = {
        {{"--fail-on=error"}, {"--fail-on", "error"}},
        {{"--ignore=trailing-text,header"}, {"--ignore", "trailing-text,header"}},
        {{"--color=always", "--source"}, {"--color", "always", "--source"}},
        {{"--color=never"}, {"--color", "never"}},
        {{"--against=fort.11"}, {"--against", "fort.11"}},
        {{"--report=page.html", "-q"}, {"--report", "page.html", "-q"}},
        {{"--explain=spanning"}, {"--explain", "spanning"}},
        {{"--fail-on=info"}, {"--fail-on", "info"}},
    };
    temp_dir dir;
    write_file(dir.file("fort.10"), "lon lat\n" + trailing_text_lines(2) + "1 2 x\n");
    ASSERT_EQ(0, run_catconv(dir).exit_code);
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.joined[0]);
        const checked joined = run_check(dir, {.args = p.joined});
        const std::optional<std::string> page = read_file(dir.file("page.html"));
        fs::remove(dir.file("page.html"));
        const checked apart = run_check(dir, {.args = p.apart});
        EXPECT_EQ(joined.o.exit_code, apart.o.exit_code);
        EXPECT_EQ(joined.report, apart.report);
        EXPECT_EQ(joined.o.error_text, apart.o.error_text);
        EXPECT_EQ(page.has_value(), fs::exists(dir.file("page.html")));
        fs::remove(dir.file("page.html"));
        EXPECT_EQ(std::string::npos, apart.o.error_text.find("unknown option")) << apart.o.error_text;
    }
    // The next argument is the value even when it looks like an option, as getopt_long has it.
    const checked odd = run_check(dir, {.args = {"--against", "--json"}});
    EXPECT_EQ("catconv-check: --json: No such file or directory\n", odd.o.error_text);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } errors[] = {
        {{"--fail-on"}, "catconv-check: --fail-on needs a LEVEL\n" + usage_hint},
        {{"-q", "--ignore"}, "catconv-check: --ignore needs a CODE\n" + usage_hint},
        {{"--color"}, "catconv-check: --color needs a WHEN\n" + usage_hint},
        {{"--against"}, "catconv-check: --against needs a FILE11\n" + usage_hint},
        {{"--report"}, "catconv-check: --report needs a PAGE.html\n" + usage_hint},
        {{"--explain"}, "catconv-check: --explain needs a CODE\n" + usage_hint},
        {{"--quiet=yes"}, "catconv-check: unknown option '--quiet=yes'\n" + usage_hint},
        {{"--map", "--against=fort.11"}, "catconv-check: --map and --against do not go together\n" + usage_hint},
        {{"--against", "fort.11", "--map"}, "catconv-check: --map and --against do not go together\n" + usage_hint},
        {{"--against=-", "-"}, "catconv-check: standard input (-) may be given once\n" + usage_hint},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.args[0]);
        const checked r = run_check(dir, {.args = e.args});
        EXPECT_EQ(2, r.o.exit_code);
        EXPECT_EQ(e.message, r.o.error_text);
        EXPECT_EQ("", r.report);
    }
}

// --against: the column of the first difference and a hint for CRLF line ends, FILE11 from
// standard input, -q, and with --json a verdict and the catalogue's summary.
TEST(CheckInterface, AgainstTellsWhereAndWhyAndHasAVerdict) {
    temp_dir dir;
    write_file(dir.file("fort.10"), "lon lat\n" + records_1_to_10(2) + "1 x\n");
    ASSERT_EQ(0, run_catconv(dir).exit_code);
    const std::string current = read_file(dir.file("fort.11")).value_or("");
    ASSERT_EQ(2 * output_record_size, current.size());
    const std::string line = current.substr(0, output_record_size - 1);
    std::string crlf;
    for (const std::string& l : split_lines(current)) crlf += l + "\r\n";
    std::string edited = current;
    edited[output_record_size + 3] = '7';
    write_file(dir.file("crlf.11"), crlf);
    write_file(dir.file("edited.11"), edited);

    const checked r = run_check(dir, {.args = {"--against=crlf.11"}});
    EXPECT_EQ(1, r.o.exit_code);
    EXPECT_EQ(
        "crlf.11:1:55: error: differs from the line catconv writes for fort.10 line 2: the line ends in a "
        "carriage return (CRLF line ends?) [differs]\n  expected: " +
            line + "\n  found:    " + line + "?\n" + std::string(12 + 54, ' ') + "^\n",
        r.report);
    EXPECT_EQ(
        "crlf.11: not the current conversion of fort.10: 2 lines differ (only by a carriage return at the end: "
        "CRLF line ends?)\n",
        r.o.error_text);
    const checked e = run_check(dir, {.args = {"--against=edited.11"}});
    EXPECT_EQ(0U, e.report.find("edited.11:2:4: error: differs from the line catconv writes for fort.10 line 3 "
                                "[differs]\n"))
        << e.report;
    EXPECT_NE(std::string::npos, e.report.find("\n" + std::string(12 + 3, ' ') + "^\n")) << e.report;

    // -q prints nothing but the summary.
    const checked quiet = run_check(dir, {.args = {"-q", "--against=crlf.11"}});
    EXPECT_EQ(1, quiet.o.exit_code);
    EXPECT_EQ("", quiet.report);
    EXPECT_EQ(r.o.error_text, quiet.o.error_text);

    // FILE11 from standard input.
    const checked piped = run_check(dir, {.args = {"--against=-"}, .stdin_path = dir.file("edited.11")});
    EXPECT_EQ(1, piped.o.exit_code);
    EXPECT_EQ(0U, piped.report.find("<stdin>:2:4: error: differs")) << piped.report;
    EXPECT_EQ("<stdin>: not the current conversion of fort.10: 1 line differs\n", piped.o.error_text);
    const checked same = run_check(dir, {.args = {"--against", "-"}, .stdin_path = dir.file("fort.11")});
    EXPECT_EQ(0, same.o.exit_code);
    EXPECT_EQ("<stdin>: the current conversion of fort.10, 2 lines\n", same.o.error_text);

    // JSON: the finding with its column, the verdict, the catalogue's summary (no count of
    // events changed: they are not judged here).
    const std::string summary =
        "{\"file\":\"fort.10\",\"summary\":{\"lines\":4,\"converted\":2,\"lost\":1,\"skipped\":1,\"merged\":0,"
        "\"dropped\":0,\"second_events\":0,\"headers\":1,\"text_lines\":0,\"ignored\":0,\"codes\":{\"skipped\":1,"
        "\"header\":1}}}\n";
    const checked json = run_check(dir, {.args = {"--json", "--against=edited.11"}});
    EXPECT_EQ(1, json.o.exit_code);
    std::string found = line;
    found[3] = '7';
    EXPECT_EQ(
        "{\"file\":\"edited.11\",\"line\":2,\"column\":4,\"kind\":\"error\",\"code\":\"differs\",\"message\":"
        "\"differs from the line catconv writes for fort.10 line 3\",\"expected\":\"" +
            line + "\",\"found\":\"" + found +
            "\"}\n{\"file\":\"edited.11\",\"catalogue\":\"fort.10\",\"verdict\":{\"current\":false,\"lines\":2,"
            "\"expected_lines\":2,\"differing\":1,\"missing\":0,\"beyond\":0,\"no_line_feed\":false}}\n" +
            summary,
        json.report);
    const checked json_quiet = run_check(dir, {.args = {"--json", "-q", "--against=fort.11"}});
    EXPECT_EQ(0, json_quiet.o.exit_code);
    EXPECT_EQ(
        "{\"file\":\"fort.11\",\"catalogue\":\"fort.10\",\"verdict\":{\"current\":true,\"lines\":2,"
        "\"expected_lines\":2,\"differing\":0,\"missing\":0,\"beyond\":0,\"no_line_feed\":false}}\n" +
            summary,
        json_quiet.report);
}

// Several FILEs: a total that names those that could not be read, statistics labelled with a
// total block, and with --json an object for an unreadable file and one for the total.
TEST(CheckInterface, SeveralFilesHaveATotalInEveryForm) {
    temp_dir dir;
    write_file(dir.file("a"), trailing_text_lines(2));
    write_file(dir.file("b"), "1 2 x\n" + records_1_to_10(1));
    const std::string a_summary = "a: 2 lines, 2 events converted, 0 lost, 2 changed\n";
    const std::string b_summary = "b: 2 lines, 1 event converted, 1 lost (1 skipped), 0 changed\n";
    const std::string counts = "4 lines, 3 events converted, 1 lost (1 skipped), 2 changed\n";
    const checked one_missing = run_check(dir, {.args = {"-q", "a", "x.txt", "b"}});
    EXPECT_EQ(2, one_missing.o.exit_code);
    EXPECT_EQ(a_summary + "catconv-check: x.txt: No such file or directory\n" + b_summary +
                  "total of 3 files (1 could not be read: x.txt): " + counts,
              one_missing.o.error_text);
    const checked two_missing = run_check(dir, {.args = {"-q", "a", "x.txt", "b", "y.txt"}});
    EXPECT_NE(std::string::npos,
              two_missing.o.error_text.find("\ntotal of 4 files (2 could not be read: x.txt, y.txt): " + counts))
        << two_missing.o.error_text;
    const checked all_read = run_check(dir, {.args = {"-q", "a", "b"}});
    EXPECT_EQ(a_summary + b_summary + "total of 2 files: " + counts, all_read.o.error_text);

    write_file(dir.file("clean"), records_1_to_10(1));
    const checked statistics = run_check(dir, {.args = {"-q", "--statistics", "a", "x.txt", "b", "clean"}});
    EXPECT_EQ(
        "a: findings by code\n         2  trailing-text      warning\n"
        "b: findings by code\n         1  skipped            error\n"
        "clean: no findings\n"
        "total of 4 files (1 could not be read: x.txt): findings by code\n"
        "         2  trailing-text      warning\n         1  skipped            error\n",
        statistics.report);
    const checked one_file = run_check(dir, {.args = {"-q", "--statistics", "a"}});
    EXPECT_EQ("         2  trailing-text      warning\n", one_file.report) << "one file's block is as it was";

    const checked json = run_check(dir, {.args = {"-q", "--json", "a", "x.txt", "b"}});
    const std::vector<std::string> objects = split_lines(json.report);
    ASSERT_EQ(4U, objects.size()) << json.report;
    EXPECT_EQ(0U, objects[0].find("{\"file\":\"a\",\"summary\":{\"lines\":2,"));
    EXPECT_EQ("{\"file\":\"x.txt\",\"error\":\"No such file or directory\"}", objects[1]);
    EXPECT_EQ(0U, objects[2].find("{\"file\":\"b\",\"summary\":{\"lines\":2,"));
    EXPECT_EQ(
        "{\"total\":{\"files\":3,\"unreadable\":[\"x.txt\"]},\"summary\":{\"lines\":4,\"converted\":3,\"lost\":1,"
        "\"skipped\":1,\"merged\":0,\"dropped\":0,\"second_events\":0,\"changed\":2,\"headers\":0,\"text_lines\":"
        "0,\"ignored\":0,\"codes\":{\"skipped\":1,\"trailing-text\":2}}}",
        objects[3]);
}

// A report_writer's output for findings made here.
std::string written(const report_options& options, const std::vector<finding>& findings) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&data, &size);
    {
        report_writer writer(options, out, "cat.txt");
        for (const finding& f : findings) writer.write(f);
    }
    std::fclose(out);
    std::string s(data, size);
    std::free(data);
    return s;
}

finding inherited_at(std::uint64_t line, std::uint64_t column, std::string_view source,
                     std::vector<finding_note> notes) {
    return {finding_kind::warning,
            line,
            column,
            finding_code::inherited,
            "inherited",
            "fields kept",
            "month",
            0,
            source,
            notes};
}

// Notes follow their finding as compilers print theirs, in every form.
TEST(CheckInterface, NotesFollowTheirFinding) {
    const std::string source = "1,2,3,,5,6,7,8,9,10";
    const finding f = inherited_at(4, 7, source, {{2, 1, "month was last stored here"}, {4, 3, "and here"}});
    EXPECT_EQ(
        "cat.txt:4:7: warning: fields kept [inherited]\ncat.txt:2:1: note: month was last stored here\n"
        "cat.txt:4:3: note: and here\n",
        written({}, {f}));
    // With source lines: the note on the finding's own line shows it, with its caret.
    EXPECT_EQ("cat.txt:4:7: warning: fields kept [inherited]\n" + source +
                  "\n      ^\ncat.txt:2:1: note: month was last stored here\ncat.txt:4:3: note: and here\n" + source +
                  "\n  ^\n",
              written({.source = true}, {f}));
    EXPECT_EQ(
        "\033[1mcat.txt:4:7:\033[0m \033[1;35mwarning:\033[0m fields kept [inherited]\n"
        "\033[1mcat.txt:2:1:\033[0m \033[1;36mnote:\033[0m month was last stored here\n"
        "\033[1mcat.txt:4:3:\033[0m \033[1;36mnote:\033[0m and here\n",
        written({.color = true}, {f}));
    EXPECT_EQ(
        "{\"file\":\"cat.txt\",\"line\":4,\"column\":7,\"kind\":\"warning\",\"code\":\"inherited\",\"message\":"
        "\"fields kept\",\"field\":\"month\",\"notes\":[{\"line\":2,\"column\":1,\"message\":\"month was last stored "
        "here\"},{\"line\":4,\"column\":3,\"message\":\"and here\"}]}\n",
        written({.json = true}, {f}));
    // Over the cap, a finding goes with its notes.
    std::vector<finding> many(report_writer::per_code_cap + 1, f);
    const std::string capped = written({}, many);
    std::size_t notes = 0;
    for (std::size_t at = capped.find(": note: "); at != std::string::npos; at = capped.find(": note: ", at + 1)) {
        ++notes;
    }
    EXPECT_EQ(2 * report_writer::per_code_cap, notes);

    // End to end: the inherited field's note names the line it was stored on.
    temp_dir dir;
    write_file(dir.file("fort.10"), "1,2,3,4,5,6,7,8,9,10\n\n1,2,3,,5,6,7,8,9,10\n");
    const checked text = run_check(dir, {.args = {"--no-source"}});
    EXPECT_NE(std::string::npos, text.report.find("[inherited]\nfort.10:1:1: note: ")) << text.report;
    const checked json = run_check(dir, {.args = {"--json"}});
    EXPECT_NE(std::string::npos, json.report.find(",\"notes\":[{\"line\":1,\"column\":1,\"message\":")) << json.report;
}

// A line longer than 512 bytes shows as a window around the column, marked where it is cut.
TEST(CheckInterface, LongSourceLinesShowAWindowAroundTheColumn) {
    const struct {
        const char* name;
        std::string line;
        std::uint64_t column;
        std::string shown;
        std::string caret;
    } cases[] = {
        {"a short line, whole", "1 2 x", 5, "1 2 x", "    ^"},
        {"cut at both ends", std::string(1000, 'a') + "X" + std::string(999, 'b'), 1001,
         "..." + std::string(256, 'a') + "X" + std::string(255, 'b') + "...", std::string(3 + 256, ' ') + "^"},
        {"near the start: cut at the end only", "X" + std::string(1999, 'b'), 1, "X" + std::string(511, 'b') + "...",
         "^"},
        {"near the end: cut at the start only", std::string(1999, 'a') + "X", 2000, "..." + std::string(511, 'a') + "X",
         std::string(3 + 511, ' ') + "^"},
        {"just past the end", std::string(1000, 'a'), 1001, "..." + std::string(512, 'a'),
         std::string(3 + 512, ' ') + "^"},
        // A character of several bytes is never cut, and takes one column above the caret.
        {"a UTF-8 character at the cut",
         std::string(742, 'a') + "\xc3\xa9" + std::string(255, 'a') + "X" + std::string(999, 'b'), 1000,
         "...\xc3\xa9" + std::string(255, 'a') + "X" + std::string(255, 'b') + "...",
         std::string(3 + 1 + 255, ' ') + "^"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("cat.txt:1:" + std::to_string(c.column) + ": warning: fields kept [inherited]\n" + c.shown + "\n" +
                      c.caret + "\n",
                  written({.source = true}, {inherited_at(1, c.column, c.line, {})}));
    }
    // End to end: text after the tenth value far along a long line.
    temp_dir dir;
    write_file(dir.file("fort.10"),
               "1 2 3 4 5 6 7 8 9 10" + std::string(2000, ' ') + "ID7" + std::string(700, ' ') + "\n");
    const checked r = run_check(dir, {.args = {"--source"}});
    const std::vector<std::string> lines = split_lines(r.report);
    ASSERT_EQ(3U, lines.size()) << r.report;
    EXPECT_EQ(0U, lines[0].find("fort.10:1:2021: warning: text after the tenth value"));
    EXPECT_EQ("..." + std::string(256, ' ') + "ID7" + std::string(253, ' ') + "...", lines[1]);
    EXPECT_EQ(std::string(3 + 256, ' ') + "^", lines[2]);
}

// What the help says fits a terminal of 80 columns.
TEST(CheckInterface, HelpFitsEightyColumns) {
    temp_dir dir;
    const checked help = run_check(dir, {.args = {"--help"}});
    ASSERT_EQ(0, help.o.exit_code);
    const std::vector<std::string> lines = split_lines(help.report);
    ASSERT_GT(lines.size(), 20U);
    for (const std::string& l : lines) EXPECT_LE(l.size(), 80U) << l;
}

// The manual's FINDINGS, one plain-text paragraph a code, read from the page's source: the
// macros' words, the escapes it uses as the characters they stand for.
std::map<std::string, std::string> manual_findings() {
    const std::string page = read_file(std::string(CATCONV_SOURCE_DIR) + "/doc/catconv-check.1").value_or("");
    const std::size_t from = page.find("\n.SH FINDINGS\n");
    const std::size_t to = page.find("\n.SH ", from + 1);
    EXPECT_NE(std::string::npos, from);
    const std::vector<std::string> lines = split_lines(page.substr(from, to - from));
    const auto plain = [](std::string l) {
        for (const auto& [escape, meant] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(+-", "\u00b1"}}) {
            for (std::size_t at = l.find(escape); at != std::string::npos; at = l.find(escape, at + meant.size())) {
                l.replace(at, escape.size(), meant);
            }
        }
        if (l.rfind(".B ", 0) == 0 || l.rfind(".I ", 0) == 0) return l.substr(3);
        if (l.rfind(".BR ", 0) == 0 || l.rfind(".RB ", 0) == 0) {
            l = l.substr(4);
            l.erase(std::remove(l.begin(), l.end(), ' '), l.end());  // alternating fonts, no blank between
        }
        return l;
    };
    std::map<std::string, std::string> entries;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP") continue;
        const std::string code = lines[++i].substr(3);
        std::string text;
        while (i + 1 < lines.size() && lines[i + 1] != ".TP" && lines[i + 1].rfind(".PP", 0) != 0) {
            text += (text.empty() ? "" : " ") + plain(lines[++i]);
        }
        entries[code] = text;
    }
    return entries;
}

// --explain prints the manual's entry of a code; an unknown one is a usage error that lists them.
TEST(CheckInterface, ExplainTellsWhatACodeMeans) {
    const std::map<std::string, std::string> manual = manual_findings();
    for (std::size_t c = 0; c < finding_codes; ++c) {
        const std::string name(code_table[c].name);
        SCOPED_TRACE(name);
        ASSERT_EQ(1U, manual.count(name)) << "not in the manual's FINDINGS";
        EXPECT_EQ(manual.at(name), code_explanation(static_cast<finding_code>(c)));
    }
    for (const comparison_code& c : comparison_codes) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1U, manual.count(std::string(c.name))) << "not in the manual's FINDINGS";
        EXPECT_EQ(manual.at(std::string(c.name)), c.text);
    }
    temp_dir dir;
    const checked merged = run_check(dir, {.args = {"--explain=merged"}});
    EXPECT_EQ(0, merged.o.exit_code);
    EXPECT_EQ(
        "merged: an error (an event lost)\n"
        "    A record that reads its values from several lines and leaves values on its\n"
        "    last line after its tenth: which lines, and how many values are thrown away.\n"
        "    A line with a value missing takes the next line's values, and the event on\n"
        "    that line is lost.\n",
        merged.report);
    for (std::size_t c = 0; c < finding_codes; ++c) {
        const checked r = run_check(dir, {.args = {"--explain", std::string(code_table[c].name)}});
        EXPECT_EQ(0, r.o.exit_code);
        EXPECT_EQ(explanation_text(static_cast<finding_code>(c)), r.report);
        for (const std::string& l : split_lines(r.report)) EXPECT_LE(l.size(), 80U) << l;
    }
    const checked differs = run_check(dir, {.args = {"--explain=differs"}});
    EXPECT_EQ(0, differs.o.exit_code);
    EXPECT_EQ(0U, differs.report.find("differs: an error (FILE11 is not the current conversion; see --against)\n"
                                      "    A line of FILE11 is not the line catconv writes for its record: "))
        << differs.report;
    const checked unknown = run_check(dir, {.args = {"--explain=ids"}});
    EXPECT_EQ(2, unknown.o.exit_code);
    EXPECT_EQ("", unknown.report);
    EXPECT_EQ(0U, unknown.o.error_text.find("catconv-check: unknown code 'ids' in --explain; the codes are: skipped, "
                                            "header, text-line, "))
        << unknown.o.error_text;
}

// Every code of the table, and no other, in --help's lists, in the completion's and in the
// manual's FINDINGS.
TEST(CheckInterface, EveryCodeIsInTheHelpTheCompletionAndTheManual) {
    std::set<std::string> table;
    for (const code_info& c : code_table) table.insert(std::string(c.name));
    // --help: the words of its "Errors: ... Warnings: ..." lists.
    temp_dir dir;
    const checked help = run_check(dir, {.args = {"--help"}});
    std::string flat = help.report;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::smatch m;
    ASSERT_TRUE(std::regex_search(flat, m, std::regex("Errors: ([^.]*)\\. Warnings: ([^.]*)\\."))) << help.report;
    std::set<std::string> in_help;
    for (const std::string& list : {m[1].str(), m[2].str()}) {
        std::istringstream words(std::regex_replace(list, std::regex(","), " "));
        for (std::string w; words >> w;) in_help.insert(w);
    }
    EXPECT_EQ(table, in_help) << "--help";
    // The manual's FINDINGS: the findings' codes and those of --against.
    std::set<std::string> explained = table;
    for (const comparison_code& c : comparison_codes) explained.insert(std::string(c.name));
    std::set<std::string> in_manual;
    for (const auto& [code, text] : manual_findings()) in_manual.insert(code);
    EXPECT_EQ(explained, in_manual) << "the manual's FINDINGS";
    // The completion, as bash runs it: the codes --ignore= and --explain= offer.
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is missing";
    for (const auto& [option, codes] : {std::pair{"--ignore", table}, {"--explain", explained}}) {
        const std::string command =
            "bash -c 'source \"$0\"; COMP_WORDS=(catconv-check \"$1\" = \"\"); COMP_CWORD=3; "
            "_catconv_check; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" +
            std::string(CATCONV_SOURCE_DIR) + "/doc/catconv-check.bash' " + option + " > " + dir.file("out");
        ASSERT_EQ(0, std::system(command.c_str()));
        const std::vector<std::string> offered = split_lines(read_file(dir.file("out")).value_or(""));
        EXPECT_EQ(codes, std::set<std::string>(offered.begin(), offered.end())) << option;
    }
}

// With SIGPIPE at its default action, a reader that goes away ends the check by that signal,
// quietly, as it ends other filters; with SIGPIPE ignored, status 2 and the system's message.
TEST(CheckInterface, AClosedPipeEndsTheCheckAsItEndsAFilter) {
    const std::string script = "yes '1 2 3 x' 2>/dev/null | \"$1\" - | head -n 1 >/dev/null; exit \"${PIPESTATUS[1]}\"";
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default action");
        temp_dir dir;
        run_options options{.wrapper = {"bash", "-c", script, "bash"}, .program = "catconv-check"};
        if (ignored) options.ignored_signals = {SIGPIPE};
        const outcome o = run_catconv(dir, options);
        EXPECT_FALSE(o.timed_out);
        EXPECT_EQ(ignored ? 2 : 128 + SIGPIPE, o.exit_code);
        EXPECT_EQ(ignored ? "catconv-check: standard output: Broken pipe\n" : "", o.error_text);
    }
}

// An interactive bash on a pseudo-terminal, typed at as a person types: what it shows is read
// with bounded waits.
class terminal_bash {
public:
    terminal_bash(const temp_dir& dir, const std::string& rcfile, const std::vector<std::string>& environment) {
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 250;
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, &size);
        if (pid_ < 0) throw std::runtime_error("forkpty");
        if (pid_ == 0) {
            if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
            for (int sig = 1; sig < NSIG; ++sig) {
                if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::clearenv();
            for (const std::string& v : environment) ::putenv(const_cast<char*>(v.c_str()));
            ::execl("/bin/bash", "bash", "--noprofile", "--rcfile", rcfile.c_str(), "-i", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~terminal_bash() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(terminal_);
    }
    terminal_bash(const terminal_bash&) = delete;
    terminal_bash& operator=(const terminal_bash&) = delete;

    void type(std::string_view keys) {
        ASSERT_EQ(static_cast<ssize_t>(keys.size()), ::write(terminal_, keys.data(), keys.size()));
    }
    /// Reads until the screen, from `from` on, holds `text`; false when 20 seconds pass first.
    bool wait_for(const std::string& text, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (screen_.find(text, from) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{terminal_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::read(terminal_, buf, sizeof buf);
            if (n <= 0) return false;  // the shell is gone
            screen_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& screen() const { return screen_; }

private:
    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string screen_;
};

// Completion in a real interactive bash, which splits words at '=' (COMP_WORDBREAKS): the values
// of --fail-on=, --ignore=, --color= and the rest, joined or apart, through bash-completion's own
// loader where it is installed and by sourcing the script. The command is a shell function that
// prints the words it gets, so that Enter shows what the completion made of the line.
TEST(CheckInterface, BashCompletesValuesInAnInteractiveShell) {
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is missing";
    if (const int pty = ::posix_openpt(O_RDWR | O_NOCTTY); pty < 0) {
        GTEST_SKIP() << "no pseudo-terminal can be opened here";
    } else {
        ::close(pty);
    }
    const std::string script = std::string(CATCONV_SOURCE_DIR) + "/doc/catconv-check.bash";
    const std::string loader = "/usr/share/bash-completion/bash_completion";
    std::vector<std::string> ways = {"source"};
    if (::access(loader.c_str(), R_OK) == 0) ways.emplace_back("bash-completion");
    const struct {
        const char* keys;
        const char* words;     // what the function printed
        const char* listed{};  // on the screen before it, for an ambiguous completion
    } cases[] = {
        {"--fail-on=e\t\t", "<--fail-on=error>"},
        {"--ignore=cal\t", "<--ignore=calendar>"},
        {"--color=al\t", "<--color=always>"},
        {"--ignore=header,tra\t", "<--ignore=header,trailing-text>"},
        {"--explain=known\t", "<--explain=known-format>"},
        {"--fail-on w\t", "<--fail-on><warning>"},
        {"--fa\te\t", "<--fail-on=error>"},
        {"--against=fo\t", "<--against=fort.10>"},
        {"--color=a\t\t", "<--color=a>", "always"},
    };
    for (const std::string& way : ways) {
        SCOPED_TRACE(way);
        temp_dir dir;
        write_file(dir.file("fort.10"), "");
        std::string rc =
            "PS1='[ready] '\nHISTFILE=/dev/null\ncatconv-check() { printf 'ARGS'; printf '<%s>' \"$@\"; "
            "printf '\\n'; }\n";
        if (way == "source") {
            rc += ". '" + script + "'\n";
        } else {
            // The loader finds the completion by the command's name in the user's directory.
            fs::create_directories(dir.file("completions"));
            fs::copy_file(script, dir.file("completions/catconv-check"));
            rc += ". " + loader + "\n";
        }
        write_file(dir.file("rc"), rc);
        terminal_bash bash(dir, dir.file("rc"),
                           {"HOME=" + dir.path().string(), "TERM=dumb", "INPUTRC=/dev/null", "PATH=/usr/bin:/bin",
                            "BASH_COMPLETION_USER_DIR=" + dir.path().string()});
        ASSERT_TRUE(bash.wait_for("[ready] ")) << bash.screen();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.keys);
            const std::size_t from = bash.screen().size();
            bash.type(std::string("catconv-check ") + c.keys + "\n");
            ASSERT_TRUE(bash.wait_for("ARGS", from)) << bash.screen().substr(from);
            ASSERT_TRUE(bash.wait_for("[ready] ", bash.screen().find("ARGS", from))) << bash.screen().substr(from);
            const std::string shown = bash.screen().substr(from);
            const std::size_t args = shown.find("ARGS");
            EXPECT_EQ(c.words, shown.substr(args + 4, shown.find('\r', args) - args - 4)) << shown;
            if (c.listed != nullptr) {
                const std::string before = shown.substr(0, args);
                EXPECT_NE(std::string::npos, before.find("always")) << shown;
                EXPECT_NE(std::string::npos, before.find("auto")) << shown;
                EXPECT_EQ(std::string::npos, before.find("never")) << shown;
            }
        }
    }
}

}  // namespace
}  // namespace catconv::test
