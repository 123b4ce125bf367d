// main() of the executables whose suites CTest runs one per process (tessary_discover_suites): a
// run in which every case that ran was skipped ends with kAllSkipped, which CTest shows as skipped
// rather than passed. A failure still ends it with 1.
#include <gtest/gtest.h>

namespace {
constexpr int kAllSkipped = 77;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const auto& run = *testing::UnitTest::GetInstance();
  if (status == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return kAllSkipped;
  return status;
}
