// The catalogue check, end to end: the built catconv-check on small catalogues, each with its
// exact report, summary and status; its options, standard input, its JSON form parsed back, and
// files it cannot read. And the check against the converter on the same catalogues.
#include "process_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <iconv.h>
#include <map>
#include <variant>

namespace catconv::test {
namespace {

struct checked {
    outcome o;
    std::string report;  // standard output
};

checked run_check(const temp_dir& dir, run_options options = {}) {
    options.program = "catconv-check";
    options.stdout_path = dir.file("report");
    checked c{run_catconv(dir, options), ""};
    c.report = read_file(dir.file("report")).value_or("<none>");
    fs::remove(dir.file("report"));
    return c;
}

struct catalogue_case {
    const char* name;
    std::string fort10;
    std::string report;
    std::string summary;
    int status;
};

const catalogue_case catalogues[] = {
    {"a clean catalogue", "1 2 3 4 5 6 7 8 9 10\n-116.5 33.9 2009.5 7 14 3.2 10.5 5 30 12.34\n", "",
     "fort.10: 2 lines, 2 events converted, 0 records skipped, 0 spanning several lines, 0 with inherited fields\n", 0},
    {"a header line", "lon lat year\n1 2 3 4 5 6 7 8 9 10\n", "fort.10:1:1: warning: a header line, likely: skipped\n",
     "fort.10: 2 lines, 1 events converted, 1 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"a short line merges with the next", "1 2 3 4 5\n1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:1:1: error: record spans lines 1-2: its first line holds 5 of 10 values and takes the rest from the "
     "lines after it; an event on those lines is merged into this one and lost\n"
     "fort.10:2:11: warning: text after the tenth value is ignored (are the values shifted?)\n",
     "fort.10: 2 lines, 1 events converted, 0 records skipped, 1 spanning several lines, 0 with inherited fields\n", 1},
    {"an empty CSV cell", "1,2,3,4,5,6,7,8,9,10\n1,2,3,,5,6,7,8,9,10\n",
     "fort.10:2:1: warning: fields kept from earlier records (null values): month (from line 1)\n",
     "fort.10: 2 lines, 2 events converted, 0 records skipped, 0 spanning several lines, 1 with inherited fields\n", 1},
    {"a field no record stored", ",2,3,4,5,6,7,8,9,10\n",
     "fort.10:1:1: warning: fields kept from earlier records (null values): longitude (never stored: reads as 0)\n",
     "fort.10: 1 lines, 1 events converted, 0 records skipped, 0 spanning several lines, 1 with inherited fields\n", 1},
    {"a letter in a record", "1 2 3 4 5 6 7 8 9 10\n1 2 x 4 5 6 7 8 9 10\n",
     "fort.10:2:5: error: record skipped: a letter 'x' where a number was expected; the values it stored stay for "
     "later records: longitude, latitude\n",
     "fort.10: 2 lines, 1 events converted, 1 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"an exponent too large", "1 2e100000000 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:1:14: error: record skipped: an exponent beyond 99999999; the values it stored stay for later records: "
     "longitude\n",
     "fort.10: 2 lines, 1 events converted, 1 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"a CRLF line in mid-record", "1 2 3\r\n4 5 6 7 8 9 10\n",
     "fort.10:1:6: error: record skipped: a carriage return where the record had to go on (CRLF line ends?); the "
     "values it stored stay for later records: longitude, latitude, decimal year\n"
     "fort.10:2:1: error: the file ends after 7 of 10 values: the last record is dropped\n"
     "fort.10:1:1: error: no record converts: catconv would leave fort.11 untouched\n",
     "fort.10: 2 lines, 0 events converted, 1 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"text after the tenth value", "1 2 3 4 5 6 7 8 9 10 11\n",
     "fort.10:1:22: warning: text after the tenth value is ignored (are the values shifted?)\n",
     "fort.10: 1 lines, 1 events converted, 0 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"text after the tenth value at the end of the file", "1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10 x",
     "fort.10:2:22: error: text after the tenth value on the last line, which has no line feed: the last record is "
     "dropped\n",
     "fort.10: 2 lines, 1 events converted, 0 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"an incomplete last record", "1 2 3 4 5 6 7 8 9 10\n1 2 3",
     "fort.10:2:1: error: the file ends after 3 of 10 values: the last record is dropped\n",
     "fort.10: 2 lines, 1 events converted, 0 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"values the output cannot show", "1 95 1e39 13 32 1e7 1 24 59.5 59.999\n",
     "fort.10:1:1: warning: year does not fit its 4 columns and prints as asterisks\n"
     "fort.10:1:1: warning: month rounds to 13, which the calendar does not have\n"
     "fort.10:1:1: warning: day rounds to 32, which the calendar does not have\n"
     "fort.10:1:1: warning: hour rounds to 24, which the calendar does not have\n"
     "fort.10:1:1: warning: minute rounds to 60, which the calendar does not have\n"
     "fort.10:1:1: warning: second prints as 60.00, which the calendar does not have\n"
     "fort.10:1:1: warning: latitude 95.0000 is beyond +-90\n"
     "fort.10:1:1: warning: magnitude does not fit its 6 columns and prints as asterisks\n",
     "fort.10: 1 lines, 1 events converted, 0 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"a byte-order mark",
     "\xEF\xBB\xBF"
     "1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:1:1: error: record skipped: byte 0xEF where a number was expected\n"
     "fort.10:1:1: error: no record converts: catconv would leave fort.11 untouched (the file starts with a UTF-8 "
     "byte-order mark)\n",
     "fort.10: 1 lines, 0 events converted, 1 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"semicolons", "1;2;3;4;5;6;7;8;9;10\n",
     "fort.10:1:2: error: record skipped: ';' where a number was expected; the values it stored stay for later "
     "records: longitude\n"
     "fort.10:1:1: error: no record converts: catconv would leave fort.11 untouched (values are separated by "
     "semicolons)\n",
     "fort.10: 1 lines, 0 events converted, 1 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"carriage returns only", "1 2 3 4 5 6 7 8 9 10\r1 2 3 4 5 6 7 8 9 10\r",
     "fort.10:1:22: error: text after the tenth value on the last line, which has no line feed: the last record is "
     "dropped\n"
     "fort.10:1:1: error: no record converts: catconv would leave fort.11 untouched (lines end in carriage returns "
     "only)\n",
     "fort.10: 1 lines, 0 events converted, 0 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
    {"an empty file", "",
     "fort.10:1:1: error: no record converts: catconv would leave fort.11 untouched (the file is empty)\n",
     "fort.10: 0 lines, 0 events converted, 0 records skipped, 0 spanning several lines, 0 with inherited fields\n", 1},
};

TEST(CheckProgram, ReportsEachCatalogueExactly) {
    for (const auto& c : catalogues) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("fort.10"), c.fort10);
        const checked r = run_check(dir);
        EXPECT_EQ(c.status, r.o.exit_code);
        EXPECT_EQ(c.report, r.report);
        EXPECT_EQ(c.summary, r.o.error_text);
        // It writes no file: fort.10 as it was, no fort.11.
        EXPECT_EQ(std::optional<std::string>(c.fort10), read_file(dir.file("fort.10")));
        EXPECT_FALSE(fs::exists(dir.file("fort.11")));
    }
}

// The check's events are the converter's lines, on every catalogue of the table and on the
// converter's own test inputs.
// The sample faulty catalogue gives the report shipped beside it (standard output, then the
// summary), as the README shows.
TEST(CheckProgram, SampleFaultyCatalogueGivesItsReport) {
    temp_dir dir;
    fs::copy_file(fs::path(CATCONV_EXAMPLES_DIR) / "faulty-catalogue.txt", dir.file("faulty-catalogue.txt"));
    const checked r = run_check(dir, {.args = {"faulty-catalogue.txt"}});
    EXPECT_EQ(1, r.o.exit_code);
    EXPECT_EQ(read_file(std::string(CATCONV_EXAMPLES_DIR) + "/faulty-catalogue.check"), r.report + r.o.error_text);
}

TEST(CheckProgram, CountsTheEventsTheConverterWrites) {
    std::vector<std::string> inputs;
    for (const auto& c : catalogues) inputs.push_back(c.fort10);
    inputs.push_back(varied_records(3000, 5) + "1 2 3\n4 5 6 7 8 9 10\nheader\n,,,,\n1 2 3 4 5 6 7 8 9 10 x");
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 60));
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        const checked r = run_check(dir, {.args = {"--quiet"}});
        ASSERT_EQ("", r.report);
        ASSERT_EQ(0, run_catconv(dir).exit_code);
        const std::size_t lines = read_file(dir.file("fort.11")).value_or("").size() / output_record_size;
        const std::string converted = ", " + std::to_string(lines) + " events converted, ";
        EXPECT_NE(std::string::npos, r.o.error_text.find(converted)) << r.o.error_text;
    }
}

