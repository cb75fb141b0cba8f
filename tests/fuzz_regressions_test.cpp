// Replays the fuzz seeds and the inputs that once failed through the fuzz targets' checks, in
// every build: a crash or an abort here is a failure found before by fuzzing.
#include "fuzz_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace catconv {
namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpus, SeedsAndRegressionsPassTheFuzzChecks) {
    int files = 0;
    for (const char* folder : {"seeds", "regressions"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(CATCONV_FUZZ_DIR) / folder)) {
            SCOPED_TRACE(entry.path().string());
            std::ifstream f(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
            fuzzing::check_reader(data, bytes.size());
            fuzzing::check_conversion(data, bytes.size());
            ++files;
        }
    }
    EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace catconv
