// Reading a catalogue for the check: each record as the converter's reader ends it, where it
// stands, and the accounting of every line that holds a value: converted, lost, or a header.
#include "catalogue_check.hpp"
#include "output_format.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace catconv {

namespace {

// How much of the input's start is kept to tell the likely cause when nothing converts.
constexpr std::size_t head_size = 4096;
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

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
    switch (r.account.reason) {
    case reject_reason::bad_character:
        if (r.account.byte == '\r') return "a carriage return where the record had to go on (CRLF line ends?)";
        return describe_byte(r.account.byte) + " where a number was expected";
    case reject_reason::lone_sign_or_point: return "a sign or point with no digits";
    case reject_reason::bad_repeat_count: return "a repeat count that is zero, negative or missing before '*'";
    case reject_reason::exponent_without_digits: return "an exponent with no digits";
    case reject_reason::exponent_too_large: return "an exponent beyond 99999999";
    case reject_reason::none: break;
    }
    return "a value that cannot be read";
}

// Latin text in UTF-16: a NUL byte at every other place, all on the same side.
bool looks_like_utf16(std::string_view head) {
    std::size_t even = 0, odd = 0;
    const std::size_t n = std::min<std::size_t>(head.size(), 512) & ~std::size_t{1};
    for (std::size_t k = 0; k < n; k += 2) {
        even += head[k] == '\0' ? 1 : 0;
        odd += head[k + 1] == '\0' ? 1 : 0;
    }
    const std::size_t pairs = n / 2;
    return pairs > 0 && (even * 4 >= pairs * 3 || odd * 4 >= pairs * 3) && (even == 0 || odd == 0);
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

bool is_iso_time_at(std::string_view s, std::size_t i) {
    // YYYY-MM-DDThh:mm
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd";
    if (i + shape.size() > s.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        const char c = s[i + k];
        if (shape[k] == 'd' ? !(c >= '0' && c <= '9') : c != shape[k]) return false;
    }
    return true;
}

// Whether a header line names a column `name` (any case), as a word of its own.
bool names_column(std::string_view line, std::initializer_list<std::string_view> names) {
    std::string word;
    const auto matches = [&] {
        for (const std::string_view n : names) {
            if (word == n) return true;
        }
        return false;
    };
    for (const char c : line) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            continue;
        }
        if (matches()) return true;
        word.clear();
    }
    return matches();
}

// The layout a catalogue's first bytes look like, of those catconv-import converts; empty when
// none.
std::string_view known_layout(std::string_view head) {
    if (head.substr(0, utf8_bom.size()) == utf8_bom) head.remove_prefix(utf8_bom.size());
    const std::size_t first = head.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    head.remove_prefix(first);
    if (head[0] == '<') return "an XML document (QuakeML?)";
    const std::string_view line = head.substr(0, head.find('\n'));
    if (line.substr(0, 9) == "#EventID|" ||
        (std::count(line.begin(), line.end(), '|') >= 5 && names_column(line, {"time"}))) {
        return "an event service's text, its columns separated by '|'";
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(head.size(), 2048); ++i) {
        if (is_iso_time_at(head, i)) return "a table with ISO 8601 times (2009-07-14T05:30:12)";
    }
    if (names_column(line, {"time", "date", "datetime", "origintime"}) && names_column(line, {"latitude", "lat"}) &&
        names_column(line, {"longitude", "lon", "long"})) {
        return "a table whose header names its columns";
    }
    return {};
}

