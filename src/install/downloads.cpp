#include "src/install/downloads.hpp"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "build_settings.hpp"
#include "src/base/env.hpp"
#include "src/base/posix/files.hpp"
#include "src/base/posix/system.hpp"
#include "src/install/products.hpp"
#include "src/net/http_client.hpp"
#include "src/net/url.hpp"

namespace tessary {

namespace {

constexpr std::string_view kFallbackName = "tessary-download";
// The application identifier names the launcher's own folder in the user's cache.
constexpr const char* kDownloadsParent = TESSARY_APP_ID;

// The characters of Unicode's White_Space property, UTF-8 encoded.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// UTF-8 is self-synchronising: a whole encoded character found at an end is that character.
std::string_view trim_white_space(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (const auto ws : kWhiteSpace) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        trimmed = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        trimmed = true;
      }
    }
  }
  return text;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Characters that would not show as themselves where the name is shown (dialogs, listings,
// terminals) become '_', one for each: control characters (Cc: C0, DEL, C1), which move the
// cursor, hide text or end a line; format characters (Cf: bidirectional overrides and isolates,
// zero-width characters), which show the name otherwise than it is ("invoice" U+202E "fdp.sh"
// reads "invoicehs.pdf"); and each ill-formed UTF-8 sequence, which no dialog can show.
std::string with_visible_characters(std::string_view name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  std::string out;
  out.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const size_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, name.size(), c);
    const bool hidden = c < 0 || u_charType(c) == U_CONTROL_CHAR || u_charType(c) == U_FORMAT_CHAR;
    if (hidden)
      out += '_';
    else
      out.append(name, start, at - start);
  }
  return out;
}

// A name never starts with a dot: the file would be hidden, and in the home folder the name of a
// start-up file (".bash_profile", ".profile") would be one Return away from being replaced.
std::string without_leading_dots(std::string name) {
  for (char& c : name) {
    if (c != '.') break;
    c = '_';
  }
  return name;
}

// A longer name cannot be created (NAME_MAX). The stem is cut, never inside a UTF-8 character, and
// a short extension is kept so the file still opens with the right program.
std::string fit_name_length(std::string name) {
  constexpr size_t kMaxName = 255;
  constexpr size_t kMaxExtension = 16;
  if (name.size() <= kMaxName) return name;
  const auto dot = name.find_last_of('.');
  std::string extension;
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtension) extension = name.substr(dot);
  size_t end = kMaxName - extension.size();
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end) + extension;
}

// ${XDG_CACHE_HOME:-$HOME/.cache}, by the XDG rules: a relative value counts as unset.
std::optional<std::filesystem::path> cache_home() {
  if (auto xdg = read_env_var("XDG_CACHE_HOME"); xdg && xdg->starts_with('/')) return std::filesystem::path(*xdg);
  if (auto home = read_env_var("HOME"); home && home->starts_with('/')) return std::filesystem::path(*home) / ".cache";
  if (auto home = posix::home_in_user_database(); home && home->is_absolute()) return *home / ".cache";
  return std::nullopt;
}

// Makes each missing folder of `path` with mode 0700; folders already there are left as they are.
posix::Status make_private_parents(const std::filesystem::path& path) {
  std::filesystem::path made;
  for (const auto& part : path) {
    made /= part;
    if (auto dir = posix::make_dir(made, 0700); !dir && dir.error() != EEXIST) return dir;
  }
  return ok_unit;
}

// Errors, never texts: a text would quietly convert into a successful JSON answer.
Err<std::string> network_error(std::string_view sentence) {
  return err(install_failure(InstallFailure::Network, sentence));
}

Err<std::string> write_error(int error) {
  if (error == ENOSPC || error == EDQUOT)
    return err(install_failure(InstallFailure::DiskFull, "not enough free disk space to finish the download"));
  return network_error(std::string("could not write the download to disk: ") + std::strerror(error));
}