TEST(CheckProgram, ReadsAFileOrStandardInput) {
    temp_dir dir;
    const std::string bad = "1 2 3 4 5 6 7 8 9 10\n1 x\n";
    write_file(dir.file("catalogue.txt"), bad);
    const std::string expected =
        ":2:3: error: record skipped: a letter 'x' where a number was expected; the "
        "values it stored stay for later records: longitude\n";
    const checked named = run_check(dir, {.args = {"catalogue.txt"}});
    EXPECT_EQ(1, named.o.exit_code);
    EXPECT_EQ("catalogue.txt" + expected, named.report);
    const checked piped = run_check(dir, {.args = {"-"}, .stdin_path = dir.file("catalogue.txt")});
    EXPECT_EQ(1, piped.o.exit_code);
    EXPECT_EQ("<stdin>" + expected, piped.report);
    EXPECT_EQ(
        "<stdin>: 2 lines, 1 events converted, 1 records skipped, 0 spanning several lines, 0 with inherited "
        "fields\n",
        piped.o.error_text);
    const checked quiet = run_check(dir, {.args = {"-q", "catalogue.txt"}});
    EXPECT_EQ(1, quiet.o.exit_code);
    EXPECT_EQ("", quiet.report);
    EXPECT_EQ(named.o.error_text, quiet.o.error_text);
}

