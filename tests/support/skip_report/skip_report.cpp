// Linked into every test executable. gtest ends a run whose tests were skipped with status 0, which
// ctest would count as passed; this prints one marker line that the ctest registration turns into
// "skipped" (SKIP_REGULAR_EXPRESSION). The marker is printed only when nothing failed, because
// ctest lets a skip match win over a failing status.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class SkipReport final : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& run) override {
    if (run.skipped_test_count() > 0 && run.failed_test_count() == 0 && run.Passed())
      std::printf("NORVIK-TESTS-SKIPPED: %d test(s) could not run on this machine\n", run.skipped_test_count());
    std::fflush(stdout);
  }
};

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReport);
  return true;
}();

}  // namespace