// One download's file in the download folder: made only once the answer is known to be a
// success, written chunk by chunk and hashed as written, removed on every failure.
class DownloadFile {
 public:
  // The error is the cause alone.
  static Result<DownloadFile> create(std::string name, DownloadDigests& digests) {
    auto dir = download_dir();
    if (!dir.ok()) return err(std::move(dir.error()));
    auto writing = digests.begin((dir->path / name).string());
    // O_NOFOLLOW: even inside our own folder a link is never written through.
    auto fd = posix::open_at(dir->fd.get(), name,
                             posix::kWriteOnly | posix::kCreate | posix::kTruncate | posix::kNoFollow, 0600);
    if (!fd) return err(std::strerror(fd.error()));
    return DownloadFile(std::move(*dir), std::move(name), std::move(*fd), std::move(writing));
  }

  // The whole piece, or the errno that stopped it. Written 256 KiB at a time: on ext4, 1 GiB
  // written 1 MiB a time has cost the kernel up to ten times the CPU of 256 KiB writes (1.3-1.5 s
  // against 0.13-0.19 s), most of a download's CPU; smaller writes gain nothing more.
  int write(std::string_view piece) {
    constexpr size_t kWriteSize = 256 * 1024;
    for (size_t at = 0; at < piece.size(); at += kWriteSize)
      if (auto written = posix::write_all(fd_.get(), piece.substr(at, kWriteSize)); !written) return written.error();
    return 0;
  }

  // Every written piece, in order.
  void hash(std::string_view piece) { hash_->update(piece); }

  // Some file systems report a failed write only at close, so a failed close fails the download.
  // The file's identity is taken after a first close has let such a file system write, and
  // recorded with the digest of the bytes written when nothing else can have changed them.
  int close() {
    auto copy = posix::duplicate(fd_.get());
    const bool flushed = copy.ok();
    if (flushed)
      if (auto closed = posix::close(std::move(*copy)); !closed) return closed.error();
    const auto identity = flushed ? settled_identity(fd_.get()) : std::nullopt;
    if (auto closed = posix::close(std::move(fd_)); !closed) return closed.error();
    auto digest = hash_->finish();
    if (identity && digest && identity->size == digest->size)
      writing_->written = DownloadDigests::Record{*identity, std::move(digest->sha256)};
    writing_.reset();
    return 0;
  }

  void remove() {
    fd_.reset();
    (void)posix::remove_at(dir_.fd.get(), name_);  // a failure to delete changes nothing for the caller
    writing_.reset();
  }

  std::string path() const { return (dir_.path / name_).string(); }

 private:
  DownloadFile(DownloadDir dir, std::string name, UniqueFd fd, std::unique_ptr<DownloadDigests::Writing> writing)
      : dir_(std::move(dir)), name_(std::move(name)), fd_(std::move(fd)), writing_(std::move(writing)) {}

  DownloadDir dir_;
  std::string name_;
  UniqueFd fd_;
  std::unique_ptr<Sha256> hash_ = std::make_unique<Sha256>();
  std::unique_ptr<DownloadDigests::Writing> writing_;  // ends with the file's last use
};

// The pieces a stage lets wait before the one ahead of it must wait: a few more than a moment's
// hold-up of the disk or the digest needs, so the receiver seldom stops for either.
constexpr size_t kPiecesWaiting = 4;

// The buffers of pieces done with, for the next ones: a fresh buffer per piece would cost the
// receiving thread new pages to fault in each time.
class PieceBuffers {
 public:
  std::string take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    std::string buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  void give(std::string&& buffer) {
    std::lock_guard lock(mutex_);
    if (free_.size() < kKept) free_.push_back(std::move(buffer));
  }

 private:
  // Every piece that can be on its way at once: waiting and being worked on at both stages.
  static constexpr size_t kKept = 2 * (kPiecesWaiting + 1);
  std::mutex mutex_;
  std::vector<std::string> free_;
};

