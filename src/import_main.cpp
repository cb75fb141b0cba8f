// catconv-import: makes a catalogue (CSV, FDSN text, QuakeML, a table of columns, a fixed-width
// layout) into fort.10's ten fields, one event a line, copying its decimal texts as written and
// telling every event it changes or cannot write.
#include "import_columns.hpp"
#include "import_delimited.hpp"
#include "import_detect.hpp"
#include "import_event.hpp"
#include "import_fixed.hpp"
#include "import_input.hpp"
#include "import_output.hpp"
#include "import_quakeml.hpp"
#include "import_report.hpp"
#include "import_text.hpp"
#include "units.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace catconv::import;

// Printed by --help. The statuses, defaults and limits it states are set elsewhere in the code, so
// a change to one has to be made in both places.
constexpr std::string_view usage =
    "Usage: catconv-import [OPTION]... FILE [OUTPUT]\n"
    "Make the catalogue FILE (- reads standard input) into catconv's fort.10, ten\n"
    "fields an event a line, its numbers copied as written: to OUTPUT (written\n"
    "whole, then renamed into place) or to standard output.\n"
    "\n"
    "      --format=FORMAT   auto (the default: from the first lines), csv,\n"
    "                        fdsn-text, quakeml, columns or fixed\n"
    "      --columns=LIST    the columns of a table, 1-based: NAME=N[,NAME=N]...\n"
    "      --fixed=LAYOUT    a fixed-width layout: NAME=FIRST-LAST[.D][,...], or a\n"
    "                        Fortran format (I4,4I3,F6.2,...)[:NAME,...] (by default\n"
    "                        the names of fort.11's ten fields, in its order)\n"
    "      --century=YY      two-digit years YY-99 are 19YY-1999, the others 20xx\n"
    "      --magnitude=TYPE[,TYPE]...  the magnitude of the first TYPE an event has\n"
    "      --missing=VALUE   fill a missing longitude, latitude, depth or magnitude\n"
    "                        with VALUE, told (default: reject, the event is not\n"
    "                        written)\n"
    "  -q, --quiet           print only the summary line\n"
    "      --help            print this help and exit\n"
    "      --version         print the version and exit\n"
    "\n"
    "NAMEs: time, date, year, month, day, hour, minute, second, decimal_year,\n"
    "latitude, longitude, depth, magnitude.\n"
    "Findings go to standard error as FILE:LINE: KIND: message [code]. Errors (an\n"
    "event not written): missing, invalid, two-digit-year, offset, not-an-event.\n"
    "Warnings: carry, fill, century, choice. Then a summary line.\n"
    "Exit status: 0 when every event is written as its source says, 1 when one is\n"
    "not written or is changed (carried, filled), 2 on trouble (unreadable input,\n"
    "wrong options, a failed write).\n";

// main goes by severity: trouble wins over changed, and changed is returned only once the output
// is complete.
constexpr int status_clean = 0, status_changed = 1, status_trouble = 2;

// Returns the status so that callers can print and leave in one statement. Standard error is used
// because standard output may be carrying the events.
int fail(const std::string& message) {
    std::fprintf(stderr, "catconv-import: %s\n", message.c_str());
    return status_trouble;
}

int usage_error(const std::string& message) { return fail(message + "\nTry 'catconv-import --help'."); }

// What the command line asked for. The two flags are kept apart from their texts because
// `--columns=` with nothing after it was given all the same, and its empty text must still reach
// parse_columns.
struct options {
    source_format format = source_format::automatic;
    std::string columns, fixed;
    bool columns_given = false, fixed_given = false;
    build_options build;
    std::vector<std::string> magnitude_types;
    bool quiet = false;
    std::string file, output;
};

