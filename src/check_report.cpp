/*
 * Turns the findings and counts of one file into text, JSON and HTML-ready strings, and writes
 * them to a stdio stream. The string builders keep no state. The JSON and HTML ones share
 * utf8_sequence, so a byte that belongs to no character becomes U+FFFD in both forms.
 * report_writer adds the state: it counts what write has shown for each code, and finish compares
 * those counts with the summary's to tell how many findings were held back, so finish belongs
 * after the last write. Output goes through put, which keeps the first error and writes nothing
 * more after it.
 */
#include "check_report.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <cstdio>

namespace catconv {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], 0 when there is none (a stray or
// overlong byte, a surrogate, a code point beyond U+10FFFF, a sequence cut short).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    // A position past the end reads as 0, which is no continuation byte, so a sequence cut short
    // fails the same tests as a malformed one and the branches below need no length checks.
    const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0U; };
    const unsigned b0 = byte(i);
    const auto continuation = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(k) >= low && byte(k) <= high;
    };
    if (b0 < 0x80) return 1;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin at C2. A
    // stray continuation byte (80 to BF) matches no branch and falls through to the final 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        const unsigned high = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
        return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned low = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned high = b0 == 0xF4 ? 0x8F : 0xBF;  // at most U+10FFFF
        return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

// Where the run of printable ASCII bytes other than '"' and '\\' that starts at s[i] ends.
std::size_t plain_run(std::string_view s, std::size_t i) noexcept {
#if defined(__SSE2__)
    // Takes whole blocks of 16 while they lie inside the view, so the load never reads past its
    // end. The scalar loop below finishes the last 0 to 15 bytes, or does all the work where there
    // is no SSE2.
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // Signed bytes below 0x20 are the controls and every byte from 0x80.
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        // Bit k of the mask stands for byte i + k, so the lowest set bit is the first special
        // byte: a quote at i + 2 and a tab at i + 5 give mask 0x24, and the result is i + 2.
        // Counting trailing zeros is undefined for 0, hence the test first.
        if (const int mask = _mm_movemask_epi8(special); mask != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    while (i < s.size() && s[i] >= 0x20 && s[i] < 0x7F && s[i] != '"' && s[i] != '\\') ++i;
    return i;
}

// Only 1 takes the singular: 0 gives "0 lines", 1 gives "1 line".
std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

// Appends `s` to `out` as a JSON string.
void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    // No step in the loop header: each path below moves i itself, by a run, by one bad byte or by
    // a whole sequence.
    for (std::size_t i = 0; i < s.size();) {
        // Most text is printable ASCII with no quote or backslash: taken a run at a time.
        const std::size_t run = plain_run(s, i);
        out.append(s, i, run - i);
        i = run;
        // The run may have reached the end, and s[i] would then lie outside the view.
        if (i == s.size()) break;
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        const std::size_t n = utf8_sequence(s, i);
        // Only one byte is given up, and the next is tried as a new start. E2 82 followed by 'A'
        // gives two replacement characters, one for each byte, and the 'A' is kept.
        if (n == 0) {
            out += "\\uFFFD";  // a byte that is no character: the replacement character
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            // The escape is six characters and the terminating null, seven bytes of the eight.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            // A well-formed multi-byte character goes in unescaped. plain_run stops at its first
            // byte, so such characters come through here one at a time.
            out.append(s, i, n);
        }
        i += n;
    }
    out += '"';
}

std::string json_string(std::string_view s) {
    std::string out;
    // Exact for plain text with its two quotes; the string grows when something has to be escaped.
    out.reserve(s.size() + 2);
    append_json_string(out, s);
    return out;
}

