// libFuzzer target: any input converts without fault, and gives the same output whether the
// plain path is tried or not and however the input is cut into windows.
#include "test_support.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;  // the first byte picks the window step
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    using catconv::testing::convert_in_memory;
    const std::string reference = convert_in_memory(input, {0, false});
    if (reference.size() % catconv::output_record_size != 0) __builtin_trap();
    if (convert_in_memory(input, {0, true}) != reference) __builtin_trap();
    if (convert_in_memory(input, {chunk, true}) != reference) __builtin_trap();
    if (convert_in_memory(input, {chunk, false}) != reference) __builtin_trap();
    return 0;
}
