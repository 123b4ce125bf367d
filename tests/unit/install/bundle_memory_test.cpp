#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

const std::string kProbe = TESSARY_DIGEST_PROBE;
constexpr off_t kGiB = off_t{1} << 30;
// SHA-256 of 1 GiB of zero bytes, as coreutils' sha256sum gives it.
constexpr const char* kZerosGiBSha256 = "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14";

// A bundle four times larger than the address space the hashing process may use.
TEST(BundleMemory, HashingStreamsAFileLargerThanTheMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space cap leaves no room for the sanitizer's shadow memory";
#endif
  testing::TempDir dir;
  const auto bundle = dir / "big-bundle.bin";
  const int fd = open(bundle.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kGiB), 0);  // sparse: no disk space used
  close(fd);

  // The cap bites: holding the whole bundle at once is refused under it.
  EXPECT_EQ(testing::run_tool({kProbe, "256", "hold", std::to_string(kGiB)}).exit_code, 3);

  auto run = testing::run_tool({kProbe, "256", "hash", bundle.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kZerosGiBSha256) + " " + std::to_string(kGiB) + "\n");
}

}  // namespace
}  // namespace tessary