std::string quoted_name(std::string_view name) {
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; };
    // A name with blanks, quotes or backslashes but no control character is shown as it is:
    // quoting starts only when a control character would disturb the line.
    if (std::none_of(name.begin(), name.end(), control)) return std::string(name);
    // As the shell reads it back: other bytes in '...', control bytes in $'...', a quote as \'.
    enum class run { none, plain, dollar } open = run::none;
    std::string out;
    // Moves to another quoting style, closing the one that is open. Characters of one style in a
    // row share one pair of quotes, so a, quote, line feed comes out as 'a'\'$'\n'.
    const auto enter = [&](run r) {
        if (open == r) return;
        if (open != run::none) out += '\'';
        if (r == run::plain) out += '\'';
        if (r == run::dollar) out += "$'";
        open = r;
    };
    for (const char c : name) {
        // A single quote cannot stand inside '...', so the open quotes are closed and it is
        // written bare with a backslash.
        if (c == '\'') {
            enter(run::none);
            out += "\\'";
        } else if (control(c)) {
            enter(run::dollar);
            char escaped[8];
            if (c == '\n' || c == '\t' || c == '\r') {
                std::snprintf(escaped, sizeof escaped, "\\%c", c == '\n' ? 'n' : c == '\t' ? 't' : 'r');
            } else {
                // Three octal digits for the controls without a letter of their own here: 0x1B
                // becomes \033.
                std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
            }
            out += escaped;
        } else {
            // Inside '...' the shell takes a backslash literally, so it needs no escape of its own
            // here.
            enter(run::plain);
            out += c;
        }
    }
    // Closes the last style still open; without this the name would end in an unmatched quote.
    enter(run::none);
    return out;
}

std::string with_separators(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three. For 12578 that is at i = 2, with 3 left: 12,578. The test i > 0 keeps 578 from
        // becoming ",578".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string finding_text(std::string_view file, const finding& f) {
    // The name goes in exactly as the caller gives it; the quoting of control characters is not
    // done here, unlike in report_writer, which prints its own shown_.
    return std::string(file) + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
           (f.kind == finding_kind::error ? "error" : "warning") + ": " + f.message + " [" + std::string(f.code) + "]";
}

std::string html_text(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
            continue;
        }
        const char c = s[i];
        // Decides on the first byte of the sequence. The lead byte of a multi-byte character
        // matches no case, so the default branch copies all n bytes.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F') {
                // A tab is kept, but a line feed is replaced too: this is meant for text within
                // one line.
                out += '?';
            } else {
                out.append(s, i, n);
            }
        }
        i += n;
    }
    return out;
}

std::string printable(std::string_view line) {
    std::string out(line);
    // Replaces byte for byte, so the length does not change and the caret that source_line places
    // from the original bytes still lines up. Bytes from 0x80 pass unchanged, without a check that
    // they form UTF-8.
    for (char& c : out) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F') c = '?';
    }
    return out;
}

namespace {

// A finding as a JSON object, its file already a JSON string.
std::string finding_object(std::string_view json_file, const finding& f) {
    // json_file is inserted verbatim, so it must already carry its quotes and escapes; a caller
    // with many findings in one file can then make it once.
    std::string s = "{\"file\":";
    s.reserve(json_file.size() + f.message.size() + 128);
    s += json_file;
    // Room for the 20 digits of the largest 64-bit count. to_chars writes no terminating null, so
    // the length comes from the pointer it returns.
    char number[24];
    s += ",\"line\":";
    s.append(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, f.line).ptr - number));
    s += ",\"column\":";
    s.append(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, f.column).ptr - number));
    s += f.kind == finding_kind::error ? ",\"kind\":\"error\",\"code\":" : ",\"kind\":\"warning\",\"code\":";
    append_json_string(s, f.code);
    s += ",\"message\":";
    append_json_string(s, f.message);
    // The members from here on appear only when they apply: an empty field, an end_line of 0 and
    // an empty list of notes are left out, not written as null.
    if (!f.field.empty()) {
        s += ",\"field\":";
        append_json_string(s, f.field);
    }
    if (f.end_line != 0) s += ",\"end_line\":" + std::to_string(f.end_line);
    if (!f.notes.empty()) {
        s += ",\"notes\":[";
        for (const finding_note& n : f.notes) {
            // Comparing addresses tells the first note from the rest, so a comma goes before every
            // note but the first.
            if (&n != &f.notes.front()) s += ',';
            s += "{\"line\":" + std::to_string(n.line) + ",\"column\":" + std::to_string(n.column) + ",\"message\":";
            append_json_string(s, n.message);
            s += '}';
        }
        s += ']';
    }
    s += '}';
    return s;
}

}  // namespace

