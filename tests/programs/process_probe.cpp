// A child of the process tests.
//   process_probe report [ARGS...]
//     writes what it was started with, one "key=value" line each, to the file named by
//     TESSARY_PROBE_REPORT: signal mask and ignored signals, session, open descriptors, what
//     0-2 are, working folder, arguments and the PROBE_* environment entries
//   process_probe run-installer PATH SHA256
//     checks and starts an installer as the launcher does; prints "null" or the error text
//   process_probe (no arguments, as installers are started)
//     appends "started" to the file named by TESSARY_PROBE_STARTED
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "src/install/installers.hpp"

extern char** environ;

namespace {

int report(int argc, char** argv) {
  // Read first, before anything of ours could open a descriptor.
  std::ifstream status("/proc/self/status");
  std::string blocked, ignored;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(line.find_first_not_of(" \t", 7));
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(line.find_first_not_of(" \t", 7));
  }
  status.close();

  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::stoi(e->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());

  std::ostringstream out;
  out << "blocked=" << blocked << "\nignored=" << ignored << "\n";
  out << "session_leader=" << (getsid(0) == getpid() ? "yes" : "no") << "\n";
  out << "group_leader=" << (getpgid(0) == getpid() ? "yes" : "no") << "\n";
  out << "fds=";
  for (size_t i = 0; i < fds.size(); ++i) out << (i ? "," : "") << fds[i];
  out << "\n";
  for (int fd = 0; fd < 3; ++fd) {
    struct stat st {};
    out << "fd" << fd << "=";
    if (fstat(fd, &st) == 0)
      out << st.st_dev << ":" << st.st_ino;
    else
      out << "closed";
    out << "\n";
  }
  char cwd[4096];
  out << "cwd=" << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  for (int i = 2; i < argc; ++i) out << "arg=" << argv[i] << "\n";
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).starts_with("PROBE_")) out << "env=" << *e << "\n";

  const char* file = std::getenv("TESSARY_PROBE_REPORT");
  if (file == nullptr) return 2;
  std::ofstream(file) << out.str();
  return 0;
}

int run_installer(const char* path, const char* sha256) {
  auto installer = tessary::check_installer(path, sha256);
  if (!installer.ok()) {
    std::printf("%s\n", installer.error().c_str());
    return 0;
  }
  auto started = tessary::start_installer(*installer);
  std::printf("%s\n", started.ok() ? "null" : started.error().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "report") return report(argc, argv);
  if (argc == 4 && std::string_view(argv[1]) == "run-installer") return run_installer(argv[2], argv[3]);
  if (argc == 1) {
    const char* started = std::getenv("TESSARY_PROBE_STARTED");
    if (started == nullptr) return 2;
    std::ofstream(started, std::ios::app) << "started\n";
    return 0;
  }
  return 2;
}
