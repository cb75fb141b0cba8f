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
    const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0U; };
    const unsigned b0 = byte(i);
    const auto continuation = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(k) >= low && byte(k) <= high;
    };
    if (b0 < 0x80) return 1;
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
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // Signed bytes below 0x20 are the controls and every byte from 0x80.
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        if (const int mask = _mm_movemask_epi8(special); mask != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    while (i < s.size() && s[i] >= 0x20 && s[i] < 0x7F && s[i] != '"' && s[i] != '\\') ++i;
    return i;
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

// Appends `s` to `out` as a JSON string.
void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        // Most text is printable ASCII with no quote or backslash: taken a run at a time.
        const std::size_t run = plain_run(s, i);
        out.append(s, i, run - i);
        i = run;
        if (i == s.size()) break;
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out += "\\uFFFD";  // a byte that is no character: the replacement character
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
    out += '"';
}

std::string json_string(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_json_string(out, s);
    return out;
}

std::string quoted_name(std::string_view name) {
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; };
    if (std::none_of(name.begin(), name.end(), control)) return std::string(name);
    // As the shell reads it back: other bytes in '...', control bytes in $'...', a quote as \'.
    enum class run { none, plain, dollar } open = run::none;
    std::string out;
    const auto enter = [&](run r) {
        if (open == r) return;
        if (open != run::none) out += '\'';
        if (r == run::plain) out += '\'';
        if (r == run::dollar) out += "$'";
        open = r;
    };
    for (const char c : name) {
        if (c == '\'') {
            enter(run::none);
            out += "\\'";
        } else if (control(c)) {
            enter(run::dollar);
            char escaped[8];
            if (c == '\n' || c == '\t' || c == '\r') {
                std::snprintf(escaped, sizeof escaped, "\\%c", c == '\n' ? 'n' : c == '\t' ? 't' : 'r');
            } else {
                std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
            }
            out += escaped;
        } else {
            enter(run::plain);
            out += c;
        }
    }
    enter(run::none);
    return out;
}

std::string with_separators(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string finding_text(std::string_view file, const finding& f) {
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
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F') {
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
    for (char& c : out) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F') c = '?';
    }
    return out;
}

namespace {

// A finding as a JSON object, its file already a JSON string.
std::string finding_object(std::string_view json_file, const finding& f) {
    std::string s = "{\"file\":";
    s.reserve(json_file.size() + f.message.size() + 128);
    s += json_file;
    char number[24];
    s += ",\"line\":";
    s.append(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, f.line).ptr - number));
    s += ",\"column\":";
    s.append(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, f.column).ptr - number));
    s += f.kind == finding_kind::error ? ",\"kind\":\"error\",\"code\":" : ",\"kind\":\"warning\",\"code\":";
    append_json_string(s, f.code);
    s += ",\"message\":";
    append_json_string(s, f.message);
    if (!f.field.empty()) {
        s += ",\"field\":";
        append_json_string(s, f.field);
    }
    if (f.end_line != 0) s += ",\"end_line\":" + std::to_string(f.end_line);
    s += '}';
    return s;
}

}  // namespace

std::string finding_json(std::string_view file, const finding& f) { return finding_object(json_string(file), f); }

std::string summary_text(std::string_view file, const check_summary& s) {
    std::string text = std::string(file) + ": " + plural(s.lines, "line", "lines") + ", " +
                       plural(s.converted, "event converted", "events converted") + ", " + std::to_string(s.lost()) +
                       " lost";
    std::string causes;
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
    if (s.judged) text += ", " + std::to_string(s.changed) + " changed";
    if (s.headers > 0) text += ", " + plural(s.headers, "header", "headers");
    if (s.text_lines > 0) text += ", " + plural(s.text_lines, "text line", "text lines");
    if (s.ignored > 0) text += ", " + plural(s.ignored, "finding ignored", "findings ignored");
    return text;
}

