// The general record grammar: every rule of the free-form input layout, written once, resumable
// over windows of any size. The plain-record fast paths only recognise shapes that these rules
// read in one way and hand every other record to them.
#pragma once

#include "decimal.hpp"
#include "record.hpp"

#include <cstddef>
#include <cstdint>

namespace catconv {

// The character classes of the layout. A carriage return is none of them: it is an ordinary
// character that cannot begin a value.
inline bool is_digit(char c) noexcept { return static_cast<unsigned>(c - '0') <= 9; }
inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
inline bool is_white(char c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }
inline bool is_exponent_letter(char c) noexcept { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }
inline bool is_sign(char c) noexcept { return c == '+' || c == '-'; }

/// The largest exponent a value may have.
inline constexpr std::int64_t max_exponent = 99999999;

/// The outcome of scanning one value text.
struct scanned_value {
    enum kind_t : std::uint8_t { number, nulls, error, need_more } kind;
    bool hit_eof;         // end of file ended the value
    std::uint64_t count;  // repeat count, 1 without a prefix (saturated)
    float value;
    const char* stop;  // first byte after the value, or the failing byte for an error
    reject_reason reason = reject_reason::none;
};

/// Scans one value, a character at a time, keeping only what decides the result: the repeat
/// count, the significand's digits (decimal_significand) and the exponent. A value may go on
/// over any number of windows; memory stays constant.
class value_scanner {
public:
    /// Starts a value at a byte that is not white space, "," or "/".
    void start() noexcept {
        state_ = state::start;
        count_ = 0;
        count_digits_ = repeated_ = false;
        minus_ = negative_ = signed_ = exponent_negative_ = letterless_exponent_ = false;
        exponent_ = 0;
        significand_.reset();
    }
    /// Scans text[p, end). need_more: every byte was taken, pass the next ones. Otherwise `stop`
    /// points into [p, end], at the first byte after the value or at the failing byte.
    scanned_value feed(const char* p, const char* end, bool final) noexcept;
    /// What the number of the value just scanned says exactly (see decimal_facts).
    decimal_facts facts(int scale = 0) const noexcept {
        return significand_.facts(negative_, (exponent_negative_ ? -exponent_ : exponent_) + scale);
    }
    /// Whether the number's exponent began with its sign, no letter before it (1.5-3).
    bool letterless_exponent() const noexcept { return letterless_exponent_; }

private:
    enum class state : std::uint8_t {
        start,
        prefix,
        after_star,
        number_sign,
        significand,
        exponent_letter,
        exponent_sign,
        exponent_digits
    };
    /// What one byte did: taken into the value, or it ended the value (`ended` tells how).
    enum class step : std::uint8_t { taken, ended };
    step next_byte(const char* p, scanned_value& ended) noexcept;
    step at_start(const char* p, scanned_value& ended) noexcept;
    step in_prefix(const char* p, scanned_value& ended) noexcept;
    step after_star(const char* p, scanned_value& ended) noexcept;
    step at_number_sign(const char* p, scanned_value& ended) noexcept;
    step in_significand(const char* p, scanned_value& ended) noexcept;
    step after_exponent_letter(const char* p, scanned_value& ended) noexcept;
    step at_exponent_digits(const char* p, scanned_value& ended) noexcept;
    step in_exponent(const char* p, scanned_value& ended) noexcept;
    scanned_value at_end_of_input(const char* end) const noexcept;
    scanned_value at_end_of_value(const char* stop, bool hit_eof) const noexcept;
    scanned_value nulls(const char* at, bool hit_eof) const noexcept;
    scanned_value fail(const char* at, reject_reason why) const noexcept;
    state state_ = state::start;
    bool count_digits_ = false;
    bool repeated_ = false;  // a repeat count and "*" came first
    bool minus_ = false;     // a sign before a repeat count's digits
    bool negative_ = false;
    bool signed_ = false;  // the number has a sign of its own
    bool exponent_negative_ = false;
    bool letterless_exponent_ = false;
    std::uint64_t count_ = 0;
    std::int64_t exponent_ = 0;
    decimal_significand significand_;
};

/// The general reader of one record, over successive windows of the input. start() at the
/// beginning of each record (always the beginning of a line), then parse() until it returns a
/// status other than need_more; need_more consumes the whole window.
class general_record {
public:
    /// Starts a record at input offset `offset`, the start of a line.
    void start(std::uint64_t offset) noexcept {
        line_start_ = offset;
        phase_ = phase::before_value;
        field_ = 0;
        stored_ = 0;
        first_line_fields_ = unset;
        begun_ = trailing_ = slash_ = false;
        flaw_ = flaw_line_start_ = 0;
        feeds_ = feeds_before_start_ = feeds_before_flaw_ = 0;
        reason_ = reject_reason::none;
        byte_ = 0;
        last_value_line_ = 0;
        if (report_ != nullptr) {
            report_->facts_known = 0;
            report_->letterless_exponent = 0;
            report_->value_lines = 0;
        }
    }