// Whether s is well-formed UTF-8, as glibc's own converter judges it.
bool valid_utf8(std::string_view s) {
    iconv_t cd = ::iconv_open("UTF-8", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in(s);
    std::string out(4 * s.size() + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t from_left = in.size();
    std::size_t to_left = out.size();
    const bool ok = ::iconv(cd, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1) && from_left == 0;
    ::iconv_close(cd);
    return ok;
}

// A strict JSON reader for the objects the check prints: strings and integers only. A line that
// is not UTF-8, a raw control character in a string or an unknown escape is no JSON.
using json_value = std::variant<std::string, long long>;
std::optional<std::map<std::string, json_value>> parse_object(std::string_view s) {
    if (!valid_utf8(s)) return std::nullopt;
    std::map<std::string, json_value> members;
    std::size_t i = 0;
    const auto string_at = [&](std::string& out) {
        if (i >= s.size() || s[i] != '"') return false;
        for (++i; i < s.size() && s[i] != '"'; ++i) {
            if (static_cast<unsigned char>(s[i]) < 0x20) return false;
            if (s[i] != '\\') {
                out += s[i];
                continue;
            }
            if (++i >= s.size()) return false;
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            if (const std::size_t k = simple.find(s[i]); k != std::string_view::npos) {
                out += meant[k];
            } else if (s[i] == 'u' && i + 4 < s.size()) {
                const unsigned long u = std::stoul(std::string(s.substr(i + 1, 4)), nullptr, 16);
                if (u >= 0xD800 && u <= 0xDFFF) return false;  // the check never needs a surrogate pair
                if (u < 0x80) {
                    out += static_cast<char>(u);
                } else if (u < 0x800) {
                    out += static_cast<char>(0xC0 | u >> 6);
                    out += static_cast<char>(0x80 | (u & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | u >> 12);
                    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
                    out += static_cast<char>(0x80 | (u & 0x3F));
                }
                i += 4;
            } else {
                return false;
            }
        }
        return i++ < s.size();
    };
    if (s.empty() || s[i++] != '{') return std::nullopt;
    for (;;) {
        std::string key;
        if (!string_at(key) || i >= s.size() || s[i++] != ':') return std::nullopt;
        if (i < s.size() && s[i] == '"') {
            std::string value;
            if (!string_at(value)) return std::nullopt;
            members[key] = value;
        } else {
            std::size_t used = 0;
            members[key] = std::stoll(std::string(s.substr(i)), &used);
            i += used;
        }
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        if (i + 1 == s.size() && s[i] == '}') return members;
        return std::nullopt;
    }
}

TEST(CheckProgram, JsonFindingsParseBack) {
    temp_dir dir;
    write_file(dir.file("fort.10"), "1 2 3 4 5\n1 2 3 4 5 6 7 8 9 10\n1 2 \"x\\\n");
    const checked text = run_check(dir);
    const checked json = run_check(dir, {.args = {"--json"}});
    EXPECT_EQ(1, json.o.exit_code);
    EXPECT_EQ(text.o.error_text, json.o.error_text);
    std::istringstream text_lines(text.report);
    std::istringstream json_lines(json.report);
    std::string t;
    std::string j;
    int n = 0;
    while (std::getline(json_lines, j)) {
        ASSERT_TRUE(std::getline(text_lines, t));
        SCOPED_TRACE(j);
        const auto object = parse_object(j);
        ASSERT_TRUE(object.has_value()) << "not a JSON object";
        const auto& m = *object;
        const auto str = [&](const char* k) { return std::get<std::string>(m.at(k)); };
        const auto num = [&](const char* k) { return std::to_string(std::get<long long>(m.at(k))); };
        EXPECT_EQ(6U, m.size());
        EXPECT_FALSE(str("code").empty());
        // The same finding as the text form says.
        EXPECT_EQ(t,
                  str("file") + ":" + num("line") + ":" + num("column") + ": " + str("kind") + ": " + str("message"));
        ++n;
    }
    EXPECT_EQ(3, n);
    EXPECT_FALSE(std::getline(text_lines, t));
}

// A file name is any bytes: the JSON form stays valid UTF-8 JSON (a byte that is no character as
// U+FFFD), and the text form quotes a name with a control character as the shell reads it back,
// so that a line feed in it splits no finding.
TEST(CheckProgram, FileNamesOfAnyBytes) {
    temp_dir dir;
    const std::string name = "odd\xff\xfe\n'name\x01.txt";
    write_file(dir.file(name), "1 2 3 4 5 6 7 8 9 10 11\n");
    const std::string quoted = "'odd\xff\xfe'$'\\n'\\''name'$'\\001''.txt'";
    const checked text = run_check(dir, {.args = {name}});
    EXPECT_EQ(1, text.o.exit_code);
    EXPECT_EQ(quoted + ":1:22: warning: text after the tenth value is ignored (are the values shifted?)\n",
              text.report);
    EXPECT_EQ(0U, text.o.error_text.find(quoted + ": 1 lines, "));
    const checked json = run_check(dir, {.args = {"--json", name}});
    EXPECT_EQ(1, json.o.exit_code);
    ASSERT_FALSE(json.report.empty());
    const auto object = parse_object(json.report.substr(0, json.report.size() - 1));
    ASSERT_TRUE(object.has_value()) << "not JSON: " << json.report;
    EXPECT_EQ("odd\uFFFD\uFFFD\n'name\x01.txt", std::get<std::string>(object->at("file")));
    const checked missing = run_check(dir, {.args = {"no\nsuch"}});
    EXPECT_EQ(2, missing.o.exit_code);
    EXPECT_EQ("catconv-check: 'no'$'\\n''such': No such file or directory\n", missing.o.error_text);
}

// Standard output that fails (a pipe whose reader has gone, with SIGPIPE ignored; a full disk)
// ends the check at its first failed write, with status 2, even on endless input.
TEST(CheckProgram, StopsAtTheFirstFailedWriteToStandardOutput) {
    const struct {
        const char* name;
        const char* script;
        std::string message;
    } cases[] = {
        {"a closed pipe", "yes '1 2 3 4 5' 2>/dev/null | \"$1\" - | true; exit \"${PIPESTATUS[1]}\"",
         "catconv-check: standard output: Broken pipe\n"},
        {"a full disk", "yes '1 2 3 4 5' 2>/dev/null | \"$1\" - >/dev/full; exit \"${PIPESTATUS[1]}\"",
         "catconv-check: standard output: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const outcome o = run_catconv(
            dir,
            {.ignored_signals = {SIGPIPE}, .wrapper = {"bash", "-c", c.script, "bash"}, .program = "catconv-check"});
        EXPECT_FALSE(o.timed_out);
        EXPECT_EQ(2, o.exit_code);
        EXPECT_EQ(c.message, o.error_text);
    }
}

TEST(CheckProgram, FilesItCannotReadAndBadUsage) {
    const struct {
        const char* name;
        std::function<void(const temp_dir&)> setup;
        run_options options;
        std::string message;
    } cases[] = {
        {"no fort.10", [](const temp_dir&) {}, {}, "catconv-check: fort.10: No such file or directory\n"},
        {"a missing file",
         [](const temp_dir&) {},
         {.args = {"nothing.txt"}},
         "catconv-check: nothing.txt: No such file or directory\n"},
        {"a directory",
         [](const temp_dir& d) { fs::create_directory(d.file("fort.10")); },
         {},
         "catconv-check: fort.10: Is a directory\n"},
        {"an unreadable file",
         [](const temp_dir& d) {
             fs::permissions(d.path(), fs::perms::all);
             write_file(d.file("fort.10"), "1 2 3 4 5 6 7 8 9 10\n");
             fs::permissions(d.file("fort.10"), fs::perms::none);
         },
         {.drop_privileges = true},
         "catconv-check: fort.10: Permission denied\n"},
        {"an unknown option",
         [](const temp_dir&) {},
         {.args = {"--fix"}},
         "catconv-check: unknown option '--fix'\nTry 'catconv-check --help'.\n"},
        {"two files",
         [](const temp_dir&) {},
         {.args = {"a", "b"}},
         "catconv-check: only one FILE may be given\nTry 'catconv-check --help'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        c.setup(dir);
        run_options options = c.options;
        const checked r = run_check(dir, options);
        EXPECT_EQ(2, r.o.exit_code);
        EXPECT_EQ(c.message, r.o.error_text);
        EXPECT_EQ("", r.report);
        EXPECT_FALSE(fs::exists(dir.file("fort.11")));
        if (std::string(c.name) == "no fort.10") {
            EXPECT_FALSE(fs::exists(dir.file("fort.10"))) << "created";
        }
    }
}

TEST(CheckProgram, HelpAndVersion) {
    temp_dir dir;
    const checked help = run_check(dir, {.args = {"--help"}});
    EXPECT_EQ(0, help.o.exit_code);
    EXPECT_EQ(0U, help.report.find("Usage: catconv-check [OPTION]... [FILE]\n"));
    const checked version = run_check(dir, {.args = {"--version"}});
    EXPECT_EQ(0, version.o.exit_code);
    EXPECT_EQ("catconv-check (catconv) " CATCONV_VERSION "\n", version.report);
}

}  // namespace
}  // namespace catconv::test
