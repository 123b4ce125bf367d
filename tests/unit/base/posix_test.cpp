// The operating system's door on real descriptors and files: each call's failure carries the errno
// the system gave, and read_all and write_all see a transfer through short and interrupted calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "src/base/posix/files.hpp"
#include "src/base/posix/system.hpp"
#include "support/temp_dir.hpp"

namespace tessary::posix {
namespace {

using tessary::testing::TempDir;
using tessary::testing::write_file;

// Owns both ends of a fresh pipe through UniqueFd members, so each end closes when the Pipe leaves
// scope or when a test resets it early. O_CLOEXEC keeps the ends out of any program started by
// exec.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
  }
  UniqueFd read_end, write_end;
};

// The error of a call that failed, 0 when it did not.
template <class T>
Errno error_of(const tessary::Result<T, Errno>& result) {
  // Reduces a Result to one Errno so every table row compares with one EXPECT_EQ; 0 stands for
  // success, which is why rows that must succeed expect 0.
  return result.ok() ? 0 : result.error();
}

TEST(Posix, EachFailureCarriesTheErrnoTheSystemGave) {
  TempDir dir;
  write_file(dir / "file", "bytes");
  // The link targets are relative: "link" resolves to the "file" beside it, and "dangling" to a
  // name that is never created.
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  const auto folder = open(dir.path(), kReadOnly | kDirectory);
  ASSERT_TRUE(folder.ok());
  // The raw descriptor serves as the base of the *_at calls; `folder` owns it and must outlive the
  // loop, since the lambdas capture it by reference.
  const int at = folder->get();

  struct Case {
    const char* what;
    std::function<Errno()> call;
    Errno expected;
  };
  // The two rows expecting 0 show the contrast. open_at without kNoFollow reaches the file behind
  // "link", and link_status_of examines the dangling link itself, while status_of follows it to a
  // missing target. signal_pid with signal 0 sends nothing and only checks that the pid exists.
  const std::vector<Case> cases = {
      {"open: a missing file", [&] { return error_of(open(dir / "missing", kReadOnly)); }, ENOENT},
      {"open: a file as a folder", [&] { return error_of(open(dir / "file", kReadOnly | kDirectory)); }, ENOTDIR},
      {"open: a file made exclusively that exists",
       [&] { return error_of(open(dir / "file", kWriteOnly | kCreate | kExclusive, 0600)); }, EEXIST},
      {"open_at: a link without following", [&] { return error_of(open_at(at, "link", kReadOnly | kNoFollow)); },
       ELOOP},
      {"open_at: a link, followed", [&] { return error_of(open_at(at, "link", kReadOnly)); }, 0},
      {"status_of: a missing path", [&] { return error_of(status_of(dir / "missing")); }, ENOENT},
      {"status_of: a dangling link", [&] { return error_of(status_of(dir / "dangling")); }, ENOENT},
      {"link_status_of: a dangling link", [&] { return error_of(link_status_of(dir / "dangling")); }, 0},
      {"status_of: a closed descriptor", [&] { return error_of(status_of(-1)); }, EBADF},
      {"make_dir: a folder that exists", [&] { return error_of(make_dir(dir / "folder", 0700)); }, EEXIST},
      {"make_dir: under a missing folder", [&] { return error_of(make_dir(dir / "missing" / "inner", 0700)); }, ENOENT},
      {"make_dir_at: a name that is a file", [&] { return error_of(make_dir_at(at, "file", 0700)); }, EEXIST},
      {"remove_at: a missing name", [&] { return error_of(remove_at(at, "missing")); }, ENOENT},
      {"remove: a folder", [&] { return error_of(posix::remove(dir / "folder")); }, EISDIR},
      {"rename: a missing file", [&] { return error_of(posix::rename(dir / "missing", dir / "other")); }, ENOENT},
      {"rename_at: a file over a folder", [&] { return error_of(rename_at(at, "file", "folder")); }, EISDIR},
      {"folder_entries: a missing folder", [&] { return error_of(folder_entries(dir / "missing")); }, ENOENT},
      {"folder_entries: a file", [&] { return error_of(folder_entries(dir / "file")); }, ENOTDIR},
      {"read_link: a file that is no link", [&] { return error_of(read_link(dir / "file")); }, EINVAL},
      {"make_temp_file: in a missing folder", [&] { return error_of(make_temp_file(dir / "missing", "t.")); }, ENOENT},
      {"duplicate: a closed descriptor", [&] { return error_of(duplicate(-1)); }, EBADF},
      {"read_all: a folder",
       [&] {
         char buffer[8];
         return error_of(read_all(at, buffer));
       },
       EISDIR},
      {"read_all: a descriptor open for writing only",
       [&] {
         // The file exists, so this open succeeds; the failure comes from reading a descriptor
         // opened for writing only.
         const auto out = open(dir / "file", kWriteOnly);
         char buffer[8];
         return error_of(read_all(out->get(), buffer));
       },
       EBADF},
      {"read_all at an offset: a pipe",
       [&] {
         Pipe pipe;
         char buffer[8];
         // The three-argument form reads at an offset, and a pipe cannot seek, hence ESPIPE.
         return error_of(read_all(pipe.read_end.get(), buffer, 0));
       },
       ESPIPE},
      {"write_all: a descriptor open for reading only",
       [&] {
         const auto in = open(dir / "file", kReadOnly);
         return error_of(write_all(in->get(), "more"));
       },
       EBADF},
      {"rewind: a pipe",
       [&] {
         Pipe pipe;
         return error_of(rewind(pipe.read_end.get()));
       },
       ESPIPE},
      {"close: a descriptor closed already", [&] { return error_of(close(UniqueFd(-1))); }, EBADF},
      {"signal_pid: a process that does not exist", [&] { return error_of(signal_pid(2147483647, 0)); }, ESRCH},
  };
  // Each call runs only here, in table order, and SCOPED_TRACE tags any failure with its label;
  // error_text prints the message for the errno actually seen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Errno got = c.call();
    EXPECT_EQ(got, c.expected) << error_text(got);
  }
}