// What a binary file is, by its first bytes; empty for text (or UTF-16).
std::string_view binary_kind(std::string_view head) {
    const auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
    if (starts("\x1F\x8B")) return "the file is gzip-compressed: gunzip it first";
    if (starts("BZh")) return "the file is bzip2-compressed: bunzip2 it first";
    if (starts("\xFD"
               "7zXZ"))
        return "the file is xz-compressed: unxz it first";
    if (starts("PK\x03\x04")) return "the file is a zip archive: unzip it first";
    if (starts("\x7F"
               "ELF"))
        return "the file is a program (ELF), not a catalogue";
    if (starts("%PDF")) return "the file is a PDF document, not a catalogue";
    // Text has no NUL byte; UTF-16 has them, at every other byte for Latin text.
    if (head.find('\0') != std::string_view::npos && !looks_like_utf16(head)) return "the file is binary, not text";
    return {};
}

}  // namespace

catalogue_checker::catalogue_checker(sink report, event_sink events)
    : report_(std::move(report)), events_(std::move(events)) {
    // The exact reading of each value shown in an F column, to that column's decimals.
    for (std::size_t c = 0; c < line_items; ++c) {
        if (output_layout[c].kind == edit_kind::fixed) {
            values_.scale[output_sources[c].value] = static_cast<std::int8_t>(output_layout[c].decimals);
        }
    }
    reader_.report_into(&values_);
}

check_summary& check_summary::operator+=(const check_summary& o) noexcept {
    lines += o.lines;
    converted += o.converted;
    skipped += o.skipped;
    merged += o.merged;
    dropped += o.dropped;
    second_events += o.second_events;
    changed += o.changed;
    headers += o.headers;
    text_lines += o.text_lines;
    event_lines += o.event_lines;
    lost_lines += o.lost_lines;
    findings += o.findings;
    errors += o.errors;
    ignored += o.ignored;
    judged = judged && o.judged;
    for (std::size_t c = 0; c < finding_codes; ++c) codes[c] += o.codes[c];
    return *this;
}

bool catalogue_checker::counted(finding_code code) noexcept {
    const auto c = static_cast<std::size_t>(code);
    if (ignored_[c]) {
        ++summary_.ignored;
        return false;
    }
    ++summary_.findings;
    ++summary_.codes[c];
    if (code_table[c].kind == finding_kind::error) {
        ++summary_.errors;
    } else {
        ++warned_;
    }
    return true;
}

void catalogue_checker::tell(finding_code code, position where, std::string message, int about_field,
                             std::uint64_t end_line) {
    const auto c = static_cast<std::size_t>(code);
    if (messages_left_[c] != every) --messages_left_[c];
    const code_info& info = code_table[c];
    const std::string_view field = about_field < 0 ? std::string_view() : field_names[about_field];
    report_(finding{info.kind, where.line, where.column, code, info.name, std::move(message), field, end_line,
                    source_line(where.line), std::move(notes_)});
    notes_.clear();
}

// Input line `line` of the record being told of, from the window, when it still holds it.
std::string_view catalogue_checker::source_line(std::uint64_t line) const noexcept {
    if (record_ == nullptr || record_->account.start < place_->window_offset || line < place_->first_line) return {};
    const char* p = place_->window.data + (record_->account.start - place_->window_offset);
    const char* const end = place_->window.data + place_->window.size;
    for (std::uint64_t n = place_->first_line; n < line; ++n) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr) return {};
        p = static_cast<const char*>(nl) + 1;
    }
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return {p, static_cast<std::size_t>((nl == nullptr ? end : static_cast<const char*>(nl)) - p)};
}

