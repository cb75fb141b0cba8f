// libFuzzer target: the record reader, in one window and in small ones, against its plain ways;
// the cached way's shapes and masks at every byte of the input.
#include "fuzz_checks.hpp"
#include "shape_checks.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    catconv::fuzzing::check_reader(data, size);
    if (size > 0) {
        // The first byte, as check_reader takes it, picks how many bytes a cut line has at hand.
        const std::string padded = std::string(reinterpret_cast<const char*>(data) + 1, size - 1) +
                                   std::string(catconv::plain_record_padding, '\0');
        catconv::fuzzing::check_shapes(padded.data(), size - 1, 1 + data[0] % 64);
    }
    return 0;
}
