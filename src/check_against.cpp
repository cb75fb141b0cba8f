/*
 * Reads a file line by line in step with the records of converted events and counts every way in
 * which the two part. Each call of expect() pairs one event with the next line read; once the file
 * has run out, later calls only count what is missing. finish() comes after the last event and
 * counts what is left in the file. summary() and verdict_json() only read the counters these two
 * leave, so they hold the full outcome only after finish() has succeeded.
 */
#include "check_against.hpp"

#include <algorithm>
#include <cstring>

namespace catconv {

// Success with `got` false means the end of the file; a failed read comes back as the error.
// `line` is a view, of the window or of long_line_, not a copy, so the caller must be done with it
// before the next call.
io_error output_comparison::next_line(std::string_view& line, bool& got, bool& cut) {
    got = cut = false;
    for (;;) {
        const input_window w = found_.window();
        const void* nl = std::memchr(w.data, '\n', w.size);
        if (nl != nullptr) {
            const auto n = static_cast<std::size_t>(static_cast<const char*>(nl) - w.data);
            line = {w.data, n};
            // The line feed is consumed with the line but is not in the view: for "ab\n", n is 2
            // and 3 bytes go.
            found_.consume(n + 1);
            got = true;
            return {};
        }
        // Without a line feed in a full window, waiting for more bytes cannot complete the line.
        // This test comes before the one for the final window, as skip_long_line() handles the end
        // of the file too.
        if (w.full) return skip_long_line(line, got, cut);
        if (w.final) {
            if (w.size == 0) return {};
            // A last line without its line feed.
            line = {w.data, w.size};
            found_.consume(w.size);
            got = true;
            no_line_feed_ = true;
            return {};
        }
        // The line may go on in bytes not read yet. Nothing was consumed, so the next turn
        // searches it again from its start.
        if (const io_error e = found_.fill(); e.failed()) return e;
    }
}

// A line longer than the whole buffer: its start is kept to be shown, the rest is read past to
// its line feed, so that it is one line however long.
io_error output_comparison::skip_long_line(std::string_view& line, bool& got, bool& cut) {
    input_window w = found_.window();
    // Copied, because the loop below consumes and refills the window these bytes lie in.
    long_line_.assign(w.data, std::min<std::size_t>(w.size, shown_bytes));
    for (;;) {
        if (const void* nl = std::memchr(w.data, '\n', w.size); nl != nullptr) {
            found_.consume(static_cast<std::size_t>(static_cast<const char*>(nl) - w.data) + 1);
            break;
        }
        found_.consume(w.size);
        if (w.final) {
            no_line_feed_ = true;
            break;
        }
        if (const io_error e = found_.fill(); e.failed()) return e;
        w = found_.window();
    }
    line = long_line_;
    // `cut` keeps expect() from taking the line as equal when only its kept start matches.
    got = cut = true;
    return {};
}

// A column of 0 means that the finding has none, and an empty `expected` that there are no two
// lines to show. Quiet drops only the printing; the counters are kept by the callers.
void output_comparison::tell(std::uint64_t line, std::uint64_t column, std::string_view code,
                             const std::string& message, std::string_view expected, std::string_view found) {
    if (quiet_) return;
    // The colon serves both forms: column 7 gives ":7", which follows the line number in the text
    // and the "column" key in JSON.
    const std::string column_text = column != 0 ? ":" + std::to_string(column) : std::string();
    if (json_) {
        std::string s = "{\"file\":" + json_string(name_) + ",\"line\":" + std::to_string(line) +
                        (column != 0 ? ",\"column\"" + column_text : std::string()) +
                        ",\"kind\":\"error\",\"code\":" + json_string(code) + ",\"message\":" + json_string(message);
        if (!expected.empty()) s += ",\"expected\":" + json_string(expected) + ",\"found\":" + json_string(found);
        out_.put(s + "}");
        return;
    }
    out_.put(shown_ + ":" + std::to_string(line) + column_text + ": error: " + message + " [" + std::string(code) +
             "]");
    if (!expected.empty()) {
        // Both labels are 12 bytes wide, so the two lines stand aligned. For column 3 the caret
        // comes after 12 + 3 - 1 = 14 spaces, under the third byte.
        constexpr std::string_view found_label = "  found:    ";
        out_.put("  expected: " + std::string(expected));
        out_.put(std::string(found_label) + printable(found));
        // A caret under the first byte that differs.
        if (column != 0) out_.put(std::string(found_label.size() + column - 1, ' ') + "^");
    }
}

io_error output_comparison::expect(const converted_event& e) {
    ++expected_lines_;
    const std::string_view expected(e.record, output_record_size - 1);  // without its line feed
    // The file has already ended, so it is not read again.
    if (missing_ > 0) {
        ++missing_;
        return {};
    }
    std::string_view line;
    bool got = false;
    bool cut = false;
    if (const io_error err = next_line(line, got, cut); err.failed()) return err;
    if (!got) {
        missing_ = 1;
        return {};
    }
    ++lines_;
    // A last line that has the right bytes but no line feed is not counted in differing_;
    // no_line_feed_ alone makes identical() false.
    const bool same = !cut && line == expected && !no_line_feed_;
    if (!same && line == expected && no_line_feed_) return {};  // told at the end
    if (same) return {};
    // The line catconv writes with a carriage return after it: a file with CRLF line ends.
    const bool carriage_return = !cut && line.size() == expected.size() + 1 && line.back() == '\r' &&
                                 line.substr(0, expected.size()) == expected;
    // These lines are counted in differing_ as well, so this count never exceeds it; summary()
    // compares the two.
    if (carriage_return) ++carriage_returns_;
    // Only the first difference is told; later ones are just counted, so a file that differs
    // throughout gives one finding.
    if (++differing_ == 1) {
        const std::string records = e.first_line == e.last_line
                                        ? "line " + std::to_string(e.first_line)
                                        : "lines " + std::to_string(e.first_line) + "-" + std::to_string(e.last_line);
        // The index counts from 0, the column from 1: "abc" against "abd" gives 2, told as column
        // 3. Where one line is the start of the other, it is the length of the shorter.
        const auto first_difference = static_cast<std::size_t>(
            std::mismatch(expected.begin(), expected.end(), line.begin(), line.end()).first - expected.begin());
        tell(lines_, first_difference + 1, "differs",
             "differs from the line catconv writes for " + catalogue_ + " " + records +
                 (carriage_return ? ": the line ends in a carriage return (CRLF line ends?)" : ""),
             expected, line.substr(0, shown_bytes));
    }
    return {};
}

io_error output_comparison::finish() {
    if (no_line_feed_) tell(lines_, 0, "no-line-feed", "the last line has no line feed (a run cut short?)");
    if (missing_ > 0) {
        tell(lines_ + 1, 0, "missing-lines",
             "the file ends after " + std::to_string(lines_) + " of the " + std::to_string(expected_lines_) +
                 " lines catconv writes: " +
                 (missing_ == 1 ? "the last is missing" : "the last " + std::to_string(missing_) + " are missing") +
                 " (a run cut short?)");
    } else {
        // Whatever follows the last line catconv writes: an older, longer file's tail.
        std::string_view line;
        bool got = false;
        bool cut = false;
        // Read to the end rather than to the first extra line, since the finding and the verdict
        // give the number.
        do {
            if (const io_error e = next_line(line, got, cut); e.failed()) return e;
            if (got) ++beyond_;
        } while (got);
        if (beyond_ > 0) {
            tell(expected_lines_ + 1, 0, "stale-tail",
                 "the file holds " + std::to_string(beyond_) + (beyond_ == 1 ? " line" : " lines") + " after the " +
                     std::to_string(expected_lines_) + " catconv writes (the tail of an older, longer file?)");
        }
    }
    return {};
}

std::string output_comparison::summary() const {
    if (identical()) {
        return shown_ + ": the current conversion of " + catalogue_ + ", " + std::to_string(expected_lines_) +
               (expected_lines_ == 1 ? " line" : " lines");
    }
    std::string s = shown_ + ": not the current conversion of " + catalogue_ + ":";
    std::string parts;
    // Each part brings its own leading space, and a comma when another stands before it: 3 and 2
    // give " 3 lines differ, 2 missing at the end". A count of zero adds nothing.
    const auto part = [&](std::uint64_t n, const std::string& what) {
        if (n == 0) return;
        if (!parts.empty()) parts += ',';
        parts += ' ';
        parts += std::to_string(n);
        parts += ' ';
        parts += what;
    };
    part(differing_, differing_ == 1 ? "line differs" : "lines differ");
    // Stands right after the differing count, since its brackets qualify that number alone.
    if (carriage_returns_ > 0) {
        parts += carriage_returns_ == differing_ ? " (only by a carriage return at the end: CRLF line ends?)"
                                                 : " (" + std::to_string(carriage_returns_) +
                                                       " only by a carriage return at the end: CRLF line ends?)";
    }
    part(missing_, "missing at the end");
    part(beyond_, "beyond the end");
    if (no_line_feed_) parts += parts.empty() ? " the last line has no line feed" : ", no line feed at the end";
    return s + parts;
}

std::string output_comparison::verdict_json() const {
    const auto member = [](const char* name, std::uint64_t n) {
        return std::string(",\"") + name + "\":" + std::to_string(n);
    };
    // "lines" adds those compared and those beyond, so after finish() it is the number of lines
    // the file holds.
    return "{\"file\":" + json_string(name_) + ",\"catalogue\":" + json_string(catalogue_name_) +
           ",\"verdict\":{\"current\":" + (identical() ? "true" : "false") + member("lines", lines_ + beyond_) +
           member("expected_lines", expected_lines_) + member("differing", differing_) + member("missing", missing_) +
           member("beyond", beyond_) + ",\"no_line_feed\":" + (no_line_feed_ ? "true" : "false") + "}}";
}

}  // namespace catconv
