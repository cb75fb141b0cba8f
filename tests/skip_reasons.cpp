// Each test that skips itself writes why to the run's list of skipped tests, which ctest prints
// after the tests (CTestCustom.cmake), so that a fresh build tree's first run says why too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class skip_reasons : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const char* const list = std::getenv("CATCONV_SKIPPED_TESTS");
        if (list == nullptr || !info.result()->Skipped()) return;
        std::string why;
        for (int i = 0; i < info.result()->total_part_count(); ++i) {
            const ::testing::TestPartResult& part = info.result()->GetTestPartResult(i);
            if (part.skipped()) why = part.message();
        }
        why = why.substr(0, why.find('\n'));
        if (std::FILE* f = std::fopen(list, "a")) {
            std::fprintf(f, "skipped: %s.%s: %s\n", info.test_suite_name(), info.name(), why.c_str());
            std::fclose(f);
        }
    }
};

// Registered before gtest_main runs the tests.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new skip_reasons);
    return true;
}();

}  // namespace
