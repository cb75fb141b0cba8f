#include "catalogue_check.hpp"

#include "conversion.hpp"
#include "decimal_line.hpp"
#include "output_format.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace catconv {

namespace {

// The output columns, in line order, and the calendar range of the integer ones.
struct output_column {
    std::string_view name;
    int low;  // the calendar's range for the I columns; low > high: none
    int high;
};
constexpr output_column columns[line_items] = {
    {"year", 1, 0},   {"month", 1, 12},   {"day", 1, 31},      {"hour", 0, 23}, {"minute", 0, 59},
    {"second", 1, 0}, {"latitude", 1, 0}, {"longitude", 1, 0}, {"depth", 1, 0}, {"magnitude", 1, 0},
};

constexpr std::size_t second_column = 5;
constexpr std::size_t latitude_column = 6;
static_assert(columns[second_column].name == "second" && columns[latitude_column].name == "latitude");

// How much of the input's start is kept to tell the likely cause when nothing converts.
constexpr std::size_t head_size = 4096;

std::string describe_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    char text[32];
    if (c == '\r') return "a carriage return";
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        std::snprintf(text, sizeof text, "a letter '%c'", c);
    } else if (u > 0x20 && u < 0x7F) {
        std::snprintf(text, sizeof text, "'%c'", c);
    } else {
        std::snprintf(text, sizeof text, "byte 0x%02X", u);
    }
    return text;
}

std::string why(const read_result& r) {
    switch (r.reason) {
    case reject_reason::bad_character:
        if (r.byte == '\r') return "a carriage return where the record had to go on (CRLF line ends?)";
        return describe_byte(r.byte) + " where a number was expected";
    case reject_reason::lone_sign_or_point: return "a sign or point with no digits";
    case reject_reason::bad_repeat_count: return "a repeat count that is zero, negative or missing before '*'";
    case reject_reason::exponent_without_digits: return "an exponent with no digits";
    case reject_reason::exponent_too_large: return "an exponent beyond 99999999";
    case reject_reason::none: break;
    }
    return "a value that cannot be read";
}

std::string field_list(std::uint16_t fields) {
    std::string s;
    for (int i = 0; i < record_values; ++i) {
        if ((fields >> i & 1U) == 0) continue;
        if (!s.empty()) s += ", ";
        s += field_names[static_cast<std::size_t>(i)];
    }
    return s;
}

// Letters, blanks and punctuation, and at least one letter: the first line is likely a header.
bool letters_only(std::string_view line) {
    bool letter = false;
    for (const char c : line) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            letter = true;
        } else if (c >= '0' && c <= '9') {
            return false;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return letter;
}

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

}  // namespace

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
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
    return out + "\"";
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

void catalogue_checker::emit(finding_kind kind, std::uint64_t line, std::uint64_t column, std::string_view code,
                             std::string message) {
    ++summary_.findings;
    report_(finding{kind, line, column, code, std::move(message)});
}

read_result catalogue_checker::step(input_window w) {
    // Keep the input's first bytes, and whether its last one is a line feed.
    const std::uint64_t offset = reader_.offset();
    if (head_.size() < head_size && offset + w.size > head_.size()) {
        const auto from = static_cast<std::size_t>(head_.size() - offset);  // the window starts within the head
        head_.append(w.data + from, std::min(w.size - from, head_size - head_.size()));
    }
    const read_result r = reader_.read(w, fields_);
    if (r.consumed > 0) {
        last_was_line_feed_ = w.data[r.consumed - 1] == '\n';
        any_byte_ = true;
    }
    if (r.status == read_status::need_more) return r;
    const std::uint64_t first_line = line_ + r.begin_line;
    // The record's last line: the one its consumed bytes end on, before their final line feed.
    const std::uint64_t last_line = line_ + r.line_feeds - (last_was_line_feed_ && r.consumed > 0 ? 1 : 0);
    record_ended(r, first_line, std::max(first_line, last_line));
    line_ += r.line_feeds;
    ++records_;
    if (r.status == read_status::end_of_file) {
        summary_.lines = line_ - 1 + (any_byte_ && !last_was_line_feed_ ? 1 : 0);
        if (summary_.events == 0) nothing_converted();
    }
    return r;
}

void catalogue_checker::record_ended(const read_result& r, std::uint64_t first_line, std::uint64_t last_line) {
    switch (r.status) {
    case read_status::ok: converted(r, first_line, last_line); break;
    case read_status::bad_record: skipped(r, first_line); break;
    case read_status::end_of_file: dropped_at_end(r); break;
    case read_status::need_more: return;
    }
    // Values stored by any record, complete or rejected, are what later records inherit.
    for (int i = 0; i < record_values; ++i) {
        if ((r.stored >> i & 1U) != 0) stored_on_line_[static_cast<std::size_t>(i)] = first_line;
    }
}