// The old SIGPIPE disposition is put back before any assertion, so a failing ASSERT cannot leave
// the signal ignored for later tests.
TEST(Posix, WriteAllToAPipeWithNoReaderFailsWithEpipe) {
  // Without SIGPIPE ignored the write would end the test's process instead of failing.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  Pipe pipe;
  // Closing the read end leaves the pipe with no reader at all.
  pipe.read_end.reset();
  const auto written = write_all(pipe.write_end.get(), "lost");
  ::sigaction(SIGPIPE, &before, nullptr);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), EPIPE);
  EXPECT_EQ(error_text(written.error()), "Broken pipe");
}

TEST(Posix, WriteAllStopsAtTheFirstFailureAfterAShortWrite) {
  // A full non-blocking pipe takes part of the text, then refuses the rest: the error is the
  // refusal's, and what was taken stays taken.
  Pipe pipe;
  // With O_NONBLOCK a full pipe refuses with EAGAIN instead of waiting, since nothing reads until
  // write_all has returned.
  ASSERT_GE(::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK), 0);
  const int capacity = ::fcntl(pipe.write_end.get(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // For a capacity of 65536 the text is 66536 bytes, so at least 1000 bytes cannot fit.
  const std::string text(static_cast<std::size_t>(capacity) + 1000, 'x');
  const auto written = write_all(pipe.write_end.get(), text);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), EAGAIN);
  // Closing the write end lets read_all meet end of file once the pipe is drained, instead of
  // blocking.
  pipe.write_end.reset();
  std::string got(text.size(), '\0');
  const auto read = read_all(pipe.read_end.get(), got);
  ASSERT_TRUE(read.ok());
  // Exactly the pipe's capacity is read back: every byte taken before the refusal is there, and no
  // more.
  EXPECT_EQ(*read, static_cast<std::size_t>(capacity));
}