    /// Parses text[0, size), whose first byte is at input offset `offset`; `final`: no byte
    /// follows (end of file). Values are stored into `fields` as they are read.
    read_result parse(const char* text, std::size_t size, bool final, std::uint64_t offset,
                      event_fields& fields) noexcept;
    /// Tells, from the next start() on, where each value stands and what it says into `report`;
    /// nullptr: nothing.
    void report_into(value_report* report) noexcept { report_ = report; }

private:
    enum class phase : std::uint8_t { before_value, in_value, after_value, rest_of_line, rest_of_bad_line };
    static constexpr std::uint8_t unset = 0xFF;
    /// Stores a scanned value (or its nulls) and moves to the next phase; true when end of file
    /// right after it decides the record, whose status is then in `status`.
    bool take(const scanned_value& v, event_fields& fields, read_status& status) noexcept;

    /// Where a parse stands in its window.
    struct cursor {
        const char* text;  // the window
        const char* p;     // the next byte
        const char* end;
        bool final;
        std::uint64_t offset;  // of text[0]
        std::uint64_t position(const char* q) const noexcept { return offset + static_cast<std::uint64_t>(q - text); }
    };
    /// The phases of a record, each moving c.p on: true when the record ends or the window
    /// does, with the status in `status`; false when the next phase goes on.
    bool before_value(cursor& c, read_status& status) noexcept;
    bool in_value(cursor& c, event_fields& fields, read_status& status) noexcept;
    bool after_value(cursor& c, read_status& status) noexcept;
    bool rest_of_line(cursor& c, read_status& status) noexcept;
    read_result result(const cursor& c, read_status status) const noexcept;
    void report_place(int from, int to, std::uint64_t at, std::uint64_t length) noexcept;
    /// How the end of the input ends the record (the one place of that rule).
    read_status at_end_of_input(bool value_just_ended) const noexcept;

    phase phase_ = phase::before_value;
    int field_ = 0;  // fields filled so far, by values or nulls
    std::uint16_t stored_ = 0;
    std::uint8_t first_line_fields_ = unset;
    bool begun_ = false;
    bool trailing_ = false;  // text after the record's end on its line
    bool slash_ = false;     // a slash ended the record
    std::uint64_t start_ = 0;
    std::uint64_t line_start_ = 0;  // offset of the line the reading is on
    std::uint64_t flaw_ = 0;        // where a value failed, or where the trailing text begins
    std::uint64_t flaw_line_start_ = 0;
    std::uint64_t feeds_ = 0;  // line feeds consumed so far
    std::uint64_t feeds_before_start_ = 0;
    std::uint64_t feeds_before_flaw_ = 0;
    reject_reason reason_ = reject_reason::none;
    char byte_ = 0;
    value_scanner value_;
    value_report* report_ = nullptr;
    std::uint64_t value_at_ = 0;  // offsets of the value being scanned and of the byte after it
    std::uint64_t value_end_ = 0;
    std::uint64_t last_value_line_ = 0;  // line feeds before the last line a value began on, + 1
};

/// The exact reading of one value's text (a plain value, whose text is at hand) times 10^scale,
/// by the value scanner of the grammar.
decimal_facts read_value_facts(const char* text, std::size_t size, int scale = 0) noexcept;

}  // namespace catconv