void catalogue_checker::record_read(input_window w, const read_result& r, const char* line) {
    // Keep the input's first bytes, and whether its last one is a line feed.
    const std::uint64_t offset = reader_.offset() - r.consumed;
    if (head_.size() < head_size && offset + w.size > head_.size()) {
        const auto from = static_cast<std::size_t>(head_.size() - offset);  // the window starts within the head
        head_.append(w.data + from, std::min(w.size - from, head_size - head_.size()));
    }
    if (r.consumed > 0) {
        last_was_line_feed_ = w.data[r.consumed - 1] == '\n';
        any_byte_ = true;
    }
    if (r.status == read_status::need_more) return;
    const std::uint64_t first_line = line_ + r.account.line_feeds_before_start;
    // The record's last line: the one its consumed bytes end on, before their final line feed.
    const std::uint64_t last_line = line_ + r.account.line_feeds - (last_was_line_feed_ && r.consumed > 0 ? 1 : 0);
    record_ended(r, {w, offset, first_line, std::max(first_line, last_line)}, line);
    line_ += r.account.line_feeds;
    ++records_;
    if (r.status == read_status::end_of_file) {
        summary_.lines = line_ - 1 + (any_byte_ && !last_was_line_feed_ ? 1 : 0);
        if (const std::string_view layout = known_layout(head_); !layout.empty()) {
            emit(finding_code::known_format, position{1, 1}, [&] {
                return "this looks like " + std::string(layout) +
                       ", not catconv's ten numbers a record: catconv-import converts it";
            });
        }
        if (summary_.converted == 0) nothing_converted();
    }
}

void catalogue_checker::record_ended(const read_result& r, const record_place& at, const char* line) {
    record_ = &r;
    place_ = &at;
    switch (r.status) {
    case read_status::ok: converted(r, at, line); break;
    case read_status::bad_record: skipped(r, at); break;
    case read_status::end_of_file: dropped_at_end(r, at); break;
    case read_status::need_more: return;
    }
    record_ = nullptr;
    place_ = nullptr;
    // Values stored by any record, complete or rejected, are what later records inherit.
    if (r.stored == all_fields) {
        all_stored_on_line_ = at.first_line;  // most records
        return;
    }
    for (int i = 0; i < record_values; ++i) {
        if ((r.stored >> i & 1U) != 0) stored_on_line_[static_cast<std::size_t>(i)] = at.first_line;
    }
}

catalogue_checker::position catalogue_checker::place_of(std::uint64_t offset, const read_result& r,
                                                        const record_place& at) const {
    // Lines are counted from the record's first line, when the window still holds it.
    if (r.account.start < at.window_offset || offset < r.account.start || offset - at.window_offset > at.window.size) {
        return {at.first_line, 1};
    }
    const char* const begin = at.window.data + (r.account.start - at.window_offset);
    const char* const value = at.window.data + (offset - at.window_offset);
    position p{at.first_line, 1};
    const char* line_start = begin;
    for (const char* q = begin; q < value; ++q) {
        if (*q == '\n') {
            ++p.line;
            line_start = q + 1;
        }
    }
    p.column = static_cast<std::uint64_t>(value - line_start) + 1;
    return p;
}

std::string_view catalogue_checker::text_at(std::uint64_t offset, std::uint64_t length, const record_place& at) const {
    if (offset < at.window_offset || offset - at.window_offset + length > at.window.size) return {};
    return {at.window.data + (offset - at.window_offset), static_cast<std::size_t>(length)};
}

std::string catalogue_checker::inherited_from(std::uint16_t fields) const {
    std::string s;
    for (int i = 0; i < record_values; ++i) {
        if ((fields >> i & 1U) == 0) continue;
        if (!s.empty()) s += ", ";
        const std::uint64_t from = stored_on_line(i);
        s += std::string(field_names[static_cast<std::size_t>(i)]) +
             (from == 0 ? " (never stored: reads as 0)" : " (from line " + std::to_string(from) + ")");
    }
    return s;
}

// A note for each line that the fields kept were last stored on.
std::vector<finding_note> catalogue_checker::inherited_notes(std::uint16_t fields) const {
    std::vector<finding_note> notes;
    for (int i = 0; i < record_values; ++i) {
        const std::uint64_t from = stored_on_line(i);
        if ((fields >> i & 1U) == 0 || from == 0) continue;
        const std::string name(field_names[static_cast<std::size_t>(i)]);
        const auto same =
            std::find_if(notes.begin(), notes.end(), [&](const finding_note& n) { return n.line == from; });
        if (same == notes.end()) {
            notes.push_back({from, 1, name});
        } else {
            same->message += ", " + name;
        }
    }
    for (finding_note& n : notes) {
        n.message += (n.message.find(',') == std::string::npos ? " was" : " were") + std::string(" last stored here");
    }
    return notes;
}

