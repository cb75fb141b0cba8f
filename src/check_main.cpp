// catconv-check: tells, line by line, what catconv will make of a catalogue. It reads with
// catconv's own reader, writes no file and creates none.
#include "catalogue_check.hpp"
#include "check_against.hpp"
#include "check_page.hpp"
#include "check_report.hpp"
#include "units.hpp"
#include "whole_file.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace catconv;

constexpr std::string_view usage =
    "Usage: catconv-check [OPTION]... [FILE]...\n"
    "Tell, line by line, what catconv will make of each catalogue FILE (default:\n"
    "fort.10; - reads standard input): the events it loses and those it changes.\n"
    "\n"
    "  -q, --quiet          print only the summary line (on standard error)\n"
    "      --json           print each finding as one JSON object, then the summary\n"
    "      --all            print every warning (the text form stops at 20 a code)\n"
    "      --statistics     after the findings, a count of each code, most frequent\n"
    "                       first\n"
    "      --fail-on=LEVEL  the findings that make the status 1: warning (the\n"
    "                       default: any finding) or error (an event lost)\n"
    "      --ignore=CODE[,CODE...]\n"
    "                       neither print nor count these codes (may be repeated)\n"
    "      --source         after each finding, the input line and a caret under its\n"
    "                       column (the default on a terminal)\n"
    "      --no-source      no input lines\n"
    "      --color=WHEN     colour the findings: auto (on a terminal, unless NO_COLOR\n"
    "                       is set or TERM is dumb), always or never\n"
    "      --map            instead of findings, one line per line catconv writes:\n"
    "                       its number in fort.11, the first and the last input line\n"
    "                       of its record, tab-separated (one FILE)\n"
    "      --against=FILE11 instead of findings, compare FILE11 (- for standard\n"
    "                       input) with what catconv writes from FILE now; status 0\n"
    "                       when identical, 1 when not (one FILE)\n"
    "      --report=PAGE.html  also write one self-contained page that shows the\n"
    "                       catalogue: the summary, a map, events in time,\n"
    "                       magnitudes, findings (one FILE)\n"
    "      --explain=CODE   print what a code means and exit\n"
    "      --help           print this help and exit\n"
    "      --version        print the version and exit\n"
    "An option's value may also follow it as the next argument: --fail-on error.\n"
    "\n"
    "Findings go to standard output as FILE:LINE:COLUMN: KIND: message [code]; an\n"
    "error loses an event, a warning changes one. Errors: skipped, merged,\n"
    "incomplete, second-event, nothing-converted. Warnings: header, text-line,\n"
    "spanning, inherited, trailing-text, asterisks, inf, calendar, latitude,\n"
    "rounding, precision, sign-exponent, fraction, decimal-year, year-off,\n"
    "rounded-year, depth, known-format.\n"
    "The summary goes to standard error, after the findings: lines, events\n"
    "converted, events lost (skipped, merged, dropped at the end, second events on\n"
    "a line), events changed, headers and text lines; with several FILEs, a last\n"
    "line totals them.\n"
    "Exit status: 0 when no finding counts, 1 when one does (or FILE11 differs), 2\n"
    "when a FILE cannot be read, the options are wrong or writing to standard\n"
    "output fails.\n";

enum status : int { clean = 0, findings = 1, trouble = 2 };

// The first failure to write standard output out before a message (0: none).
int stdout_error = 0;

// A line for standard error. What standard output holds goes first, so that where both go to one
// terminal or file (2>&1) each message comes after the findings it follows, and no line is cut.
void say(const std::string& line) {
    errno = 0;
    if (std::fflush(stdout) != 0 && stdout_error == 0) stdout_error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "%s\n", line.c_str());
}

int fail(const std::string& message) {
    say("catconv-check: " + message);
    return trouble;
}

int usage_error(const std::string& message) { return fail(message + "\nTry 'catconv-check --help'."); }

enum class mode : std::uint8_t { findings, map, against };

struct options {
    report_options report;
    bool fail_on_warnings = true;
    std::array<bool, finding_codes> ignored{};
    mode run = mode::findings;
    bool map = false;
    std::optional<std::string> against;  // FILE11; "-": standard input
    std::string page;                    // --report
    std::string page_target;             // the regular file it names, its links followed
    std::optional<bool> source;          // unset: on a terminal
    std::string color = "auto";
    std::vector<std::string> files;
};

// FILE or FILE11 as findings and messages name it.
std::string name_of(const std::string& file) { return file == "-" ? "<stdin>" : file; }

std::string known_codes() {
    std::string s;
    for (const code_info& c : code_table) s += (s.empty() ? "" : ", ") + std::string(c.name);
    return s;
}

