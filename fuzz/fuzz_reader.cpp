// libFuzzer target: the record reader, in one window and in small ones, against its plain ways.
#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    catconv::fuzzing::check_reader(data, size);
    return 0;
}