// Builds the file's JSON string on each call; report_writer::write keeps it between findings
// instead.
std::string finding_json(std::string_view file, const finding& f) { return finding_object(json_string(file), f); }

std::string summary_text(std::string_view file, const check_summary& s) {
    std::string text = std::string(file) + ": " + plural(s.lines, "line", "lines") + ", " +
                       plural(s.converted, "event converted", "events converted") + ", " + std::to_string(s.lost()) +
                       " lost";
    std::string causes;
    // Adds one cause to the list in parentheses unless its count is 0. With 2 skipped, none merged
    // and 1 dropped the list reads "2 skipped, 1 dropped at the end"; when each count is 0 no
    // parentheses are printed.
    const auto cause = [&](std::uint64_t n, const std::string& what) {
        if (n == 0) return;
        if (!causes.empty()) causes += ", ";
        causes += what;
    };
    cause(s.skipped, std::to_string(s.skipped) + " skipped");
    cause(s.merged, std::to_string(s.merged) + " merged");
    cause(s.dropped, std::to_string(s.dropped) + " dropped at the end");
    cause(s.second_events, plural(s.second_events, "second event on a line", "second events on a line"));
    if (!causes.empty()) text += " (" + causes + ")";
    // Depends on whether events were judged, not on the count, so "0 changed" is printed too: it
    // says that the events were looked at. The counts after it are left out when they are 0.
    if (s.judged) text += ", " + std::to_string(s.changed) + " changed";
    if (s.headers > 0) text += ", " + plural(s.headers, "header", "headers");
    if (s.text_lines > 0) text += ", " + plural(s.text_lines, "text line", "text lines");
    if (s.ignored > 0) text += ", " + plural(s.ignored, "finding ignored", "findings ignored");
    return text;
}

std::string summary_members_json(const check_summary& s) {
    std::string codes;
    // Codes that did not occur are left out. s.codes and code_table share one index, so the names
    // come out in the table's order.
    for (std::size_t c = 0; c < finding_codes; ++c) {
        if (s.codes[c] == 0) continue;
        if (!codes.empty()) codes += ',';
        codes += json_string(code_table[c].name);
        codes += ':';
        codes += std::to_string(s.codes[c]);
    }
    // Each member ends with its comma, which works because "codes" always follows as the last
    // member.
    const auto member = [](const char* name, std::uint64_t n) {
        std::string m = "\"";
        m += name;
        m += "\":";
        m += std::to_string(n);
        m += ',';
        return m;
    };
    // Events that were not judged (the comparison, the map) have no count of those changed.
    return "{" + member("lines", s.lines) + member("converted", s.converted) + member("lost", s.lost()) +
           member("skipped", s.skipped) + member("merged", s.merged) + member("dropped", s.dropped) +
           member("second_events", s.second_events) + (s.judged ? member("changed", s.changed) : std::string()) +
           member("headers", s.headers) + member("text_lines", s.text_lines) + member("ignored", s.ignored) +
           "\"codes\":{" + codes + "}}";
}

// `more` is a list of members without braces or a leading comma, as magnitudes_json returns it. It
// is spliced in as it is, so it must be valid JSON already.
std::string summary_json(std::string_view file, const check_summary& s, std::string_view more) {
    std::string members = summary_members_json(s);
    if (!more.empty()) {
        // The object ends in '}' and is never empty, so taking that brace off and adding a comma
        // leaves a valid place for more members: {"lines":1} becomes {"lines":1,MORE}.
        members.pop_back();  // its closing brace
        members += ',';
        members += more;
        members += '}';
    }
    return "{\"file\":" + json_string(file) + ",\"summary\":" + members + "}";
}