// Adds the codes of a comma-separated list; false at an unknown one.
bool add_ignored(std::string_view list, options& o, std::string& unknown) {
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string_view code = list.substr(at, comma - at);
        bool known = false;
        for (std::size_t c = 0; c < finding_codes; ++c) {
            if (code_table[c].name == code) o.ignored[c] = known = true;
        }
        if (!known) {
            unknown = code;
            return false;
        }
        at = comma + 1;
    }
    return true;
}

// The outcome of one FILE: its status and its counts.
struct checked_file {
    int status = clean;
    check_summary summary;
    bool read = false;  // it could be read to its end
};

// One FILE read to its end through a checker, whose events go to the map, the comparison or the
// page, as the options ask.
class file_check {
public:
    file_check(const std::string& file, const options& o, report_writer& writer)
        : o_(o),
          writer_(writer),
          name_(file == "-" ? "<stdin>" : file),
          shown_(quoted_name(name_)),  // a line feed in a name splits no line
          in_(std::make_unique<input_unit>(file.c_str(), false)) {
        if (file == "-") in_->adopt(STDIN_FILENO);
    }

    checked_file run() {
        catalogue_checker checker(
            [&](const finding& f) {
                if (o_.run == mode::findings) writer_.write(f);
                if (page_) page_->finding(f);
            },
            events());
        for (std::size_t c = 0; c < finding_codes; ++c) {
            if (o_.ignored[c]) checker.ignore(static_cast<finding_code>(c));
        }
        // A finding's message is built only where it is shown: the text form's errors and its
        // warnings up to the cap, every one with --all or --json, and the page's quotes.
        constexpr std::uint64_t every = catalogue_checker::every;
        std::uint64_t errors = every;
        std::uint64_t warnings = o_.report.json || o_.report.all ? every : report_writer::per_code_cap;
        if (o_.report.quiet || o_.run != mode::findings) errors = warnings = 0;
        if (page_) {
            errors = std::max<std::uint64_t>(errors, report_page::quotes_per_code);
            warnings = std::max<std::uint64_t>(warnings, report_page::quotes_per_code);
        }
        checker.messages_for(errors, warnings);
        if (o_.run != mode::findings) checker.count_only();  // only its lines are mapped or compared
        // A failed write to standard output (a closed pipe, a full disk) ends the check at once:
        // on endless input nothing else would.
        const auto stop = [&] { return writer_.error() != 0 || found_failed_; };
        if (const io_error e = check_all(*in_, checker, stop); e.failed()) return unreadable(name_, e.error);
        in_->close();
        if (found_failed_) return unreadable(name_of(*o_.against), failure_.error);
        if (writer_.error() != 0) return {};
        return conclude(checker.summary());
    }

private:
    // A file that could not be read to its end: a message, and with --json an object that says so.
    checked_file unreadable(const std::string& name, int error) {
        if (o_.report.json)
            writer_.put("{\"file\":" + json_string(name) + ",\"error\":" + json_string(std::strerror(error)) + "}");
        return {fail(quoted_name(name) + ": " + std::strerror(error)), {}};
    }

    // Where the converted events go: the page, the map's rows, the comparison with FILE11.
    catalogue_checker::event_sink events() {
        catalogue_checker::event_sink to;
        if (!o_.page.empty()) {
            page_ = std::make_unique<report_page>();
            page_->set_ignored(o_.ignored);
            // The page itself, not its owner: one call from the checker to the page's reading.
            to = [page = page_.get()](const converted_event& e) { page->event(e); };
        }
        if (o_.run == mode::map) {
            to = [this](const converted_event& e) {
                char line[64];
                char* p = line;
                for (const std::uint64_t n : {e.output_line, e.first_line, e.last_line}) {
                    if (p != line) *p++ = '\t';
                    p = std::to_chars(p, line + sizeof line, n).ptr;
                }
                writer_.put({line, static_cast<std::size_t>(p - line)});
            };
        } else if (o_.run == mode::against) {
            found_ = std::make_unique<input_unit>(o_.against->c_str(), false);
            if (*o_.against == "-") found_->adopt(STDIN_FILENO);
            comparison_ = std::make_unique<output_comparison>(*found_, name_of(*o_.against), name_, o_.report, writer_);
            to = [this](const converted_event& e) {
                if (found_failed_) return;
                failure_ = comparison_->expect(e);
                found_failed_ = failure_.failed();
            };
        }
        return to;
    }