// Reads the command line into `o`; a status to end with when it is wrong or asks for help.
std::optional<int> read_command_line(int argc, char** argv, options& o) {
    // Operands are gathered here and counted after the loop, so options may stand before, between
    // or after them.
    std::vector<std::string> operands;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Gives what follows the prefix, which includes the equals sign: '--fixed=' yields an
        // empty text, while '--fixed' matches nothing and ends as an unknown option.
        const auto value = [&](std::string_view name) -> std::optional<std::string> {
            if (arg.substr(0, name.size()) != name) return std::nullopt;
            return std::string(arg.substr(name.size()));
        };
        // A lone '-' is an operand, standing for standard input or output, and so is whatever
        // follows '--'. The empty argument is tested before arg[0] is read.
        if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.emplace_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "--help") {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            // The flush brings out a write error, such as a full disk, while the status can still
            // tell it.
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? status_clean : status_trouble;
        } else if (arg == "--version") {
            std::printf("catconv-import %s\n", CATCONV_VERSION);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? status_clean : status_trouble;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (auto f = value("--format=")) {
            const std::optional<source_format> named = format_named(*f);
            if (!named) return usage_error("--format: '" + *f + "' is not a format");
            o.format = *named;
        } else if (auto c = value("--columns=")) {
            o.columns = *c;
            o.columns_given = true;
        } else if (auto x = value("--fixed=")) {
            o.fixed = *x;
            o.fixed_given = true;
        } else if (auto y = value("--century=")) {
            // The point is looked for separately, so '70.0' is refused whatever whole_number makes
            // of it; 0 and 99 are both allowed.
            const std::optional<int> pivot = whole_number(*y);
            if (!pivot || *pivot < 0 || *pivot > 99 || y->find('.') != std::string::npos) {
                return usage_error("--century: give a two-digit pivot year, 00-99");
            }
            o.build.century_pivot = *pivot;
        } else if (auto m = value("--magnitude=")) {
            // A later --magnitude replaces an earlier one instead of adding to it. The order of
            // the types is their preference, so it is kept; 'mw,,mb' is refused for its empty
            // middle type.
            o.magnitude_types.clear();
            std::string_view types = *m;
            for (;;) {
                const std::size_t comma = types.find(',');
                const std::string_view type = trim(types.substr(0, comma));
                if (type.empty()) return usage_error("--magnitude: an empty type");
                o.magnitude_types.emplace_back(type);
                if (comma == std::string_view::npos) break;
                types.remove_prefix(comma + 1);
            }
        } else if (auto v = value("--missing=")) {
            // `reject` clears a number set by an earlier --missing, so the last one given holds.
            // The number is kept as the text given, not converted.
            if (*v == "reject") {
                o.build.missing.reset();
            } else if (is_number_text(*v)) {
                o.build.missing = *v;
            } else {
                return usage_error("--missing: give reject or a number");
            }
        } else {
            return usage_error("unknown option '" + std::string(arg) + "'");
        }
    }
    if (operands.empty() || operands.size() > 2) return usage_error("give FILE and, optionally, OUTPUT");
    o.file = operands[0];
    if (operands.size() == 2) o.output = operands[1];
    return std::nullopt;
}

// Runs the reader of `format`; false with `trouble` (empty: the output failed).
bool read_source(source_format format, const options& o, input_source& in, event_builder& events, import_report& report,
                 std::string& trouble) {
    // The cases for real formats all return, so only an unresolved `automatic` reaches the message
    // below; main replaces it with the recognised format before calling.
    switch (format) {
    case source_format::csv: return read_delimited(in, {',', true, o.magnitude_types}, events, report, trouble);
    case source_format::fdsn_text: return read_delimited(in, {'|', false, o.magnitude_types}, events, report, trouble);
    case source_format::quakeml: return read_quakeml(in, o.magnitude_types, events, report, trouble);
    case source_format::columns: {
        column_map columns;
        if (!parse_columns(o.columns, columns, trouble)) return false;
        return read_columns(in, columns, events, report, trouble);
    }
    case source_format::fixed: {
        std::vector<fixed_field> fields;
        if (!parse_fixed(o.fixed, fields, trouble)) return false;
        return read_fixed(in, fields, events, trouble);
    }
    case source_format::automatic: break;
    }
    trouble = "no format";
    return false;
}

}  // namespace

