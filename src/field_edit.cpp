#include "field_edit.hpp"

namespace catconv::detail {

char* justify_text(char* out, int width, const char* text, int length) {
    if (length > width) return overflow_field(out, width);
    const auto blanks = static_cast<std::size_t>(width - length);
    std::memset(out, ' ', blanks);
    std::memcpy(out + blanks, text, static_cast<std::size_t>(length));
    return out + width;
}

}  // namespace catconv::detail