// One stage of a download's pieces on a thread of its own, taking them in their order: writing
// them to the file, then hashing and reporting them, each on its own thread, so neither the disk
// nor the digest nor the progress event keeps the receiving thread from the socket and the
// download takes the network's pace, as curl -o does. A few pieces may wait while a stage is
// slower for a moment; beyond that the stage before it waits, so memory stays bounded.
class PieceWriter {
 public:
  // Takes one piece (and may move it on): 0, or the errno that stopped it.
  using Write = std::function<int(std::string&)>;

  explicit PieceWriter(Write write) : write_(std::move(write)), thread_([this] { run(); }) {}
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() { end(false); }

  // Queues `piece`; 0, or the errno of an earlier piece whose write failed.
  int push(std::string&& piece) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return waiting_.size() < kPiecesWaiting || failed_ != 0; });
      if (failed_ != 0) return failed_;
      waiting_.push_back(std::move(piece));
    }
    work_.notify_one();
    return 0;
  }

  // Stops the thread, after writing what waits when `write_rest` (else it is dropped); 0, or the
  // errno of the write that failed. Later calls answer the same.
  int end(bool write_rest) {
    {
      std::lock_guard lock(mutex_);
      if (!write_rest) waiting_.clear();
      ending_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
    return failed_;
  }

 private:
  void run() {
    for (;;) {
      std::string piece;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !waiting_.empty() || ending_; });
        if (waiting_.empty()) return;
        piece = std::move(waiting_.front());
        waiting_.pop_front();
        if (failed_ != 0) continue;
      }
      room_.notify_one();
      const int e = write_(piece);
      if (e != 0) {
        std::lock_guard lock(mutex_);
        failed_ = e;
        waiting_.clear();
        room_.notify_one();
      }
    }
  }

  Write write_;
  std::mutex mutex_;
  std::condition_variable work_;  // a piece waits, or the end came
  std::condition_variable room_;  // a piece was taken, or a write failed
  std::deque<std::string> waiting_;
  bool ending_ = false;
  int failed_ = 0;
  std::thread thread_;  // last: starts once the rest is made
};

Err<std::string> refused_scheme() { return network_error("refusing a non-HTTPS download URL"); }

Err<std::string> refused_host() {
  return network_error("refusing a download URL whose host is not a " TESSARY_PRODUCT_DOMAIN " host");
}

// A redirect leads where the first address may lead, and is refused with the same text.
Status<> check_redirect(const Url& next) {
  if (next.scheme() != "https") return refused_scheme();
  if (!is_product_host(next)) return refused_host();
  return ok_unit;
}

Err<std::string> larger_than_asked(std::uint64_t expected_size) {
  return err(install_failure(InstallFailure::ChecksumMismatch, "the download is larger than the " +
                                                                   std::to_string(expected_size) +
                                                                   " bytes announced for it and was not installed"));
}