// The text after a record's tenth value, to the end of its line, while the window holds it.
std::string_view catalogue_checker::rest_of_line(const read_result& r, const record_place& at) const noexcept {
    if (r.account.flaw < at.window_offset || r.account.flaw - at.window_offset >= at.window.size) return {};
    const char* const from = at.window.data + (r.account.flaw - at.window_offset);
    const char* const limit = at.window.data + at.window.size;
    const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(limit - from));
    return {from, static_cast<std::size_t>((nl == nullptr ? limit : static_cast<const char*>(nl)) - from)};
}

// How many more events' worth of values the text after a record's tenth value holds on the same
// line, each read as the converter's reader would read a record of its own: events lost.
std::uint64_t catalogue_checker::further_events(const read_result& r, const record_place& at) const {
    if (!r.account.trailing_text || r.account.ended_by_slash) return 0;
    const std::string_view rest = rest_of_line(r, at);
    if (rest.empty()) return 0;
    // The line with its line feed, when the window holds it; the window's padding follows it.
    const bool line_feed = rest.data() + rest.size() < at.window.data + at.window.size;
    const char* from = rest.data();
    const char* const end = rest.data() + rest.size() + (line_feed ? 1 : 0);
    std::uint64_t events = 0;
    event_fields scratch;
    while (from < end) {
        record_reader probe;  // offsets from `from`
        const read_result s = probe.read({from, static_cast<std::size_t>(end - from), true, false}, scratch);
        if (s.status != read_status::ok || s.account.ended_by_slash || s.account.line_feeds_before_start != 0 ||
            s.account.line_feeds > 1 || s.account.fields_filled != record_values) {
            break;
        }
        ++events;
        if (!s.account.trailing_text) break;
        from += s.account.flaw;
    }
    return events;
}

// How many values (texts that begin as numbers do: a digit, a sign or a point) the text after a
// record's tenth value holds on its line; 1 when the window no longer holds it.
std::uint64_t catalogue_checker::values_left_over(const read_result& r, const record_place& at) const noexcept {
    const std::string_view rest = rest_of_line(r, at);
    if (rest.empty()) return 1;
    std::uint64_t values = 0;
    bool in_item = false;
    for (const char c : rest) {
        const bool separator = is_blank(c) || c == ',' || c == '\r';
        if (!separator && !in_item && (is_digit(c) || is_sign(c) || c == '.')) ++values;
        in_item = !separator;
    }
    return values;
}

void catalogue_checker::skipped(const read_result& r, const record_place& at) {
    const position where = flaw_place(r.account);
    const bool first_line = records_ == 0 && at.first_line == 1;
    const std::string_view head(head_);
    if (first_line && head.substr(0, utf8_bom.size()) == utf8_bom) {
        ++summary_.skipped;
        summary_.lost_lines += std::max<std::uint64_t>(value_lines(r), 1);
        emit(finding_code::skipped, where, [] {
            return "record skipped: the file starts with a UTF-8 byte-order mark (bytes EF BB BF), which catconv reads "
                   "as text";
        });
        return;
    }
    // A record that fails at the first byte of its first line that is not a blank, before any
    // value or null, is a line of text: it holds no event.
    const record_account& a = r.account;
    if (r.stored == 0 && a.fields_filled == 0 && a.line_feeds_before_flaw == a.line_feeds_before_start) {
        if (first_line && letters_only(head.substr(0, head.find('\n')))) {
            ++summary_.headers;
            emit(finding_code::header, {1, 1}, [] { return std::string("a header line, likely: skipped"); });
            return;
        }
        ++summary_.text_lines;
        emit(finding_code::text_line, where, [&] {
            const std::string_view text = source_line(where.line);
            const bool carriage_return_only =
                a.byte == '\r' && text.find_first_not_of(" \t\r") == std::string_view::npos;
            return std::string(carriage_return_only
                                   ? "a line that holds only a carriage return (CRLF line ends): skipped"
                                   : "a line of text, not a record (a comment, a title?): skipped");
        });
        return;
    }
    ++summary_.skipped;
    summary_.lost_lines += std::max<std::uint64_t>(value_lines(r), 1);
    emit(finding_code::skipped, where, [&] {
        std::string message = "record skipped: " + why(r);
        if (r.stored != 0) message += "; the values it stored stay for later records: " + field_list(r.stored);
        return message;
    });
}

