#include "record_grammar.hpp"

#include <algorithm>
#include <cstring>

namespace catconv {

namespace {
// Counts above this fill every field anyway; saturating keeps zero apart from non-zero.
constexpr std::uint64_t count_cap = 1000;
}  // namespace

scanned_value value_scanner::at_end_of_value(const char* stop, bool hit_eof) const noexcept {
    const std::int64_t exponent = exponent_negative_ ? -exponent_ : exponent_;
    return {scanned_value::number, hit_eof, repeated_ ? count_ : 1, significand_.to_float(negative_, exponent), stop};
}

scanned_value value_scanner::fail(const char* at, reject_reason why) const noexcept {
    return {scanned_value::error, false, 1, 0.0f, at, why};
}

scanned_value value_scanner::nulls(const char* at, bool hit_eof) const noexcept {
    return {scanned_value::nulls, hit_eof, repeated_ ? count_ : 1, 0.0f, at};
}

// A value: an optional repeat prefix, a count and "*" (whose digits may turn out to be the
// number's own), then [sign] digits [. digits] [exponent], where the exponent is a letter E, e,
// D or d with an optional sign, or a sign alone, and then digits. Each state's rule is one
// function below; a byte that ends a part of the value goes on to the next part's rule.
scanned_value value_scanner::feed(const char* p, const char* const end, bool final) noexcept {
    scanned_value ended;  // set by the rule that ends the value
    for (; p < end; ++p) {
        if (next_byte(p, ended) == step::ended) return ended;
    }
    if (!final) return {scanned_value::need_more, false, 1, 0.0f, end};
    return at_end_of_input(end);
}

[[gnu::always_inline]] inline value_scanner::step value_scanner::next_byte(const char* p,
                                                                           scanned_value& ended) noexcept {
    switch (state_) {
    case state::start: return at_start(p, ended);
    case state::prefix: return in_prefix(p, ended);
    case state::after_star: return after_star(p, ended);
    case state::number_sign: return at_number_sign(p, ended);
    case state::significand: return in_significand(p, ended);
    case state::exponent_letter: return after_exponent_letter(p, ended);
    case state::exponent_sign: return at_exponent_digits(p, ended);
    case state::exponent_digits: return in_exponent(p, ended);
    }
    return step::ended;
}

// A sign first belongs to the repeat count or to the number: which, the "*" tells.
[[gnu::always_inline]] inline value_scanner::step value_scanner::at_start(const char* p,
                                                                          scanned_value& ended) noexcept {
    state_ = state::prefix;
    const char c = *p;
    if (!is_sign(c)) return in_prefix(p, ended);
    minus_ = negative_ = c == '-';
    signed_ = true;
    return step::taken;
}

// Digits that are a repeat count if a "*" follows them, else the number's own.
[[gnu::always_inline]] inline value_scanner::step value_scanner::in_prefix(const char* p,
                                                                           scanned_value& ended) noexcept {
    const char c = *p;
    if (is_digit(c)) {
        count_ = std::min(count_ * 10 + static_cast<unsigned>(c - '0'), count_cap);
        count_digits_ = true;
        significand_.add_digit(c);
        return step::taken;
    }
    if (c != '*') {
        state_ = state::significand;  // no repeat count: the prefix began the number
        return in_significand(p, ended);
    }
    // A "-" before the count, a zero count or a "*" with no count.
    if (!count_digits_ || minus_ || count_ == 0) {
        ended = fail(p, reject_reason::bad_repeat_count);
        return step::ended;
    }
    significand_.reset();
    negative_ = signed_ = false;
    repeated_ = true;
    state_ = state::after_star;
    return step::taken;
}

// A count followed by white space, "," or "/" gives that many null values.
[[gnu::always_inline]] inline value_scanner::step value_scanner::after_star(const char* p,
                                                                            scanned_value& ended) noexcept {
    if (is_white(*p) || *p == ',' || *p == '/') {
        ended = nulls(p, false);
        return step::ended;
    }
    state_ = state::number_sign;
    return at_number_sign(p, ended);
}

[[gnu::always_inline]] inline value_scanner::step value_scanner::at_number_sign(const char* p,
                                                                                scanned_value& ended) noexcept {
    state_ = state::significand;
    const char c = *p;
    if (!is_sign(c)) return in_significand(p, ended);
    negative_ = c == '-';
    signed_ = true;
    return step::taken;
}

// Digits and one point; then an exponent, or the end of the value. A value without digits (a
// lone sign or point) is a null value before "," or "/", and fails before anything else.
[[gnu::always_inline]] inline value_scanner::step value_scanner::in_significand(const char* p,
                                                                                scanned_value& ended) noexcept {
    const char c = *p;
    if (is_digit(c)) {
        significand_.add_digit(c);
        return step::taken;
    }
    if (c == '.' && !significand_.has_point()) {
        significand_.add_point();
        return step::taken;
    }
    if (!significand_.has_digits()) {
        if (c == ',' || c == '/') {
            ended = nulls(p, false);
        } else {
            ended = fail(p, signed_ || significand_.has_point() ? reject_reason::lone_sign_or_point
                                                                : reject_reason::bad_character);
        }
        return step::ended;
    }
    if (is_exponent_letter(c)) {
        state_ = state::exponent_letter;
        return step::taken;
    }
    if (is_sign(c)) {
        exponent_negative_ = c == '-';
        letterless_exponent_ = true;
        state_ = state::exponent_sign;
        return step::taken;
    }
    // Anything else ends the value and is left for what follows it.
    ended = at_end_of_value(p, false);
    return step::ended;
}

[[gnu::always_inline]] inline value_scanner::step value_scanner::after_exponent_letter(const char* p,
                                                                                       scanned_value& ended) noexcept {
    state_ = state::exponent_sign;
    const char c = *p;
    if (!is_sign(c)) return at_exponent_digits(p, ended);
    exponent_negative_ = c == '-';
    return step::taken;
}

// An exponent's letter or sign must be followed by a digit.
[[gnu::always_inline]] inline value_scanner::step value_scanner::at_exponent_digits(const char* p,
                                                                                    scanned_value& ended) noexcept {
    if (!is_digit(*p)) {
        ended = fail(p, reject_reason::exponent_without_digits);
        return step::ended;
    }
    state_ = state::exponent_digits;
    return in_exponent(p, ended);
}

[[gnu::always_inline]] inline value_scanner::step value_scanner::in_exponent(const char* p,
                                                                             scanned_value& ended) noexcept {
    if (is_digit(*p)) {
        exponent_ = std::min<std::int64_t>(exponent_ * 10 + (*p - '0'), max_exponent + 1);
        return step::taken;
    }
    ended = exponent_ > max_exponent ? fail(p, reject_reason::exponent_too_large) : at_end_of_value(p, false);
    return step::ended;
}

// End of file ends the value.
scanned_value value_scanner::at_end_of_input(const char* end) const noexcept {
    switch (state_) {
    case state::after_star: return nulls(end, true);
    case state::prefix:
    case state::significand:
        return significand_.has_digits() ? at_end_of_value(end, true) : fail(end, reject_reason::lone_sign_or_point);
    case state::exponent_digits:
        return exponent_ > max_exponent ? fail(end, reject_reason::exponent_too_large) : at_end_of_value(end, true);
    case state::exponent_letter:
    case state::exponent_sign: return fail(end, reject_reason::exponent_without_digits);
    default: return fail(end, reject_reason::lone_sign_or_point);  // a sign after "n*"
    }
}

bool general_record::take(const scanned_value& v, event_fields& fields, read_status& status) noexcept {
    if (v.kind == scanned_value::error) {
        phase_ = phase::rest_of_bad_line;
        reason_ = v.reason;
        return false;
    }
    // Copies beyond the tenth field fall away with the rest of the line.
    const auto copies =
        static_cast<int>(std::min<std::uint64_t>(v.count, static_cast<std::uint64_t>(record_values - field_)));
    if (report_ != nullptr) report_place(field_, field_ + copies, value_at_, value_end_ - value_at_);
    if (v.kind == scanned_value::number) {
        for (int k = 0; k < copies; ++k) fields.*read_order[field_ + k] = v.value;
        stored_ |= static_cast<std::uint16_t>(((1U << copies) - 1) << field_);
        if (report_ != nullptr) {
            const decimal_facts facts = value_.facts();
            for (int k = field_; k < field_ + copies; ++k) {
                report_->facts[k] = facts;
                report_->scaled[k] = report_->scale[k] == 0 ? facts : value_.facts(report_->scale[k]);
            }
            const auto these = static_cast<std::uint16_t>(((1U << copies) - 1) << field_);
            report_->facts_known |= these;
            if (value_.letterless_exponent()) {
                report_->letterless_exponent |= these;
            } else {
                report_->letterless_exponent &= static_cast<std::uint16_t>(~these);
            }
        }
    }
    field_ += copies;
    if (v.hit_eof) {
        // Copies ended by end of file leave fields unfilled.
        status = at_end_of_input(copies == 1);
        return true;
    }
    phase_ = phase::after_value;
    return false;
}

// Where the text that filled fields [from, to) stands: a value, its nulls, a null's comma, or the
// slash that left them; a value never spans lines.
void general_record::report_place(int from, int to, std::uint64_t at, std::uint64_t length) noexcept {
    for (int k = from; k < to; ++k) {
        report_->at[k] = at;
        report_->length[k] = length;
        report_->line_start[k] = line_start_;
        report_->line_feeds_before[k] = feeds_;
    }
}

read_result general_record::result(const cursor& c, read_status s) const noexcept {
    read_result r{s};
    r.consumed = static_cast<std::size_t>(c.p - c.text);
    if (s == read_status::need_more) return r;
    r.stored = stored_;
    record_account& a = r.account;
    a.first_line_fields = first_line_fields_ == unset ? static_cast<std::uint8_t>(field_) : first_line_fields_;
    a.start = begun_ ? start_ : line_start_;
    a.fields_filled = static_cast<std::uint8_t>(field_);
    a.ended_by_slash = slash_;
    a.line_feeds = feeds_;
    a.line_feeds_before_start = begun_ ? feeds_before_start_ : feeds_;
    a.line_feeds_before_flaw = feeds_before_flaw_;
    a.flaw_line_start = flaw_line_start_;
    a.flaw = flaw_;
    a.trailing_text = trailing_;
    if (s == read_status::bad_record) {
        a.reason = reason_;
        a.byte = byte_;
    }
    return r;
}

[[gnu::always_inline]] inline bool general_record::before_value(cursor& c, read_status& status) noexcept {
    // White space before a value, whole blank lines included.
    while (c.p < c.end && is_white(*c.p)) {
        if (*c.p == '\n') {
            ++feeds_;
            line_start_ = c.position(c.p) + 1;
            if (field_ > 0 && first_line_fields_ == unset) first_line_fields_ = static_cast<std::uint8_t>(field_);
        }
        ++c.p;
    }
    if (c.p == c.end) {
        status = c.final ? at_end_of_input(false) : read_status::need_more;
        return true;
    }
    if (!begun_) {
        begun_ = true;
        start_ = line_start_;
        feeds_before_start_ = feeds_;
    }
    if (report_ != nullptr && last_value_line_ != feeds_ + 1) {
        last_value_line_ = feeds_ + 1;
        ++report_->value_lines;
    }
    if (*c.p == ',') {  // a null value: the field keeps its content
        if (report_ != nullptr) report_place(field_, field_ + 1, c.position(c.p), 0);
        ++c.p;
        ++field_;
        if (field_ == record_values) phase_ = phase::rest_of_line;
        return false;
    }
    if (*c.p == '/') {  // the record ends; this field and later ones keep their content
        if (report_ != nullptr) report_place(field_, record_values, c.position(c.p), 1);
        ++c.p;
        slash_ = true;
        phase_ = phase::rest_of_line;
        return false;
    }
    value_.start();
    value_at_ = c.position(c.p);
    phase_ = phase::in_value;
    return false;
}

[[gnu::always_inline]] inline bool general_record::in_value(cursor& c, event_fields& fields,
                                                            read_status& status) noexcept {
    const scanned_value v = value_.feed(c.p, c.end, c.final);
    c.p = v.stop;
    value_end_ = c.position(c.p);
    if (v.kind == scanned_value::need_more) {
        status = read_status::need_more;
        return true;
    }
    if (v.kind == scanned_value::error) {
        flaw_ = c.position(c.p);
        feeds_before_flaw_ = feeds_;
        flaw_line_start_ = line_start_;
        byte_ = c.p < c.end ? *c.p : 0;
    }
    return take(v, fields, status);
}

[[gnu::always_inline]] inline bool general_record::after_value(cursor& c, read_status& status) noexcept {
    // Blanks and tabs, then one comma as the separator; a line end is left for the next value,
    // so a comma opening a line is a null value.
    while (c.p < c.end && is_blank(*c.p)) ++c.p;
    if (c.p == c.end) {
        status = c.final ? at_end_of_input(true) : read_status::need_more;
        return true;
    }
    if (*c.p == ',') ++c.p;
    phase_ = field_ == record_values ? phase::rest_of_line : phase::before_value;
    return false;
}

[[gnu::always_inline]] inline bool general_record::rest_of_line(cursor& c, read_status& status) noexcept {
    // After the tenth value, a slash or a failed value, the rest of the line goes with its line
    // feed, whatever it holds.
    const bool bad = phase_ == phase::rest_of_bad_line;
    if (!bad && !trailing_) {
        // Tell of text after the record's end: separators and a CRLF line's carriage return are
        // none.
        while (c.p < c.end && *c.p != '\n' && (is_blank(*c.p) || *c.p == ',' || *c.p == '\r')) ++c.p;
        if (c.p < c.end && *c.p != '\n') {
            trailing_ = true;
            flaw_ = c.position(c.p);
            feeds_before_flaw_ = feeds_;
            flaw_line_start_ = line_start_;
        }
    }
    const void* nl = std::memchr(c.p, '\n', static_cast<std::size_t>(c.end - c.p));
    if (nl != nullptr) {
        c.p = static_cast<const char*>(nl) + 1;
        ++feeds_;
        status = bad ? read_status::bad_record : read_status::ok;
        return true;
    }
    c.p = c.end;
    status = c.final ? at_end_of_input(false) : read_status::need_more;
    return true;
}

// The end of the input, on a last line without a line feed: the record is complete only when its
// tenth value ends right there, or before blanks only (`value_just_ended`). Anything else between
// the last value and the end (a comma, a carriage return, text), a slash, or too few values leave
// it incomplete; a bad record stays bad.
read_status general_record::at_end_of_input(bool value_just_ended) const noexcept {
    if (phase_ == phase::rest_of_bad_line) return read_status::bad_record;
    return value_just_ended && field_ == record_values ? read_status::ok : read_status::end_of_file;
}

read_result general_record::parse(const char* const text, std::size_t size, bool final, std::uint64_t offset,
                                  event_fields& fields) noexcept {
    cursor c{text, text, text + size, final, offset};
    read_status status = read_status::need_more;
    for (;;) {
        bool decided = false;
        switch (phase_) {
        case phase::before_value: decided = before_value(c, status); break;
        case phase::in_value: decided = in_value(c, fields, status); break;
        case phase::after_value: decided = after_value(c, status); break;
        case phase::rest_of_line:
        case phase::rest_of_bad_line: decided = rest_of_line(c, status); break;
        }
        if (decided) return result(c, status);
    }
}

decimal_facts read_value_facts(const char* text, std::size_t size, int scale) noexcept {
    value_scanner scanner;
    scanner.start();
    (void)scanner.feed(text, text + size, true);
    return scanner.facts(scale);
}

}  // namespace catconv
