// catconv-check: tells, line by line, what catconv will make of a catalogue. It reads with
// catconv's own reader, writes no file and creates none.
#include "catalogue_check.hpp"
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
    "- reads standard input): records skipped, events merged from several lines, fields\n"
    "inherited from earlier records, values that print as asterisks or leave the calendar.\n"
    "\n"
    "  -q, --quiet   print only the summary line (on standard error)\n"
    "      --json    print each finding as one JSON object\n"
    "      --help    print this help and exit\n"
    "      --version print the version and exit\n"
    "\n"
    "Findings go to standard output as FILE:LINE:COLUMN: KIND: message, the summary to\n"
    "standard error. Exit status: 0 when every record is ten values on one line with nothing\n"
    "inherited or skipped, 1 when there are findings, 2 when FILE cannot be read or writing\n"
    "to standard output fails.\n";

enum status : int { clean = 0, findings = 1, trouble = 2 };

int fail(const std::string& message) {
    std::fprintf(stderr, "catconv-check: %s\n", message.c_str());
    return trouble;
}

struct options {
    bool quiet = false;
    bool json = false;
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
    int output_error = 0;
    catalogue_checker checker([&](const finding& f) {
        if (o.quiet || output_error != 0) return;
        const std::string line = (o.json ? finding_json(name, f) : finding_text(shown, f)) + "\n";
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) output_error = errno != 0 ? errno : EIO;
    });
    for (;;) {
        const read_result r = checker.step(in.window());
        if (output_error != 0) return fail(std::string("standard output: ") + std::strerror(output_error));
        in.consume(r.consumed);
        if (r.status == read_status::end_of_file) break;
        if (r.status == read_status::need_more) {
            if (const io_error e = in.fill(); e.failed()) return fail(shown + ": " + std::strerror(e.error));
        }
    }
    in.close();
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
                o.quiet = true;
            } else if (a == "--json") {
                o.json = true;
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