std::string magnitudes_json(const magnitude_statistics& m) {
    // Three decimals, with a point whatever the locale, since to_chars does not consult it: 2.5
    // gives 2.500.
    const auto number = [](double v) {
        char text[32];
        const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 3);
        return std::string(text, static_cast<std::size_t>(r.ptr - text));
    };
    std::string j = "\"completeness\":";
    // The two members differ when there is no value: completeness becomes null, while b_value
    // stays an object whose "left_out" gives the reason.
    j += m.has_completeness
             ? "{\"magnitude\":" + number(m.completeness) + ",\"method\":" + json_string(m.completeness_method) + "}"
             : std::string("null");
    j += ",\"b_value\":";
    if (m.b_value.estimated) {
        j += "{\"b\":" + number(m.b_value.b) + ",\"error\":" + number(m.b_value.error) +
             ",\"events\":" + std::to_string(m.b_value.events) + ",\"method\":" + json_string(m.b_value_method) + "}";
    } else {
        j += "{\"left_out\":" + json_string(m.left_out) + "}";
    }
    return j;
}

namespace {

// What each code means: the manual's FINDINGS, in plain text (a test holds the two together).
struct explanation {
    std::string_view code;
    std::string_view text;
};
// Indexed by finding_code, so the order matters as much as the content. Too many entries do not
// compile; a missing one leaves an empty entry at the end, which the check below refuses.
constexpr explanation explanations[finding_codes] = {
    {"skipped",
     "A value failed: where, and why (a letter where a number was expected, a carriage return where the record had to "
     "go on, an exponent beyond 99999999, a repeat count that is zero, negative or missing, a sign or point with no "
     "digits, a UTF-8 byte-order mark at the start of the file), and which fields the record stored before failing: "
     "those values stay for later records."},
    {"header", "A first line of letters only, skipped: likely a header."},
    {"text-line",
     "A line that holds no record: it fails at its first byte that is not a blank, before any value (a comment, a "
     "title, a second header, a line that holds only a carriage return). It is skipped; no event is lost."},
    {"spanning",
     "A record that reads its ten values from several lines and ends where its last line ends, and how many its first "
     "line held: one event, read as catconv reads it, but often two broken lines that make one."},
    {"merged",
     "A record that reads its values from several lines and leaves values on its last line after its tenth: which "
     "lines, and how many values are thrown away. A line with a value missing takes the next line's values, and the "
     "event on that line is lost."},
    {"incomplete",
     "The file ends before a record is complete, or text, a comma, a carriage return (a CRLF file without a last line "
     "feed) or a slash stands after the last record on a last line without a line feed, or the file ends within the "
     "copies of a repeated value."},
    {"nothing-converted",
     "catconv would leave fort.11 untouched; the likely cause is added when it is recognisable (an empty file, a UTF-8 "
     "byte-order mark, UTF-16, carriage returns only as line ends, semicolons, decimal commas)."},
    {"second-event",
     "Ten more values after the tenth on the same line, read as catconv would read a record: two events run together, "
     "the second lost; with more, how many events' worth (30 values on a line: 2 more events, lost)."},
    {"inherited",
     "Null values (an empty CSV cell, two commas in a row) or a slash leave fields as earlier records left them: which "
     "ones, and from which line (or that no record stored one, so that it reads as 0)."},
    {"trailing-text",
     "Text after the tenth value on its line, fewer than ten values, is ignored; it often means that the values are "
     "shifted (an ID column, say)."},
    {"asterisks", "A value too wide for its column prints as asterisks."},
    {"inf", "A value beyond the single-precision range prints as inf."},
    {"calendar",
     "The printed date is not in the Gregorian calendar (February 30, April 31, February 29 of a year that is not a "
     "leap year, such as 2009 or 1900), or a month or day rounds to 0 or less, a month to 13 or more, an hour outside "
     "0 "
     "to 23, a minute outside 0 to 59, or the second prints negative or as 60.00 or more."},
    {"latitude", "The latitude prints beyond ±90."},
    {"rounding",
     "Single precision changes a printed integer from what the value's text says, in exact decimal: a decimal year "
     "within about half an hour of the end of a year (2009.99994 is stored as 2010 and prints as year 2010), or a "
     "month, day, hour or minute whose text rounds to another integer than the one printed (minute 30.4999999 is "
     "stored "
     "as 30.5 and prints as 31; month 0.49999997 prints as 1, through the rounding's own single-precision addition). "
     "The text, the stored value and what is printed are given."},
    {"precision",
     "Single precision moves a printed digit of an F column (second, latitude, longitude, depth, magnitude) from the "
     "value's text: what prints is neither the text rounded to the column's decimals with halves up nor with halves to "
     "even, in exact decimal (second 45.995 is stored as 45.9949989 and prints as 45.99, not 46.00; latitude "
     "-71.00004999 prints as -71.0001). The text, the stored value and what is printed are given."},
    {"sign-exponent",
     "A number read with an exponent that is a sign and digits without a letter (1.5-3 is 0.0015), which is the record "
     "layout's rule but in a catalogue almost always two columns that touch: -116.5000-33.9000 is read as -116.5e-33, "
     "then .9000. The field, its text, the value it became and what prints are given."},
    {"fraction", "A month, day, hour or minute with a fractional part, which catconv rounds: day 14.5 prints as 15."},
    {"decimal-year",
     "The decimal year has a fraction and lies more than two days from the instant that the printed year, month, day, "
     "hour and minute and the second give: usually a shifted column. An integer decimal year beside a date is usual "
     "and "
     "gives no finding."},
    {"year-off",
     "The decimal year lies about a year (more than 300 days) from the printed date and time: the printed year is "
     "likely wrong (a decimal year rounded up into the next year, a two-digit year given the wrong century), not the "
     "fraction approximate."},
    {"rounded-year",
     "A whole-number decimal year on a date late in December (from December 24), in a file whose other decimal years "
     "have fractions: a decimal year rounded up into the next year, likely, whose event then prints a year late."},
    {"depth", "The depth prints deeper than any earthquake (over 800 km): a depth in metres, likely."},
    {"known-format",
     "Told once, at the first line, when the file looks like a layout that catconv-import(1) converts (an event "
     "service's CSV with ISO 8601 times, its pipe-separated text, a QuakeML document, a header that names time, "
     "latitude and longitude): which, and the command."},
};

// In code_table's order, one for each code.
constexpr bool every_code_explained() {
    // Compares names position by position, so two swapped entries fail as surely as a missing one.
    // It runs at compile time, and code_explanation can index without searching.
    for (std::size_t c = 0; c < finding_codes; ++c) {
        if (explanations[c].code != code_table[c].name || explanations[c].text.empty()) return false;
    }
    return true;
}
static_assert(every_code_explained(), "an explanation for every code, in code_table's order");

}  // namespace

