// The field editors' rarer paths, kept out of their inline fast paths: a text right-justified in
// its field, the asterisks of a value too wide, infinities and NaNs, and the digits of a value
// edited from its whole part and fraction.
#include "field_edit.hpp"

namespace catconv::detail {

// `text` right-justified in `width` columns; asterisks when it is wider.
char* justify_text(char* out, int width, const char* text, int length) noexcept {
    if (length > width) return overflow_field(out, width);
    const auto blanks = static_cast<std::size_t>(width - length);
    std::memset(out, ' ', blanks);
    std::memcpy(out + blanks, text, static_cast<std::size_t>(length));
    return out + width;
}

// A value the F editor's fast path cannot edit: a finite one too wide for its field (asterisks),
// or an infinity or NaN, spelled out.
char* edit_nonfinite_or_wide(char* out, double x, int width) noexcept {
    if (std::isfinite(x)) return overflow_field(out, width);
    if (std::isnan(x)) return justify_text(out, width, "nan", 3);
    return x < 0 ? justify_text(out, width, "-inf", 4) : justify_text(out, width, "inf", 3);
}

// A value from its whole part and its `decimals` fraction digits (none when negative: no point),
// right-justified with its minus; asterisks when it does not fit `width`.
char* edit_digits(char* out, int width, bool minus, std::uint64_t whole, std::uint64_t fraction,
                  int decimals) noexcept {
    const int point = decimals >= 0 ? 1 + decimals : 0;
    const int length = (minus ? 1 : 0) + decimal_digits(whole) + point;
    if (length > width) return overflow_field(out, width);
    char* const end = out + width;
    char* q = end;
    if (decimals >= 0) {
        put_digits(q, fraction, decimals);
        q -= decimals;
        *--q = '.';
    }
    do {
        *--q = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (minus) *--q = '-';
    std::memset(out, ' ', static_cast<std::size_t>(q - out));
    return end;
}

}  // namespace catconv::detail