    // The file was read to its end: the comparison's outcome, or the summary and the page.
    checked_file conclude(const check_summary& summary) {
        checked_file result{clean, summary, true};
        if (comparison_) {
            if (const io_error e = comparison_->finish(); e.failed()) return unreadable(name_of(*o_.against), e.error);
            if (o_.report.json) {
                writer_.put(comparison_->verdict_json());
                writer_.put(summary_json(name_, summary));
            }
            if (!summary_told()) return {};
            say(comparison_->summary());
            result.status = comparison_->identical() ? clean : findings;
            return result;
        }
        if (o_.run == mode::findings) {
            // With the page, the JSON summary carries its completeness magnitude and b-value.
            writer_.finish(summary, page_ && o_.report.json ? magnitudes_json(page_->magnitude_estimates()) : "");
        }
        // The page is written whole or not at all, or to standard output.
        if (page_) {
            if (o_.page == "-") {
                writer_.put(page_->html(name_, summary));
            } else if (const int error = write_whole_file(o_.page_target, page_->html(name_, summary)); error != 0) {
                result.status = fail(quoted_name(o_.page) + ": " + std::strerror(error));
                return result;
            }
        }
        if (!summary_told()) return {};
        say(summary_text(shown_, summary));
        const bool counts = o_.fail_on_warnings ? summary.findings > 0 : summary.errors > 0;
        result.status = o_.run == mode::findings && counts ? findings : clean;
        return result;
    }

    // Standard output written out, so that the summary comes after it; false when that failed.
    bool summary_told() {
        writer_.flush();
        return writer_.error() == 0;
    }

    const options& o_;
    report_writer& writer_;
    const std::string name_;
    const std::string shown_;
    std::unique_ptr<input_unit> in_;
    std::unique_ptr<report_page> page_;
    std::unique_ptr<input_unit> found_;  // FILE11 of --against, and its comparison
    std::unique_ptr<output_comparison> comparison_;
    io_error failure_;
    bool found_failed_ = false;
};

// "total of 3 files (1 could not be read: x.txt)".
std::string total_label(std::size_t files, const std::vector<std::string>& unreadable) {
    std::string label = "total of " + std::to_string(files) + " files";
    if (unreadable.empty()) return label;
    label += " (" + std::to_string(unreadable.size()) + " could not be read: ";
    for (const std::string& name : unreadable) label += (&name == &unreadable.front() ? "" : ", ") + quoted_name(name);
    return label + ")";
}

int run(options& o) {
    int worst = clean;
    check_summary total;
    std::vector<std::string> unreadable;
    o.report.several = o.files.size() > 1;
    for (const std::string& file : o.files) {
        // An unreadable FILE is told of; the others are still checked.
        report_writer writer(o.report, stdout, name_of(file));
        const checked_file c = file_check(file, o, writer).run();
        if (writer.error() != 0) return fail(std::string("standard output: ") + std::strerror(writer.error()));
        worst = std::max(worst, c.status);
        if (c.read) {
            total += c.summary;
        } else if (c.status == trouble) {
            unreadable.push_back(name_of(file));
        }
    }
    if (o.files.size() > 1) {
        // The total: its statistics and JSON object on standard output, its line on standard error.
        const std::string label = total_label(o.files.size(), unreadable);
        report_writer writer(o.report, stdout, label);
        if (o.report.statistics && !o.report.json) writer.statistics(total, label);
        if (o.report.json) {
            std::string names;
            for (const std::string& name : unreadable) names += (names.empty() ? "" : ",") + json_string(name);
            writer.put("{\"total\":{\"files\":" + std::to_string(o.files.size()) + ",\"unreadable\":[" + names +
                       "]},\"summary\":" + summary_members_json(total) + "}");
        }
        writer.flush();
        if (writer.error() != 0) return fail(std::string("standard output: ") + std::strerror(writer.error()));
        say(summary_text(label, total));
    }
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || stdout_error != 0) {
        return fail(std::string("standard output: ") + std::strerror(stdout_error != 0 ? stdout_error
                                                                     : errno != 0      ? errno
                                                                                       : EIO));
    }
    return worst;
}

