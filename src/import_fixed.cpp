/*
 * Turns a --fixed layout into a list of column places and cuts each line of a table by it.
 * parse_fixed sends a layout that begins with an opening parenthesis to parse_format and any other
 * to parse_ranges; both store places 0-based with the end exclusive. read_fixed then takes records
 * from the input_source, has fixed_text cut out each field and hands the event to the
 * event_builder. A layout has to pass parse_fixed before read_fixed uses its fields.
 */
#include "import_fixed.hpp"

#include "import_text.hpp"

#include <array>
#include <cstring>

namespace catconv::import {

namespace {

// The cast to unsigned lets one comparison do for both ends: '/' is one below '0', so its -1 wraps
// to a huge value and fails.
bool is_digit(char c) noexcept { return static_cast<unsigned>(c - '0') <= 9U; }

// A number at `s[i]`, advancing `i`; -1 when there is none (or it has more than five digits).
int number_at(std::string_view s, std::size_t& i) {
    // Stopping after five digits keeps the value at 99999 or less, so the int cannot overflow. A
    // sixth digit stays unread at `i`: parse_ranges refuses '123456-7' because it finds the '6'
    // where a dash should be.
    const std::size_t begin = i;
    int value = 0;
    while (i < s.size() && is_digit(s[i]) && i - begin < 5) value = value * 10 + (s[i++] - '0');
    return i == begin ? -1 : value;
}

constexpr std::array<field, 10> output_order = {field::year,   field::month,    field::day,      field::hour,
                                                field::minute, field::second,   field::latitude, field::longitude,
                                                field::depth,  field::magnitude};

bool parse_ranges(std::string_view layout, std::vector<fixed_field>& fields, std::string& error) {
    while (!layout.empty()) {
        const auto [item, equals] = next_named_item(layout);
        const std::optional<field> f = field_named(item.substr(0, equals));
        if (!f || equals == std::string_view::npos) {
            error = "--fixed: '" + std::string(item) + "' is not NAME=FIRST-LAST[.DECIMALS]";
            return false;
        }
        const std::string_view range = item.substr(equals + 1);
        std::size_t i = 0;
        const int first = number_at(range, i);
        int last = first;
        if (i < range.size() && range[i] == '-') {
            ++i;
            last = number_at(range, i);
        }
        int decimals = -1;
        if (i < range.size() && range[i] == '.') {
            ++i;
            decimals = number_at(range, i);
        }
        // An absent number is -1, so `first < 1` catches it as well as column 0, and an empty
        // range stops there before range.back() is reached. Leftover characters show as `i` short
        // of the end; '1-4.' is told from '1-4' by its last character, as both leave decimals at
        // -1.
        if (first < 1 || last < first || i != range.size() || (decimals < 0 && range.back() == '.')) {
            error = "--fixed: " + std::string(item) + ": give columns FIRST-LAST[.DECIMALS] from 1";
            return false;
        }
        // From 1-based and inclusive to 0-based and half-open only the first number changes: 6-7
        // becomes begin 5 and end 7.
        fields.push_back({*f, static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last), decimals});
    }
    return true;
}

// Walks the descriptors with a running `column` and gives the places their names afterwards.
// '(I4,4I3,F6.2)' makes the places 0-4, 4-7, 7-10, 10-13, 13-16 and 16-22, the last with two
// decimals. A nested group is refused, since an opening parenthesis is not a descriptor. The
// caller has made sure that `layout` begins with one.
bool parse_format(std::string_view layout, std::vector<fixed_field>& fields, std::string& error) {
    const std::size_t close = layout.find(')');
    if (close == std::string_view::npos) {
        error = "--fixed: the format has no closing parenthesis";
        return false;
    }
    std::string_view format = layout.substr(1, close - 1);
    std::string_view names = layout.substr(close + 1);
    // The data descriptors' places first; their names after.
    std::vector<fixed_field> places;
    std::size_t column = 0;
    const auto bad = [&](std::string_view why) {
        error = "--fixed: " + std::string(why) + " in " + std::string(layout.substr(0, close + 1));
        return false;
    };
    std::size_t i = 0;
    while (i < format.size()) {
        while (i < format.size() && (format[i] == ' ' || format[i] == ',')) ++i;
        if (i == format.size()) break;
        int repeat = 1;
        if (is_digit(format[i])) repeat = number_at(format, i);
        if (i == format.size() || repeat < 1) return bad("a count without a descriptor");
        const char letter = static_cast<char>(format[i] >= 'a' ? format[i] - 'a' + 'A' : format[i]);
        ++i;
        if (letter == 'X') {
            column += static_cast<std::size_t>(repeat);
            continue;
        }
        if (letter == 'T') {
            const int at = number_at(format, i);
            if (at < 1) return bad("T without a column");
            column = static_cast<std::size_t>(at - 1);
            continue;
        }
        if (std::strchr("IFEDGA", letter) == nullptr) return bad(std::string("the descriptor ") + letter);
        const int width = number_at(format, i);
        if (width < 1) return bad("a descriptor without its width");
        int decimals = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            decimals = number_at(format, i);
            if (decimals < 0) return bad("a point without decimals");
        }
        if (letter == 'I' || letter == 'A') decimals = -1;
        for (int k = 0; k < repeat; ++k) {
            // field::time only fills the slot until the names are known; below, it is replaced or
            // the place is left out.
            places.push_back({field::time, column, column + static_cast<std::size_t>(width), decimals});
            column += static_cast<std::size_t>(width);
        }
    }
    if (names.empty()) {
        if (places.size() != output_order.size()) {
            error = "--fixed: the format has " + std::to_string(places.size()) +
                    " data descriptors; name them after a colon (FORMAT:NAME,...)";
            return false;
        }
        for (std::size_t k = 0; k < places.size(); ++k) places[k].name = output_order[k];
        fields = places;
        return true;
    }
    if (names.front() != ':') return bad("text after the format");
    names.remove_prefix(1);
    std::vector<std::string_view> given;
    for (;;) {
        const std::size_t comma = names.find(',');
        given.push_back(names.substr(0, comma));
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    if (given.size() != places.size()) {
        error = "--fixed: " + std::to_string(given.size()) + " names for " + std::to_string(places.size()) +
                " data descriptors (name a skipped one -)";
        return false;
    }
    for (std::size_t k = 0; k < places.size(); ++k) {
        if (given[k] == "-") continue;
        const std::optional<field> f = field_named(given[k]);
        if (!f) {
            error = "--fixed: '" + std::string(given[k]) + "' is not a field name";
            return false;
        }
        places[k].name = *f;
        fields.push_back(places[k]);
    }
    return true;
}

}  // namespace