std::string summary_json(std::string_view file, const check_summary& s) {
    std::string codes;
    for (std::size_t c = 0; c < finding_codes; ++c) {
        if (s.codes[c] == 0) continue;
        if (!codes.empty()) codes += ',';
        codes += json_string(code_table[c].name);
        codes += ':';
        codes += std::to_string(s.codes[c]);
    }
    const auto member = [](const char* name, std::uint64_t n) {
        std::string m = "\"";
        m += name;
        m += "\":";
        m += std::to_string(n);
        m += ',';
        return m;
    };
    return "{\"file\":" + json_string(file) + ",\"summary\":{" + member("lines", s.lines) +
           member("converted", s.converted) + member("lost", s.lost()) + member("skipped", s.skipped) +
           member("merged", s.merged) + member("dropped", s.dropped) + member("second_events", s.second_events) +
           member("changed", s.changed) + member("headers", s.headers) + member("text_lines", s.text_lines) +
           member("ignored", s.ignored) + "\"codes\":{" + codes + "}}}";
}

void report_writer::put(std::string_view line) {
    if (error_ != 0) return;
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::putc('\n', out_) == EOF) {
        error_ = errno != 0 ? errno : EIO;
    }
}

void report_writer::write(const finding& f) {
    if (options_.quiet) return;
    if (options_.json) {
        if (json_name_.empty()) json_name_ = json_string(name_);
        put(finding_object(json_name_, f));
        return;
    }
    // Errors are always shown; warnings of one code up to the cap.
    const auto c = static_cast<std::size_t>(f.id);
    if (f.kind == finding_kind::warning && !options_.all && written_[c] >= per_code_cap) return;
    ++written_[c];
    if (!options_.color) {
        put(finding_text(shown_, f));
    } else {
        // The colours compilers use: the location bold, an error red, a warning magenta.
        const char* const kind = f.kind == finding_kind::error ? "\033[1;31merror:" : "\033[1;35mwarning:";
        put("\033[1m" + shown_ + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ":\033[0m " + kind +
            "\033[0m " + f.message + " [" + std::string(f.code) + "]");
    }
    if (options_.source && !f.source.empty()) {
        // The line, and a caret under the column (a tab above is a tab below, so that they align).
        constexpr std::size_t widest = 512;
        const std::string_view line = f.source.substr(0, widest);
        put(printable(line));
        if (f.column <= line.size() + 1) {
            std::string caret;
            for (std::size_t k = 0; k + 1 < f.column; ++k) caret += line[k] == '\t' ? '\t' : ' ';
            put(caret + (options_.color ? "\033[1;32m^\033[0m" : "^"));
        }
    }
}

void report_writer::finish(const check_summary& s) {
    if (!options_.quiet && !options_.json) {
        for (std::size_t c = 0; c < finding_codes; ++c) {
            if (s.codes[c] <= written_[c]) continue;
            // One format text, whole in the binary (a literal split into immediates reads as words).
            char line[160];
            std::snprintf(line, sizeof line, "warning: %s more [%s] findings not shown (--all shows them)",
                          with_separators(s.codes[c] - written_[c]).c_str(), std::string(code_table[c].name).c_str());
            put(shown_ + ": " + line);
        }
    }
    if (options_.statistics) {
        std::array<std::size_t, finding_codes> order{};
        for (std::size_t c = 0; c < finding_codes; ++c) order[c] = c;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return s.codes[a] > s.codes[b]; });
        for (const std::size_t c : order) {
            if (s.codes[c] == 0) break;
            char line[96];
            std::snprintf(line, sizeof line, "%10s  %-18s %s", with_separators(s.codes[c]).c_str(),
                          std::string(code_table[c].name).c_str(),
                          code_table[c].kind == finding_kind::error ? "error" : "warning");
            put(line);
        }
    }
    if (options_.json) put(summary_json(name_, s));
}

}  // namespace catconv