std::string catalogue_checker::inherited_from(std::uint16_t fields) const {
    std::string s;
    for (int i = 0; i < record_values; ++i) {
        if ((fields >> i & 1U) == 0) continue;
        if (!s.empty()) s += ", ";
        const std::uint64_t from = stored_on_line_[static_cast<std::size_t>(i)];
        s += std::string(field_names[static_cast<std::size_t>(i)]) +
             (from == 0 ? " (never stored: reads as 0)" : " (from line " + std::to_string(from) + ")");
    }
    return s;
}

void catalogue_checker::converted(const read_result& r, std::uint64_t first_line, std::uint64_t last_line) {
    ++summary_.events;
    if (last_line > first_line) {
        ++summary_.spanning;
        emit(finding_kind::error, first_line, 1, "spanning",
             "record spans lines " + std::to_string(first_line) + "-" + std::to_string(last_line) +
                 ": its first line holds " + std::to_string(r.first_line_fields) +
                 " of 10 values and takes the rest from the lines after it; an event on those lines is merged "
                 "into this one and lost");
    }
    const auto inherited = static_cast<std::uint16_t>(all_fields & ~r.stored);
    if (inherited != 0) {
        ++summary_.inherited;
        const std::string how = r.ended_by_slash ? "a slash ends the record early" : "null values";
        emit(finding_kind::warning, first_line, 1, "inherited",
             "fields kept from earlier records (" + how + "): " + inherited_from(inherited));
    }
    check_output_line(r, first_line);
    if (r.trailing_text && !r.ended_by_slash) {
        emit(finding_kind::warning, line_ + r.at_line, r.at - r.at_line_start + 1, "trailing-text",
             "text after the tenth value is ignored (are the values shifted?)");
    }
}

// The column offsets of the printed line.
constexpr std::array<std::size_t, line_items + 1> column_offsets = [] {
    std::array<std::size_t, line_items + 1> at{};
    for (std::size_t c = 0; c < line_items; ++c) at[c + 1] = at[c] + static_cast<std::size_t>(output_layout[c].width);
    return at;
}();

// The number printed in text[0, n): blanks, a sign, digits. For an F field, n stops at its point,
// giving the whole part. Inlined with a constant n, the loop unrolls.
[[gnu::always_inline]] inline int printed_number(const char* text, std::size_t n) noexcept {
    int v = 0;
    bool negative = false;
    for (std::size_t k = 0; k < n; ++k) {
        const char ch = text[k];
        if (ch == '-') negative = true;
        if (ch >= '0' && ch <= '9') v = v * 10 + (ch - '0');
    }
    return negative ? -v : v;
}

// The digits of column c before its point (all of them for an I field).
constexpr std::size_t whole_width(std::size_t c) {
    const edit_descriptor& d = output_layout[c];
    return static_cast<std::size_t>(d.kind == edit_kind::fixed ? d.width - d.decimals - 1 : d.width);
}

// Whether a printed line may hold anything to tell of: asterisks, inf, a calendar column out of
// its range, 60 seconds or more, a latitude of 90 or more. Most lines pass these quick tests.
bool worth_a_look(const char* text) noexcept {
    if (std::memchr(text, '*', output_line_width) != nullptr || std::memchr(text, 'f', output_line_width) != nullptr) {
        return true;
    }
    static_assert(output_layout[1].width == 3 && output_layout[2].width == 3 && output_layout[3].width == 3 &&
                  output_layout[4].width == 3);
    for (std::size_t c = 1; c < 5; ++c) {
        const int v = printed_number(text + column_offsets[c], 3);
        if (v < columns[c].low || v > columns[c].high) return true;
    }
    constexpr std::size_t second_whole = whole_width(second_column);
    constexpr std::size_t latitude_whole = whole_width(latitude_column);
    const int second = printed_number(text + column_offsets[second_column], second_whole);
    const int latitude = printed_number(text + column_offsets[latitude_column], latitude_whole);
    return second >= 60 || latitude >= 90 || latitude <= -90;
}

