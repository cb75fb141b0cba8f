// libFuzzer target: the whole in-process conversion of a byte buffer.
#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    catconv::fuzzing::check_conversion(data, size);
    return 0;
}