// An empty layout passes parse_ranges with no fields and is then refused for want of a latitude
// and a longitude.
bool parse_fixed(std::string_view layout, std::vector<fixed_field>& fields, std::string& error) {
    fields.clear();
    const bool ok = !layout.empty() && layout.front() == '(' ? parse_format(layout, fields, error)
                                                             : parse_ranges(layout, fields, error);
    if (!ok) return false;
    bool latitude = false, longitude = false;
    for (const fixed_field& f : fields) {
        latitude = latitude || f.name == field::latitude;
        longitude = longitude || f.name == field::longitude;
    }
    if (!latitude || !longitude) {
        error = "--fixed: name the latitude and the longitude columns";
        return false;
    }
    return true;
}

// A line that ends before the field gives an empty text, and one that ends inside it gives what is
// there, as substr stops at the line's end. The result views `line`, or `scratch` when a point was
// put in, so both must outlive it.
std::string_view fixed_text(std::string_view line, const fixed_field& f, std::string& scratch) {
    if (f.begin >= line.size()) return {};
    const std::string_view text = trim(line.substr(f.begin, f.end - f.begin));
    if (f.implied_decimals <= 0 || text.empty() || text.find('.') != std::string_view::npos) return text;
    // "1234" under F6.2 is 12.34; a mantissa without a point gets it d digits from its right.
    std::size_t sign = text.front() == '+' || text.front() == '-' ? 1 : 0;
    std::size_t mantissa_end = sign;
    while (mantissa_end < text.size() && is_digit(text[mantissa_end])) ++mantissa_end;
    const std::string_view digits = text.substr(sign, mantissa_end - sign);
    if (digits.empty()) return text;
    const std::size_t d = static_cast<std::size_t>(f.implied_decimals);
    scratch.clear();
    if (sign == 1) scratch += text.front();
    // Too few digits are filled up with zeros: '-5' with d = 2 gives '-0.05', and '34' gives
    // '0.34'.
    if (digits.size() <= d) {
        scratch.append("0.").append(d - digits.size(), '0').append(digits);
    } else {
        scratch.append(digits.substr(0, digits.size() - d)).append(".").append(digits.substr(digits.size() - d));
    }
    // An exponent goes back on unchanged: '1234E1' with d = 2 becomes '12.34E1'.
    scratch.append(text.substr(mantissa_end));
    return scratch;
}

bool read_fixed(input_source& in, const std::vector<fixed_field>& fields, event_builder& events, std::string& trouble) {
    // One string a field, because fixed_text may return a view into it; a shared one would be
    // overwritten by the next field before events.add has the event.
    std::vector<std::string> scratch(fields.size());
    raw_event e;
    input_record r;
    while (in.next(r, false)) {
        if (r.too_long) {
            events.not_an_event(r.line, "a line longer than the input buffer");
            continue;
        }
        std::string_view line = r.text;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim(line).empty()) continue;
        e = raw_event{};
        e.line = r.line;
        for (std::size_t k = 0; k < fields.size(); ++k) e[fields[k].name] = fixed_text(line, fields[k], scratch[k]);
        // `trouble` stays untouched here, as the caller takes an empty one for a failed output.
        if (!events.add(e)) return false;
    }
    return in.read_to_end(trouble);
}

}  // namespace catconv::import