// Blocking: runs on the blocking pool. The receiving thread only checks each piece's size and
// queues it; one stage writes it, the next hashes and reports it.
Outcome fetch_to_file(App& app, HttpClient& client, const std::string& url, std::uint64_t expected_size,
                      const std::string& name) {
  std::optional<DownloadFile> file;
  // Declared after the file, which outlives them; the writer hands pieces to the hasher, which
  // outlives it.
  PieceBuffers buffers;
  std::optional<PieceWriter> hasher;
  std::optional<PieceWriter> writer;
  std::optional<std::string> create_error;
  int write_failure = 0;
  // The size asked for is the most a download may hold: a longer answer is not the file the
  // manifest names, and an endless one would fill the disk.
  bool too_large = false;
  std::uint64_t received = 0;
  std::uint64_t written = 0;  // the writer's own

  HttpSink sink;
  sink.on_head = [&](const HttpResponseHead& head) {
    // A refused answer stops here: nothing is created for it.
    if (head.status < 200 || head.status > 299) return false;
    if (head.content_length && *head.content_length > expected_size) {
      too_large = true;
      return false;
    }
    auto created = DownloadFile::create(name, app.state<DownloadDigests>());
    if (!created.ok()) {
      create_error = std::move(created.error());
      return false;
    }
    file.emplace(std::move(*created));
    hasher.emplace([&app, &file, &buffers, &written, expected_size](std::string& piece) {
      file->hash(piece);
      written += piece.size();
      // Sorted keys give the payload's order: downloaded, total. No announced length exceeds the
      // size asked for, so that size is the total. An event that cannot be sent does not stop
      // the download.
      (void)app.emit_event(kInstallProgressEvent, json{{"downloaded", written}, {"total", expected_size}});
      buffers.give(std::move(piece));
      return 0;
    });
    writer.emplace([&file, &hasher](std::string& piece) {
      if (const int e = file->write(piece); e != 0) return e;
      return hasher->push(std::move(piece));
    });
    return true;
  };
  sink.on_chunk = [&](std::string& chunk) -> Status<> {
    if (chunk.size() > expected_size - received) {
      too_large = true;
      return err(std::string("the body is larger than the size asked for"));
    }
    received += chunk.size();
    // The chunk's own buffer becomes the piece, and a spent one goes back to be filled next.
    std::string piece = buffers.take();
    piece.swap(chunk);
    if (const int e = writer->push(std::move(piece)); e != 0) {
      write_failure = e;
      return err(std::strerror(e));
    }
    return ok_unit;
  };

  // Every piece through both stages, or (`write_rest` false) none more; the first write error.
  const auto end_pieces = [&](bool write_rest) {
    const int e = writer->end(write_rest);
    hasher->end(write_rest && e == 0);
    return e;
  };

  HttpRequest request;
  request.url = url;
  auto answer = client.send(request, sink);
  if (!answer.ok()) {
    if (answer.error().kind == HttpErrorKind::RedirectRule) return err(std::move(answer.error().text));
    if (!file) return network_error("could not reach the download server: " + answer.error().text);
    // What arrived before a break is written and reported, as it would have been a moment
    // earlier; after a refusal or a failed write nothing more is.
    if (const int e = end_pieces(!too_large && write_failure == 0); e != 0) write_failure = e;
    file->remove();
    if (too_large) return larger_than_asked(expected_size);
    if (write_failure != 0) return write_error(write_failure);
    return network_error("the download was interrupted: " + answer.error().text);
  }
  const int status = answer->status;
  if (status < 200 || status > 299)
    return network_error("the download server returned " + std::to_string(status) + " " +
                         std::string(reason_phrase(status)));
  if (too_large) return larger_than_asked(expected_size);  // by its announced length: no file was made
  if (create_error)
    return err(install_failure(InstallFailure::Permission, "could not create a temporary file: " + *create_error));
  int e = end_pieces(true);
  if (e == 0) e = file->close();
  if (e != 0) {
    file->remove();
    return write_error(e);
  }
  return json(file->path());
}

}  // namespace

std::unique_ptr<DownloadDigests::Writing> DownloadDigests::begin(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[path];
    entry.record.reset();
    if (entry.writers++ > 0) entry.shared = true;
  }
  return std::make_unique<Writing>(*this, path);
}

void DownloadDigests::end(const std::string& path, std::optional<Record> written) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end()) std::abort();  // every turn was begun here
  Entry& entry = it->second;
  --entry.writers;
  if (written && !entry.shared) {
    entry.record = std::move(written);
    entry.made = ++made_;
  }
  if (entry.writers == 0) entry.shared = false;
  if (entry.writers == 0 && !entry.record) {
    entries_.erase(it);
    return;
  }
  // Bounded: the oldest record beyond the limit goes (never an entry that is being written).
  size_t records = 0;
  auto oldest = entries_.end();
  for (auto at = entries_.begin(); at != entries_.end(); ++at) {
    if (!at->second.record || at->second.writers > 0) continue;
    ++records;
    if (oldest == entries_.end() || at->second.made < oldest->second.made) oldest = at;
  }
  if (records > kMaxRecords) entries_.erase(oldest);
}

