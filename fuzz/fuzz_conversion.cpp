// libFuzzer target: the whole in-process conversion of a byte buffer, and each of its lines that
// the cached plain way takes edited every way the processor has.
#include "decimal_line.hpp"
#include "fuzz_checks.hpp"

#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace catconv;

// One cache for the whole run, so that a line often meets a plan made from another line of its
// shape, with other digits.
plain_shape_cache& shapes() {
    static plain_shape_cache* cache = new plain_shape_cache;
    return *cache;
}

// Every way takes the same lines and gives the general path's line for each, the exact editors'.
void check_line_ways(std::string_view input) {
    if (!decimal_lines_supported()) return;
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t end = input.find('\n', at);
        if (end == std::string_view::npos) return;
        const std::string_view line = input.substr(at, end + 1 - at);
        at = end + 1;
        const std::string padded = std::string(line) + std::string(plain_record_padding, '\0');
        plain_line found;
        if (!read_plain_line_cached(padded.data(), line.size(), found, shapes())) continue;
        const std::string exact = test::convert_in_memory(line, {0, test::read_path::general_only});
        fuzzing::require(exact.size() == output_record_size, "a plain line is not one event");
        bool first = true;
        bool taken = false;
        for (const line_way way : {line_way::avx2, line_way::ssse3, line_way::columns}) {
            if (!line_way_supported(way)) continue;
            char out[output_record_size + decimal_line_slack];
            const bool edited = edit_plain_line(found, out, way);
            if (first) taken = edited;
            first = false;
            fuzzing::require(edited == taken, "the ways of the line editor take different lines");
            fuzzing::require(!edited || std::memcmp(out, exact.data(), output_record_size) == 0,
                             "a way of the line editor changed the line");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    catconv::fuzzing::check_conversion(data, size);
    if (size > 0) check_line_ways(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
