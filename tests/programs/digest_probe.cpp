// Runs in a child process of the memory test: caps its own address space, then hashes a file.
//   digest_probe LIMIT_MIB hash FILE   prints "<sha256> <size>", exit 0; exit 1 when hashing fails
//   digest_probe LIMIT_MIB hold BYTES  holds BYTES in memory at once; exit 3 when that is refused
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "src/install/file_digest.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const rlim_t limit = std::strtoull(argv[1], nullptr, 10) * 1024 * 1024;
  const rlimit cap{limit, limit};
  if (setrlimit(RLIMIT_AS, &cap) != 0) return 2;
  const std::string_view mode = argv[2];
  if (mode == "hash") {
    auto digest = tessary::sha256_of_file(argv[3]);
    if (!digest.ok()) {
      std::fprintf(stderr, "%s\n", digest.error().c_str());
      return 1;
    }
    std::printf("%s %llu\n", digest->sha256.c_str(), static_cast<unsigned long long>(digest->size));
    return 0;
  }
  if (mode == "hold") {
    try {
      std::string whole(std::strtoull(argv[3], nullptr, 10), '\0');
      std::printf("%zu\n", whole.size());
      return 0;
    } catch (const std::bad_alloc&) {
      return 3;
    }
  }
  return 2;
}