// No range check: `code` must be one of the codes that the table covers.
std::string_view code_explanation(finding_code code) { return explanations[static_cast<std::size_t>(code)].text; }

std::string explanation_text(finding_code code) {
    const code_info& info = code_table[static_cast<std::size_t>(code)];
    // Passes on to the general overload below, so that the codes of the check and those of another
    // kind share one layout.
    return explanation_text(info.name,
                            info.kind == finding_kind::error ? "an error (an event lost)"
                                                             : "a warning (an event changed, or a text line skipped)",
                            code_explanation(code));
}

std::string explanation_text(std::string_view code, std::string_view kind, std::string_view text) {
    std::string out = std::string(code) + ": " + std::string(kind) + "\n";
    // The text, its words wrapped within 80 columns under an indent of 4.
    constexpr std::size_t indent = 4;
    constexpr std::size_t width = 80;
    // The column reached on the current line; 0 means that the line has not been started and still
    // needs its indent.
    std::size_t column = 0;
    for (std::size_t at = 0; at < text.size();) {
        // Without a further blank, find gives npos, and the minimum turns that into the end of the
        // text, so the last word needs no case of its own.
        const std::size_t blank = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, blank - at);
        // Columns, not bytes: a UTF-8 character's continuation bytes take none.
        const auto shown = static_cast<std::size_t>(std::count_if(
            word.begin(), word.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        // The 1 is the blank before the word. At column 70 a word of 9 ends at 80 and stays; a
        // word of 10 would reach 81 and moves to the next line. A word too long for any line is
        // not split: it stands on a line of its own and runs over the width.
        if (column > 0 && column + 1 + shown > width) {
            out += '\n';
            column = 0;
        }
        if (column == 0) {
            out.append(indent, ' ');
            column = indent;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += shown;
        // Steps over the blank. After the last word this is one past the size, which ends the
        // loop.
        at = blank + 1;
    }
    return out + "\n";
}

void report_writer::put(std::string_view line) {
    // The first error sticks: later lines are dropped, so the output has no gap followed by more
    // text, and error() keeps the original cause.
    if (error_ != 0) return;
    // Cleared first, so that a value left by some earlier call is not taken for the reason of this
    // failure.
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::putc('\n', out_) == EOF) {
        // A stream may fail without setting errno. EIO stands in then, because 0 in error_ means
        // that nothing failed.
        error_ = errno != 0 ? errno : EIO;
    }
}

void report_writer::flush() {
    if (error_ != 0) return;
    errno = 0;
    // put may only have filled the stream's buffer, so a full disk can show up here first. Whoever
    // relies on error() for the whole output has to flush before asking.
    if (std::fflush(out_) != 0) error_ = errno != 0 ? errno : EIO;
}

void report_writer::write(const finding& f) {
    // Returns before counting, so written_ stays at 0; finish prints no "not shown" lines in quiet
    // mode for that reason.
    if (options_.quiet) return;
    if (options_.json) {
        // Made at the first finding and then reused. Even an empty name gives two quotes, so an
        // empty string here can only mean that it has not been made yet.
        if (json_name_.empty()) json_name_ = json_string(name_);
        put(finding_object(json_name_, f));
        return;
    }
    // Errors are always shown; warnings of one code up to the cap.
    const auto c = static_cast<std::size_t>(f.id);
    // The 20th warning of a code is still shown and the 21st is not. Held-back warnings do not
    // raise written_, so for 25 in the summary finish reports 5 more.
    if (f.kind == finding_kind::warning && !options_.all && written_[c] >= per_code_cap) return;
    // Errors are counted as well; otherwise finish would report those already printed as not
    // shown.
    ++written_[c];
    const std::string location = shown_ + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ":";
    if (!options_.color) {
        put(location + " " + (f.kind == finding_kind::error ? "error: " : "warning: ") + f.message + " [" +
            std::string(f.code) + "]");
    } else {
        // The colours compilers use: the location bold, an error red, a warning magenta.
        const char* const kind = f.kind == finding_kind::error ? "\033[1;31merror:" : "\033[1;35mwarning:";
        // Each colour is reset before plain text follows, so the message keeps the terminal's own
        // colour and nothing carries over to the next line.
        put("\033[1m" + location + "\033[0m " + kind + "\033[0m " + f.message + " [" + std::string(f.code) + "]");
    }
    if (options_.source) source_line(f.source, f.column);
    // Its notes, as compilers print theirs: a place it refers to, in cyan, with that place's line
    // when it is the finding's own (the others have left the reader's window).
    for (const finding_note& n : f.notes) {
        const std::string at = shown_ + ":" + std::to_string(n.line) + ":" + std::to_string(n.column) + ":";
        put(options_.color ? "\033[1m" + at + "\033[0m \033[1;36mnote:\033[0m " + n.message
                           : at + " note: " + n.message);
        // f.source is the text of the finding's own line, so a caret for a note on another line
        // would point into the wrong text.
        if (options_.source && n.line == f.line) source_line(f.source, n.column);
    }
}

// The line, and a caret under the column (a tab above is a tab below, so that they align). A line
// longer than `widest` bytes is shown as a window around the column, "..." where it is cut.
void report_writer::source_line(std::string_view line, std::uint64_t column) {
    if (line.empty()) return;
    constexpr std::size_t widest = 512;
    const auto continuation = [](char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; };
    // Columns count bytes from 1; a column of 0 is treated as the first.
    const std::size_t at = column > 0 ? static_cast<std::size_t>(column - 1) : 0;
    std::size_t from = 0;
    std::size_t to = line.size();
    if (line.size() > widest) {
        // Centres the window on the column, then holds it inside the line. For 2000 bytes, offset
        // 1000 shows 744 to 1256, offset 100 shows 0 to 512, and offset 1900 is held at 1488 to
        // 2000.
        from = std::min(at > widest / 2 ? at - widest / 2 : 0, line.size() - widest);
        to = from + widest;
        // No UTF-8 character cut in two.
        while (from > 0 && continuation(line[from])) --from;
        while (to < line.size() && continuation(line[to])) ++to;
    }
    const std::string_view before = from > 0 ? "..." : "";
    put(std::string(before) + printable(line.substr(from, to - from)) + (to < line.size() ? "..." : ""));
    // at == to is allowed: the caret then stands just after the last byte shown, as for something
    // missing at the end of a line. Further out there is nothing to point at, and the line stands
    // alone.
    if (at < from || at > to) return;
    // Starts as wide as the "..." in front of a cut line, or empty when the line is shown from its
    // beginning.
    std::string caret(before.size(), ' ');
    for (std::size_t k = from; k < at; ++k) {
        if (line[k] == '\t') {
            caret += '\t';
        } else if (!continuation(line[k])) {
            caret += ' ';  // a character, whatever its bytes, takes one column
        }
    }
    put(caret + (options_.color ? "\033[1;32m^\033[0m" : "^"));
}

void report_writer::statistics(const check_summary& s, std::string_view label) {
    if (!label.empty()) {
        // Findings that were ignored also rule out "no findings", even if no code line follows.
        put(std::string(label) + (s.findings == 0 && s.ignored == 0 ? ": no findings" : ": findings by code"));
    }
    std::array<std::size_t, finding_codes> order{};
    for (std::size_t c = 0; c < finding_codes; ++c) order[c] = c;
    // Sorts indices, not counts, so each count stays tied to its name. A stable sort keeps codes
    // with equal counts in code_table's order, and the output is the same from run to run.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return s.codes[a] > s.codes[b]; });
    for (const std::size_t c : order) {
        // The counts are in descending order, so the first 0 means that the rest are 0 too.
        if (s.codes[c] == 0) break;
        // A 64-bit count with separators takes at most 26 characters, and the name's column and
        // the kind bring the line to about 54, well within the buffer; snprintf would cut a longer
        // one.
        char line[96];
        std::snprintf(line, sizeof line, "%10s  %-18s %s", with_separators(s.codes[c]).c_str(),
                      std::string(code_table[c].name).c_str(),
                      code_table[c].kind == finding_kind::error ? "error" : "warning");
        put(line);
    }
}

void report_writer::finish(const check_summary& s, std::string_view more_summary) {
    // The cap applies to the text form alone: JSON writes each finding, and quiet holds none back
    // that it would have to account for.
    if (!options_.quiet && !options_.json) {
        for (std::size_t c = 0; c < finding_codes; ++c) {
            // The summary's count less the count written is what the cap held back. The two agree
            // for errors and under --all, provided that every finding counted in `s` went through
            // write.
            if (s.codes[c] <= written_[c]) continue;
            // One format text, whole in the binary (a literal split into immediates reads as words).
            char line[160];
            std::snprintf(line, sizeof line, "warning: %s more [%s] findings not shown (--all shows them)",
                          with_separators(s.codes[c] - written_[c]).c_str(), std::string(code_table[c].name).c_str());
            put(shown_ + ": " + line);
        }
    }
    // The JSON summary counts each code itself; a text line would be no JSON.
    if (options_.statistics && !options_.json) statistics(s, options_.several ? shown_ : std::string());
    // Written in quiet mode too: quiet silences the findings, not the summary. This is the one
    // place where `more_summary` and the unquoted name_ are used together, and summary_json does
    // the escaping of the name.
    if (options_.json) put(summary_json(name_, s, more_summary));
}

}  // namespace catconv
