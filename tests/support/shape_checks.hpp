// The cached way's shapes and masks against the text they come from, for the reader's tests and
// its fuzz target: every instruction set gives a line the same shape; two lines have one shape
// exactly when their bytes fall in the same classes through the line feed, whatever follows it;
// and a line the cached way takes has its own '0', '9' and digit masks and the vector way's
// places. Any difference aborts, as the other fuzz checks do.
#pragma once

#include "fuzz_checks.hpp"
#include "plain_record.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace catconv::fuzzing {

/// The classes of bytes that the plain ways tell apart: digits, '.', '+', '-', ' ', tab, ',',
/// carriage return, line feed; 0 for every other byte.
inline char plain_byte_class(char c) {
    if (c >= '0' && c <= '9') return 'd';
    const char* const classed = ".+- \t,\r\n";
    const char* at = std::strchr(classed, c);
    return c != '\0' && at != nullptr ? static_cast<char>('A' + (at - classed)) : '\0';
}

/// Bit i: line[i], before `length`, is '0', '9', a digit.
struct digit_masks {
    std::uint64_t zeros = 0, nines = 0, digits = 0;
};
inline digit_masks digit_masks_of(const char* line, int length) {
    digit_masks m;
    for (int i = 0; i < length; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        m.zeros |= line[i] == '0' ? bit : 0;
        m.nines |= line[i] == '9' ? bit : 0;
        m.digits |= line[i] >= '0' && line[i] <= '9' ? bit : 0;
    }
    return m;
}

/// The line at every byte of text[0, n) (plain_record_padding readable bytes after it) up to
/// byte 256 and at the start of every line after it, up to byte 4096, with all of the rest at
/// hand and with only its first `cut` bytes at hand.
inline void check_shapes(const char* text, std::size_t n, std::size_t cut = 64) {
    static plain_shape_cache caches[2];
    const vector_isa isas[] = {vector_isa::baseline, vector_isa::avx2};
    const int ways = processor_has_avx2_bmi2() ? 2 : 1;
    std::map<std::string, std::string> class_of_shape, shape_of_classes;
    for (std::size_t pos = 0; pos < n && pos < 4096; ++pos) {
        if (pos >= 256 && text[pos - 1] != '\n') continue;
        const char* line = text + pos;
        for (const std::size_t available : {n - pos, std::min(n - pos, cut)}) {
            const void* nl = std::memchr(line, '\n', std::min<std::size_t>(available, 64));
            plain_shape_cache::shape shapes[2];
            for (int k = 0; k < ways; ++k) {
                const bool keyed = plain_line_shape(line, available, shapes[k], isas[k]);
                require(keyed == (nl != nullptr), "a shape for a line without its line feed, or none for one with it");
            }
            if (nl == nullptr) continue;
            if (ways == 2) {
                require(std::memcmp(shapes[0].classes, shapes[1].classes, 64) == 0,
                        "the instruction sets gave one line two shapes");
            }
            const int length = static_cast<int>(static_cast<const char*>(nl) - line);
            std::string classes;
            for (int i = 0; i <= length; ++i) classes += plain_byte_class(line[i]);
            const std::string shape(reinterpret_cast<const char*>(shapes[0].classes), 64);
            require(class_of_shape.emplace(shape, classes).first->second == classes,
                    "lines of other classes have one shape");
            require(shape_of_classes.emplace(classes, shape).first->second == shape,
                    "lines of the same classes have other shapes");

            plain_line seen;
            const bool vector = read_plain_line_vector(line, available, seen, vector_isa::baseline);
            const digit_masks expected = digit_masks_of(line, length);
            for (int k = 0; k < ways; ++k) {
                plain_line cached;
                const bool took = read_plain_line_cached(line, available, cached, caches[k], isas[k]);
                require(took == vector, "the shape cache took another line than the vector way");
                if (!took) continue;
                require(cached.text == line && cached.next == seen.next && cached.negative == seen.negative &&
                            std::memcmp(cached.from, seen.from, sizeof seen.from) == 0 &&
                            std::memcmp(cached.length, seen.length, sizeof seen.length) == 0 &&
                            std::memcmp(cached.point, seen.point, sizeof seen.point) == 0,
                        "the shape cache put the values elsewhere");
                require(cached.zeros == expected.zeros && cached.nines == expected.nines &&
                            cached.digits == expected.digits,
                        "a cached line's '0', '9' or digit masks are not its own");
                require(cached.plan != nullptr, "a cached line without a plan");
            }
        }
    }
}

}  // namespace catconv::fuzzing
