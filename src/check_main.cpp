// catconv-check: tells, line by line, what catconv will make of a catalogue. It reads with
// catconv's own reader, writes no file and creates none.
#include "catalogue_check.hpp"
#include "check_report.hpp"
#include "units.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using namespace catconv;

constexpr std::string_view usage =
    "Usage: catconv-check [OPTION]... [FILE]\n"
    "Tell, line by line, what catconv will make of the catalogue FILE (default: fort.10;\n"
    "- reads standard input): the events it loses and the events it changes.\n"
    "\n"
    "  -q, --quiet       print only the summary line (on standard error)\n"
    "      --json        print each finding as one JSON object, then the summary as one\n"
    "      --all         print every warning (the text form stops at 20 of a code)\n"
    "      --statistics  after the findings, a count of each code, most frequent first\n"
    "      --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "\n"
    "Findings go to standard output as FILE:LINE:COLUMN: KIND: message [code]; an error\n"
    "loses an event, a warning changes one. Errors: skipped, spanning, incomplete,\n"
    "second-event, nothing-converted. Warnings: header, inherited, trailing-text,\n"
    "asterisks, inf, calendar, latitude, rounding, fraction, decimal-year.\n"
    "The summary goes to standard error: lines, events converted, events lost (skipped,\n"
    "merged, dropped at the end, second events on a line), events changed, headers.\n"
    "Exit status: 0 when there is no finding, 1 when there are findings, 2 when FILE\n"
    "cannot be read or writing to standard output fails.\n";

enum status : int { clean = 0, findings = 1, trouble = 2 };

int fail(const std::string& message) {
    std::fprintf(stderr, "catconv-check: %s\n", message.c_str());
    return trouble;
}

struct options {
    report_options report;
    std::string file = "fort.10";
};

int check(const options& o) {
    const bool from_stdin = o.file == "-";
    const std::string name = from_stdin ? "<stdin>" : o.file;
    const std::string shown = quoted_name(name);  // a line feed in a name splits no line
    // Its block buffer is a quarter of a megabyte: static, not on the stack.
    static input_unit in(o.file.c_str(), false);
    if (from_stdin) in.adopt(STDIN_FILENO);
    // A failed write to standard output (a closed pipe, a full disk) ends the check at once: on
    // endless input nothing else would.
    report_writer writer(o.report, stdout, name);
    catalogue_checker checker([&](const finding& f) { writer.write(f); });
    const auto output_failed = [&] { return fail(std::string("standard output: ") + std::strerror(writer.error())); };
    for (;;) {
        const read_result r = checker.step(in.window());
        if (writer.error() != 0) return output_failed();
        in.consume(r.consumed);
        if (r.status == read_status::end_of_file) break;
        if (r.status == read_status::need_more) {
            if (const io_error e = in.fill(); e.failed()) return fail(shown + ": " + std::strerror(e.error));
        }
    }
    in.close();
    writer.finish(checker.summary());
    if (writer.error() != 0) return output_failed();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return fail(std::string("standard output: ") + std::strerror(errno));
    }
    std::fprintf(stderr, "%s\n", summary_text(shown, checker.summary()).c_str());
    return checker.summary().findings == 0 ? clean : findings;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    bool file_given = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (!options_end && a.size() > 1 && a[0] == '-') {
            if (a == "--") {
                options_end = true;
            } else if (a == "-q" || a == "--quiet") {
                o.report.quiet = true;
            } else if (a == "--json") {
                o.report.json = true;
            } else if (a == "--all") {
                o.report.all = true;
            } else if (a == "--statistics") {
                o.report.statistics = true;
            } else if (a == "--help") {
                std::fwrite(usage.data(), 1, usage.size(), stdout);
                return std::fflush(stdout) == 0 ? clean : trouble;
            } else if (a == "--version") {
                std::printf("catconv-check (catconv) %s\n", CATCONV_VERSION);
                return std::fflush(stdout) == 0 ? clean : trouble;
            } else {
                return fail("unknown option '" + std::string(a) + "'\nTry 'catconv-check --help'.");
            }
        } else if (file_given) {
            return fail("only one FILE may be given\nTry 'catconv-check --help'.");
        } else {
            o.file = a;
            file_given = true;
        }
    }
    return check(o);
}