// Reads the command line into `o`; an exit status when the program ends there (--help, --version,
// a usage error), nothing when the check goes on.
std::optional<int> read_options(int argc, char** argv, options& o) {
    // The options that take a value, and what the value is called when it is missing.
    static constexpr std::pair<std::string_view, std::string_view> with_value[] = {
        {"--fail-on", "a LEVEL"},    {"--ignore", "a CODE"},    {"--color", "a WHEN"},
        {"--report", "a PAGE.html"}, {"--against", "a FILE11"}, {"--explain", "a CODE"},
    };
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (options_end || a.size() <= 1 || a[0] != '-') {
            o.files.emplace_back(a);
            continue;
        }
        // A value as getopt_long takes it: --name=VALUE, or --name VALUE in the next argument.
        std::string_view name = a.substr(0, a.find('='));
        std::optional<std::string_view> value;
        for (const auto& [option, what] : with_value) {
            if (name != option) continue;
            if (name.size() < a.size()) {
                value = a.substr(name.size() + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return usage_error(std::string(option) + " needs " + std::string(what));
            }
        }
        if (!value) name = a;  // an option without a value, or one unknown with its '='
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
        } else if (a == "--source") {
            o.source = true;
        } else if (a == "--no-source") {
            o.source = false;
        } else if (a == "--map") {
            o.map = true;
        } else if (name == "--fail-on") {
            if (*value != "error" && *value != "warning") {
                return usage_error("--fail-on takes error or warning, not '" + std::string(*value) + "'");
            }
            o.fail_on_warnings = *value == "warning";
        } else if (name == "--ignore") {
            std::string unknown;
            if (!add_ignored(*value, o, unknown)) {
                return usage_error("unknown code '" + unknown + "' in --ignore; the codes are: " + known_codes());
            }
        } else if (name == "--color") {
            if (*value != "auto" && *value != "always" && *value != "never") {
                return usage_error("--color takes auto, always or never, not '" + std::string(*value) + "'");
            }
            o.color = *value;
        } else if (name == "--report") {
            if (value->empty()) return usage_error("--report needs a PAGE.html");
            o.page = *value;
        } else if (name == "--against") {
            if (value->empty()) return usage_error("--against needs a FILE11");
            o.against = std::string(*value);
        } else if (name == "--explain") {
            for (std::size_t c = 0; c < finding_codes; ++c) {
                if (code_table[c].name != *value) continue;
                const std::string entry = explanation_text(static_cast<finding_code>(c));
                std::fwrite(entry.data(), 1, entry.size(), stdout);
                return std::fflush(stdout) == 0 ? clean : trouble;
            }
            for (const comparison_code& c : comparison_codes) {
                if (c.name != *value) continue;
                const std::string entry =
                    explanation_text(c.name, "an error (FILE11 is not the current conversion; see --against)", c.text);
                std::fwrite(entry.data(), 1, entry.size(), stdout);
                return std::fflush(stdout) == 0 ? clean : trouble;
            }
            std::string codes = known_codes();
            for (const comparison_code& c : comparison_codes) codes += ", " + std::string(c.name);
            return usage_error("unknown code '" + std::string(*value) + "' in --explain; the codes are: " + codes);
        } else if (a == "--help") {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return std::fflush(stdout) == 0 ? clean : trouble;
        } else if (a == "--version") {
            std::printf("catconv-check (catconv) %s\n", CATCONV_VERSION);
            return std::fflush(stdout) == 0 ? clean : trouble;
        } else {
            return usage_error("unknown option '" + std::string(a) + "'");
        }
    }
    return std::nullopt;
}

// The options that do not go together, and the files given.
std::optional<int> check_combinations(options& o) {
    if (o.files.empty()) o.files.emplace_back("fort.10");
    if (o.map && o.against) return usage_error("--map and --against do not go together");
    o.run = o.map ? mode::map : o.against ? mode::against : mode::findings;
    if (o.run != mode::findings && o.files.size() > 1) {
        return usage_error(std::string(o.run == mode::map ? "--map" : "--against") + " takes one FILE");
    }
    if (o.run == mode::map && o.report.json) return usage_error("--map and --json do not go together");
    if (!o.page.empty() && (o.run != mode::findings || o.files.size() > 1)) {
        return usage_error("--report takes one FILE, and no --map or --against");
    }
    std::size_t from_stdin = 0;
    for (const std::string& f : o.files) from_stdin += f == "-" ? 1 : 0;
    if (o.against == "-") ++from_stdin;
    if (from_stdin > 1) return usage_error("standard input (-) may be given once");
    // The page never replaces what is read, nor what is not a regular file.
    if (!o.page.empty() && o.page != "-") {
        std::string why;
        o.page_target = whole_file_target(o.page, o.files, why);
        if (o.page_target.empty()) return fail("--report: " + quoted_name(o.page) + ": " + why);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        options o;
        if (const std::optional<int> end = read_options(argc, argv, o)) return *end;
        if (const std::optional<int> end = check_combinations(o)) return *end;
        // Source lines and colours are for a person at a terminal; JSON is for programs.
        const bool terminal = ::isatty(STDOUT_FILENO) == 1;
        // As compilers decide it: a terminal that shows colours (not TERM=dumb), unless NO_COLOR.
        const char* const no_color = std::getenv("NO_COLOR");
        const char* const term = std::getenv("TERM");
        const bool colour_terminal = terminal && (term == nullptr || std::string_view(term) != "dumb");
        o.report.source = !o.report.json && o.source.value_or(terminal);
        o.report.color = !o.report.json && (o.color == "always" || (o.color == "auto" && colour_terminal &&
                                                                    (no_color == nullptr || *no_color == '\0')));
        return run(o);
    } catch (const std::bad_alloc&) {
        // Memory the check needs could not be had (a limit on its address space): no page is
        // left, its temporary file went with the write that failed.
        std::fputs("catconv-check: out of memory\n", stderr);
        return trouble;
    }
}