void catalogue_checker::dropped_at_end(const read_result& r, const record_place& at) {
    if (values_.value_lines == 0) return;  // blank lines, or nothing, after the last record
    ++summary_.dropped;
    summary_.lost_lines += values_.value_lines;
    const position first{at.first_line, 1};
    if (r.account.trailing_text) {
        emit(finding_code::incomplete, flaw_place(r.account), [&] {
            return std::string(
                "text after the tenth value on the last line, which has no line feed: the last record is dropped");
        });
        return;
    }
    if (r.account.ended_by_slash) {
        emit(finding_code::incomplete, first, [&] {
            return std::string("a slash on the last line, which has no line feed: the last record is dropped");
        });
        return;
    }
    if (r.account.fields_filled < record_values) {
        emit(finding_code::incomplete, first, [&] {
            return std::string("the file ends after " + std::to_string(r.account.fields_filled) +
                               " of 10 values: the last record is dropped");
        });
        return;
    }
    // All ten fields filled, and yet incomplete: a comma or a carriage return after the tenth
    // value, or copies of a repeated value that end of file ended.
    std::size_t n = at.window.size;
    while (n > 0 && (at.window.data[n - 1] == ' ' || at.window.data[n - 1] == '\t')) --n;
    const char last = n > 0 ? at.window.data[n - 1] : 0;
    const position there = n > 0 ? place_of(at.window_offset + n - 1, r, at) : first;
    if (last == '\r') {
        emit(finding_code::incomplete, there, [&] {
            return std::string(
                "a carriage return after the tenth value on the last line, which has no line feed (CRLF line ends): "
                "the last record is dropped");
        });
    } else if (last == ',') {
        emit(finding_code::incomplete, there, [&] {
            return std::string(
                "a comma after the tenth value on the last line, which has no line feed: the last record is dropped");
        });
    } else {
        emit(finding_code::incomplete, first, [&] {
            return std::string("the file ends within the copies of a repeated value: the last record is dropped");
        });
    }
}

void catalogue_checker::nothing_converted() {
    const std::string_view head(head_);
    std::string cause;
    if (head.empty()) {
        cause = "the file is empty";
    } else if (head.substr(0, utf8_bom.size()) == utf8_bom) {
        cause = "the file starts with a UTF-8 byte-order mark";
    } else if (const std::string_view binary = binary_kind(head); !binary.empty()) {
        cause = std::string(binary);
    } else if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF" || looks_like_utf16(head)) {
        cause = "the file looks like UTF-16";
    } else if (head.find('\r') != std::string_view::npos && head.find('\n') == std::string_view::npos) {
        cause = "lines end in carriage returns only";
    } else if (head.find(';') != std::string_view::npos) {
        cause = "values are separated by semicolons";
    } else if (head.find('.') == std::string_view::npos && head.find(',') != std::string_view::npos) {
        cause = "decimal commas, likely";
    }
    emit(finding_code::nothing_converted, {1, 1}, [&] {
        return std::string("no record converts: catconv would leave fort.11 untouched" +
                           (cause.empty() ? "" : " (" + cause + ")"));
    });
}

}  // namespace catconv