// Judges the line catconv writes for this event, edited by catconv's own code (from its digits
// where the converter does so), on the printed text alone; text is made only for a finding.
void catalogue_checker::check_output_line(const read_result& r, std::uint64_t line) {
    char text[output_record_size + decimal_line_slack];
    edit_event(text, r, reader_, fields_);
    if (!worth_a_look(text)) return;
    std::size_t at = 0;
    for (std::size_t c = 0; c < line_items; ++c) {
        const auto width = static_cast<std::size_t>(output_layout[c].width);
        const char* const field = text + at;
        at += width;
        const std::string_view name = columns[c].name;
        // The field as printed, without its leading blanks.
        const auto shown = [&] {
            std::size_t lead = 0;
            while (lead < width && field[lead] == ' ') ++lead;
            return std::string(field + lead, width - lead);
        };
        // Only the calendar's columns and the latitude are read back as numbers.
        const bool read_back =
            (c < 5 && columns[c].low <= columns[c].high) || c == second_column || c == latitude_column;
        const int value = field[0] == '*' || !read_back ? 0 : printed_number(field, whole_width(c));
        const int whole = value < 0 ? -value : value;
        if (field[0] == '*') {  // a field too narrow for its value is all asterisks
            emit(finding_kind::warning, line, 1, "asterisks",
                 std::string(name) + " does not fit its " + std::to_string(width) + " columns and prints as asterisks");
        } else if (field[width - 1] == 'f') {  // "inf", right-justified
            emit(finding_kind::warning, line, 1, "inf", std::string(name) + " is infinite and prints as " + shown());
        } else if (c < 5 && columns[c].low <= columns[c].high && (value < columns[c].low || value > columns[c].high)) {
            emit(finding_kind::warning, line, 1, "calendar",
                 std::string(name) + " rounds to " + shown() + ", which the calendar does not have");
        } else if (c == second_column && value >= 60) {
            // 60 printed whole seconds and more are no second of a minute.
            emit(finding_kind::warning, line, 1, "calendar",
                 "second prints as " + shown() + ", which the calendar does not have");
        } else if (c == latitude_column &&
                   (whole > 90 ||
                    (whole == 90 &&
                     std::string_view(field, width).find_first_of("123456789", width - 4) != std::string_view::npos))) {
            emit(finding_kind::warning, line, 1, "latitude", "latitude " + shown() + " is beyond +-90");
        }
    }
}

void catalogue_checker::skipped(const read_result& r, std::uint64_t first_line) {
    ++summary_.skipped;
    if (records_ == 0 && first_line == 1) {
        const std::string_view head(head_);
        const std::string_view first = head.substr(0, head.find('\n'));
        if (letters_only(first)) {
            emit(finding_kind::warning, 1, 1, "header", "a header line, likely: skipped");
            return;
        }
    }
    std::string message = "record skipped: " + why(r);
    if (r.stored != 0) message += "; the values it stored stay for later records: " + field_list(r.stored);
    emit(finding_kind::error, line_ + r.at_line, r.at - r.at_line_start + 1, "skipped", message);
}

void catalogue_checker::dropped_at_end(const read_result& r) {
    if (r.trailing_text) {
        emit(finding_kind::error, line_ + r.at_line, r.at - r.at_line_start + 1, "incomplete",
             "text after the tenth value on the last line, which has no line feed: the last record is dropped");
    } else if (r.ended_by_slash) {
        emit(finding_kind::error, line_ + r.begin_line, 1, "incomplete",
             "a slash on the last line, which has no line feed: the last record is dropped");
    } else if (r.fields_filled > 0) {
        emit(finding_kind::error, line_ + r.begin_line, 1, "incomplete",
             "the file ends after " + std::to_string(r.fields_filled) + " of 10 values: the last record is dropped");
    }
}

void catalogue_checker::nothing_converted() {
    const std::string_view head(head_);
    std::string cause;
    const bool has_nul = head.find('\0') != std::string_view::npos;
    if (head.empty()) {
        cause = "the file is empty";
    } else if (head.substr(0, 3) == "\xEF\xBB\xBF") {
        cause = "the file starts with a UTF-8 byte-order mark";
    } else if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF" || has_nul) {
        cause = "the file looks like UTF-16";
    } else if (head.find('\r') != std::string_view::npos && head.find('\n') == std::string_view::npos) {
        cause = "lines end in carriage returns only";
    } else if (head.find(';') != std::string_view::npos) {
        cause = "values are separated by semicolons";
    } else if (head.find('.') == std::string_view::npos && head.find(',') != std::string_view::npos) {
        cause = "decimal commas, likely";
    }
    emit(finding_kind::error, 1, 1, "nothing-converted",
         "no record converts: catconv would leave fort.11 untouched" + (cause.empty() ? "" : " (" + cause + ")"));
}

std::string finding_text(std::string_view file, const finding& f) {
    return std::string(file) + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
           (f.kind == finding_kind::error ? "error" : "warning") + ": " + f.message;
}

std::string finding_json(std::string_view file, const finding& f) {
    return "{\"file\":" + json_string(file) + ",\"line\":" + std::to_string(f.line) +
           ",\"column\":" + std::to_string(f.column) + ",\"kind\":\"" +
           (f.kind == finding_kind::error ? "error" : "warning") + "\",\"code\":" + json_string(f.code) +
           ",\"message\":" + json_string(f.message) + "}";
}

std::string summary_text(std::string_view file, const check_summary& s) {
    return std::string(file) + ": " + std::to_string(s.lines) + " lines, " + std::to_string(s.events) +
           " events converted, " + std::to_string(s.skipped) + " records skipped, " + std::to_string(s.spanning) +
           " spanning several lines, " + std::to_string(s.inherited) + " with inherited fields";
}

}  // namespace catconv