// Works in an order that lets wrong options end the run early: options and layouts first, then the
// input, the output's temporary file, the format, and only then the events. An output file takes
// its final name in out.finish, after the whole input was read without a fault.
int main(int argc, char** argv) {
    // Has to precede every open: a file opened while a standard descriptor is closed would get its
    // number, and messages or events could end up in it.
    if (!catconv::open_standard_descriptors()) return status_trouble;
    // A closed pipe is a failed write, reported, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    options o;
    if (const std::optional<int> end = read_command_line(argc, argv, o)) return *end;
    // The layout options are checked before anything is read or written.
    std::string error;
    // The parsed map is thrown away, and read_source makes its own. This pass serves to refuse a
    // bad layout before an output file is touched, even when --format names another format.
    if (o.columns_given) {
        column_map columns;
        if (!parse_columns(o.columns, columns, error)) return usage_error(error);
    }
    if (o.fixed_given) {
        std::vector<fixed_field> fields;
        if (!parse_fixed(o.fixed, fields, error)) return usage_error(error);
    }
    if (o.format == source_format::columns && !o.columns_given) return usage_error("--format=columns needs --columns");
    if (o.format == source_format::fixed && !o.fixed_given) return usage_error("--format=fixed needs --fixed");
    if (o.columns_given && o.fixed_given) return usage_error("give --columns or --fixed, not both");

    const bool from_stdin = o.file == "-";
    const int fd = from_stdin ? STDIN_FILENO : ::open(o.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(o.file + ": " + std::strerror(errno));
    struct stat input {};
    // Kept for open_file, which compares device and inode with the output's. That also covers a
    // redirect such as `catconv-import - a.csv < a.csv`. When fstat fails, open_file gets null and
    // leaves the comparison out.
    const bool input_known = ::fstat(fd, &input) == 0;
    output_sink out;
    if (!o.output.empty() && o.output != "-" && !out.open_file(o.output, input_known ? &input : nullptr, error)) {
        return fail(o.output + ": " + error);
    }
    import_report report(o.file, o.quiet);
    input_source in(fd);
    // Read even when the format is given. The bytes stay in the buffer, so the reader still starts
    // at the first one, and a read error here ends the run before any event is written.
    const std::string_view head = in.head();
    if (in.error() != 0) {
        out.abandon();
        return fail(o.file + ": read: " + std::strerror(in.error()));
    }
    source_format format = o.format;
    if (format == source_format::automatic) {
        std::string why;
        const std::optional<source_format> found = recognise(head, o.columns_given, o.fixed_given, why);
        if (!found) {
            out.abandon();
            return fail(o.file +
                        ": cannot tell its format from its first lines; give --format (or --columns, --fixed)");
        }
        format = *found;
        report.note("read as " + std::string(format_name(format)) + " (" + why + ")");
    }
    event_builder events(o.build, report, out);
    std::string trouble;
    // There are three outcomes: true; false with a text in `trouble` for a fault in the input or
    // layout; false with it empty when the output failed. The last goes on to out.finish, which
    // fails again with the step and errno the sink remembered.
    const bool read = read_source(format, o, in, events, report, trouble);
    int status = status_clean;
    const bool to_file = !o.output.empty() && o.output != "-";
    if (!read && !trouble.empty()) {
        // A file is left as it was; standard output has the lines of the events before the fault.
        fail(o.file + ": " + trouble);
        // finish is not called for a file here, since it would rename an incomplete catalogue into
        // place. Standard output is still flushed, as lines already written there cannot be taken
        // back.
        if (to_file) {
            out.abandon();
            report.output_failed();
        } else if (!out.finish(error)) {
            report.output_failed();
            fail("standard output: " + error);
        }
        status = status_trouble;
    } else if (!out.finish(error)) {
        report.output_failed();
        fail((to_file ? o.output : std::string("standard output")) + ": " + error);
        status = status_trouble;
    } else if (report.any_lost_or_changed()) {
        status = status_changed;
    }
    // Printed whenever the reading was begun, also after trouble and with --quiet; on standard
    // error it stays apart from the events.
    std::fprintf(stderr, "%s\n", report.summary().c_str());
    return status;
}