// A handler installed without SA_RESTART: a blocked read or write it interrupts returns EINTR, or
// the part it had moved so far.
class Interrupted : public ::testing::Test {
 protected:
  // With sa_flags 0, so no SA_RESTART, an interrupted call returns EINTR instead of restarting.
  // The handler only counts deliveries in `handled`, and a captureless lambda converts to the
  // function pointer that sa_handler needs.
  void SetUp() override {
    struct sigaction on_signal {};
    on_signal.sa_handler = [](int) { handled.fetch_add(1, std::memory_order_relaxed); };
    sigemptyset(&on_signal.sa_mask);
    on_signal.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &on_signal, &before_), 0);
    // `handled` is static and shared by every test of this fixture, so it is zeroed here and each
    // test counts only its own deliveries.
    handled = 0;
  }
  void TearDown() override { ::sigaction(SIGUSR1, &before_, nullptr); }

  // Sends SIGUSR1 to `thread` again and again until `done` is set.
  static std::thread interrupter(pthread_t thread, const std::atomic<bool>& done) {
    // pthread_kill targets only the one thread, so only its call is interrupted. `done` is
    // captured by reference and must outlive the join.
    return std::thread([thread, &done] {
      while (!done.load()) {
        ::pthread_kill(thread, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }

  static inline std::atomic<int> handled{0};

 private:
  struct sigaction before_ {};
};

TEST_F(Interrupted, WriteAllDeliversEveryByteInOrderThroughShortAndInterruptedWrites) {
  Pipe pipe;
  // The smallest pipe the kernel makes: the writer blocks, and is interrupted, again and again.
  ASSERT_GT(::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096), 0);
  std::string text(512 * 1024, '\0');
  // Mixing i*7 with i/251 makes the content depend on position, so a dropped, repeated or
  // reordered chunk changes it where a constant fill would not. For example i=251 gives 1758,
  // which is 222 as a byte.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 251);

  std::string received;
  // Drains in 1 KiB pieces until read returns 0, which happens only once the write end is closed;
  // yielding lets the pipe fill so the writer blocks again.
  std::thread reader([&] {
    char piece[1024];
    for (;;) {
      const ssize_t n = ::read(pipe.read_end.get(), piece, sizeof piece);
      if (n == 0) break;
      if (n < 0) continue;  // this thread is never signalled; a failure here shows as lost bytes
      received.append(piece, static_cast<std::size_t>(n));
      std::this_thread::yield();
    }
  });
  std::atomic<bool> done{false};
  // Starts as a failure with errno 0, so the final ASSERT passes only if write_all both ran and
  // succeeded.
  tessary::Status<Errno> written = Err{0};
  std::atomic<bool> started{false};
  pthread_t writer_thread{};
  // The thread id is stored before `started` is set, so the main thread reads writer_thread only
  // after its spin on `started` ends.
  std::thread writer([&] {
    writer_thread = ::pthread_self();
    started = true;
    written = write_all(pipe.write_end.get(), text);
    done = true;
  });
  while (!started.load()) std::this_thread::yield();
  std::thread signals = interrupter(writer_thread, done);
  // The interrupter first: it signals the writer until the writer is done, never after it is joined.
  signals.join();
  writer.join();
  pipe.write_end.reset();
  reader.join();

  ASSERT_TRUE(written.ok()) << error_text(written.error());
  // At least one signal arrived, though this alone does not show that it hit a blocked write.
  EXPECT_GT(handled.load(), 0);
  EXPECT_EQ(received.size(), text.size());
  // EXPECT_TRUE on == keeps a failure from printing two 512 KiB strings.
  EXPECT_TRUE(received == text);
}

TEST_F(Interrupted, ReadAllFillsTheBufferThroughShortAndInterruptedReadsAndStopsAtTheEnd) {
  Pipe pipe;
  std::string text(64 * 1024, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 13 + i / 509);

  std::atomic<bool> done{false};
  std::atomic<bool> started{false};
  pthread_t reader_thread{};
  // 65536 - 1000 = 64536 bytes, so the first read_all fills completely, the second meets end of
  // file after 1000 of its 5000 bytes, and the third finds none.
  std::string whole(text.size() - 1000, '\0');
  std::string rest(5000, '\0');
  tessary::Result<std::size_t, Errno> first = Err{0}, second = Err{0}, at_end = Err{0};
  std::thread reader([&] {
    reader_thread = ::pthread_self();
    started = true;
    first = read_all(pipe.read_end.get(), whole);
    second = read_all(pipe.read_end.get(), rest);
    at_end = read_all(pipe.read_end.get(), rest);
    done = true;
  });
  while (!started.load()) std::this_thread::yield();
  std::thread signals = interrupter(reader_thread, done);
  // Small pieces with pauses between: each read finds a part of what is asked for, or nothing.
  for (std::size_t at = 0; at < text.size(); at += 4000) {
    EXPECT_TRUE(write_all(pipe.write_end.get(), std::string_view(text).substr(at, 4000)).ok());
    // The pause lets the reader drain the pipe and block again, so signals reach it while it
    // waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Without this close the second read_all would wait forever for bytes that never come; `done`,
  // which ends the interrupter, is set only after the third read.
  pipe.write_end.reset();
  signals.join();
  reader.join();

  ASSERT_TRUE(first.ok()) << error_text(first.error());
  EXPECT_EQ(*first, whole.size());
  EXPECT_TRUE(whole == text.substr(0, whole.size()));
  // The end of the file comes before the buffer is full: the bytes there were, then none.
  ASSERT_TRUE(second.ok()) << error_text(second.error());
  EXPECT_EQ(*second, 1000u);
  EXPECT_EQ(rest.substr(0, 1000), text.substr(whole.size()));
  ASSERT_TRUE(at_end.ok());
  EXPECT_EQ(*at_end, 0u);
  EXPECT_GT(handled.load(), 0);
}

TEST_F(Interrupted, WaitReadableIsNotCutShortByASignal) {
  Pipe pipe;
  std::atomic<bool> done{false};
  std::atomic<bool> started{false};
  pthread_t waiter_thread{};
  tessary::Result<bool, Errno> ready = Err{0};
  std::thread waiter([&] {
    waiter_thread = ::pthread_self();
    started = true;
    // std::nullopt means no time limit, so only data, or an EINTR that is not retried, can end the
    // wait.
    ready = wait_readable(pipe.read_end.get(), std::nullopt);
    done = true;
  });
  while (!started.load()) std::this_thread::yield();
  std::thread signals = interrupter(waiter_thread, done);
  while (handled.load() < 20 && !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Twenty handler runs passed while the wait kept going, so a signal did not end it.
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(write_all(pipe.write_end.get(), "x").ok());
  signals.join();
  waiter.join();
  ASSERT_TRUE(ready.ok()) << error_text(ready.error());
  EXPECT_TRUE(*ready);

  Pipe empty;
  // A zero timeout on an empty pipe returns at once with false, which is no data but not an error.
  const auto none = wait_readable(empty.read_end.get(), std::chrono::milliseconds(0));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

TEST(Posix, ReadAllAtAnOffsetLeavesThePositionWhereItWas) {
  TempDir dir;
  write_file(dir / "file", "0123456789");
  const auto fd = open(dir / "file", kReadOnly);
  ASSERT_TRUE(fd.ok());
  char head[2];
  // The plain read moves the position from 0 to 2.
  ASSERT_EQ(*read_all(fd->get(), head), 2u);
  char tail[8];
  // The file has 10 bytes, so reading at offset 6 gives only 4 of the 8 asked for, and an offset
  // past the end gives 0 without an error.
  const auto at = read_all(fd->get(), tail, 6);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(std::string(tail, *at), "6789");
  const auto past = read_all(fd->get(), tail, 100);
  ASSERT_TRUE(past.ok());
  EXPECT_EQ(*past, 0u);
  char next[3];
  // Reading goes on at 2, so neither offset read moved the position.
  ASSERT_EQ(*read_all(fd->get(), next), 3u);
  EXPECT_EQ(std::string(next, 3), "234");
  ASSERT_TRUE(rewind(fd->get()).ok());
  ASSERT_EQ(*read_all(fd->get(), next), 3u);
  EXPECT_EQ(std::string(next, 3), "012");
}

TEST(Posix, TempFilesAreNewPrivateFilesUnderTheirPrefix) {
  TempDir dir;
  auto first = make_temp_file(dir.path(), ".store.");
  auto second = make_temp_file(dir.path(), ".store.");
  ASSERT_TRUE(first.ok() && second.ok());
  // The same prefix in the same folder still gives two distinct names.
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(first->path.parent_path(), dir.path());
  EXPECT_TRUE(first->path.filename().string().starts_with(".store."));
  // The prefix plus six characters: 7 + 6 = 13.
  EXPECT_EQ(first->path.filename().string().size(), std::string(".store.").size() + 6);
  const auto st = status_of(first->fd.get());
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->type, FileType::Regular);
  EXPECT_EQ(st->permissions, 0600u);
  EXPECT_EQ(st->owner, effective_user());
  // Close-on-exec, as every descriptor the door opens.
  EXPECT_NE(::fcntl(first->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE(write_all(first->fd.get(), "kept").ok());
  // Closing explicitly checks a result that a destructor's close would drop; the content is then
  // read back by path.
  ASSERT_TRUE(close(std::move(first->fd)).ok());
  EXPECT_EQ(tessary::testing::read_file(first->path), "kept");
}

TEST(Posix, FolderEntriesAndLinksReadAsTheFolderHoldsThem) {
  TempDir dir;
  write_file(dir / "a", "");
  write_file(dir / ".hidden", "");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  // The target names nothing that exists; read_link returns the stored text without resolving it.
  ASSERT_EQ(::symlink("socket:[12345]", (dir / "link").c_str()), 0);
  auto names = folder_entries(dir.path());
  ASSERT_TRUE(names.ok());
  // Sorted because entry order is whatever the file system gives; "." and ".." are not listed.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a", "link", "sub"}));
  const auto target = read_link(dir / "link");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(*target, "socket:[12345]");
}

// IPv4 text becomes the IPv4-mapped IPv6 form, with ten zero bytes, two 0xFF bytes, then the four
// octets. Host names, a port suffix and empty text give std::nullopt.
TEST(Posix, IpAddressBytesAreIpv6WithIpv4Mapped) {
  struct Case {
    const char* text;
    std::optional<std::array<std::uint8_t, 16>> bytes;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}},
      {"::1", std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::ffff:10.0.0.2", std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 2}},
      {"localhost", std::nullopt},
      {"127.0.0.1:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ip_address_bytes(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace tessary::posix