std::optional<std::string> DownloadDigests::digest_of(const std::string& path, const FileIdentity& now) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end() || it->second.writers > 0 || !it->second.record) return std::nullopt;
  if (it->second.record->identity != now) return std::nullopt;
  return it->second.record->sha256;
}

void DownloadDigests::forget(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end()) return;
  if (it->second.writers > 0)
    it->second.record.reset();
  else
    entries_.erase(it);
}

std::string_view install_failure_code(InstallFailure kind) {
  switch (kind) {
    case InstallFailure::Network: return "network";
    case InstallFailure::Permission: return "permission";
    case InstallFailure::DiskFull: return "disk-full";
    case InstallFailure::ChecksumMismatch: return "checksum-mismatch";
    case InstallFailure::AvQuarantine: return "av-quarantine";
  }
  std::abort();
}

std::string install_failure(InstallFailure kind, std::string_view sentence) {
  std::string text(install_failure_code(kind));
  text.append(": ").append(sentence);
  return text;
}

Result<DownloadDir> download_dir() {
  // On the user's own disk: a shared /tmp is often small (tmpfs) or mounted noexec, and installers
  // are started from here.
  const auto cache = cache_home();
  if (!cache) return err(std::string("no home folder to keep downloads in"));
  const auto base = *cache / kDownloadsParent;
  const std::string name = "downloads";
  auto path = base / name;
  if (auto parents = make_private_parents(base); !parents) return err(std::string(std::strerror(parents.error())));

  auto base_fd = posix::open(base, posix::kReadOnly | posix::kDirectory);
  if (!base_fd) return err(std::strerror(base_fd.error()));
  if (auto made = posix::make_dir_at(base_fd->get(), name, 0700); !made && made.error() != EEXIST)
    return err(std::strerror(made.error()));

  // O_NOFOLLOW refuses a link in the last place; O_DIRECTORY refuses anything but a folder.
  auto fd = posix::open_at(base_fd->get(), name, posix::kReadOnly | posix::kDirectory | posix::kNoFollow);
  if (!fd) {
    if (fd.error() == ELOOP || fd.error() == ENOTDIR) return err(path.string() + " is not a real folder");
    return err(std::strerror(fd.error()));
  }
  const auto st = posix::status_of(fd->get());
  if (!st) return err(std::strerror(st.error()));
  if (st->owner != posix::effective_user()) return err(path.string() + " belongs to another user");
  if ((st->permissions & 077) != 0) return err(path.string() + " is open to other users");
  return DownloadDir{std::move(*fd), std::move(path)};
}

std::string download_file_name(std::string_view filename) {
  if (filename.find('\0') != std::string_view::npos) return std::string(kFallbackName);
  const auto cut = filename.find_last_of("/\\");
  auto piece = trim_white_space(cut == std::string_view::npos ? filename : filename.substr(cut + 1));
  const bool drive = piece.size() >= 2 && is_ascii_letter(piece[0]) && piece[1] == ':';
  if (piece.empty() || piece == "." || piece == ".." || drive) return std::string(kFallbackName);
  return fit_name_length(without_leading_dots(with_visible_characters(piece)));
}

Task<Outcome> download_artifact(App& app, DownloadArtifactArgs args) {
  // Both address rules come before anything touches the network or the disk.
  if (!args.url.starts_with("https://")) co_return refused_scheme();
  auto url = parse_url(args.url);
  if (!url.ok() || !is_product_host(*url)) co_return refused_host();

  auto client = build_http_client(args.proxy, {.redirect_rule = check_redirect});
  if (!client.ok()) co_return network_error(client.error());

  // What was checked is what is fetched: the parser's serialization, not the caller's text. The
  // lambda is a named local: GCC 12 destroys a capturing temporary inside co_await twice.
  auto fetch = [app = &app, client = std::move(*client), href = url->href(), expected_size = args.expected_size,
                name = download_file_name(args.filename)]() mutable {
    return fetch_to_file(*app, client, href, expected_size, name);
  };
  co_return co_await run_blocking(std::move(fetch));
}

}  // namespace tessary
