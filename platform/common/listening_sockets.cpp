#include "platform/listening_sockets.hpp"

#include <charconv>
#include <cstring>
#include <map>
#include <string>

#include "platform/regular_file.hpp"
#include "src/base/posix/files.hpp"

namespace tessary::platform {

namespace {

constexpr unsigned kEstablished = 0x01;
constexpr unsigned kSynReceived = 0x03;
constexpr unsigned kListenState = 0x0A;
// A busy machine's table is a few megabytes; far more is no table of the kernel's.
constexpr std::size_t kMaxTable = 256 * 1024 * 1024;

template <class T>
bool hex(std::string_view text, T& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc{} && end == text.data() + text.size();
}

template <class T>
bool decimal(std::string_view text, T& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

// The kernel prints each 32-bit word of an address as the number it holds in memory, so the
// word's bytes in this machine's order are the address's bytes in network order.
bool read_address(std::string_view text, bool ipv6, std::array<std::uint8_t, 16>& address) {
  const std::size_t words = ipv6 ? 4 : 1;
  if (text.size() != words * 8) return false;
  address = {};
  std::uint8_t* out = ipv6 ? address.data() : address.data() + 12;
  if (!ipv6) address[10] = address[11] = 0xFF;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t word = 0;
    if (!hex(text.substr(w * 8, 8), word)) return false;
    std::memcpy(out + w * 4, &word, 4);
  }
  return true;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// Adds the inodes of the sockets among a process's descriptors; the error when its descriptor
// folder cannot be read.
posix::Status add_socket_inodes(posix::ProcessId pid, std::set<std::uint64_t>& inodes) {
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  auto names = posix::folder_entries(folder);
  if (!names) return Err{names.error()};
  for (const auto& name : *names) {
    // A descriptor closed while we look is simply not there any more.
    const auto link = posix::read_link(folder / name);
    if (!link) continue;
    constexpr std::string_view kPrefix = "socket:[";
    const std::string_view target = *link;
    if (!target.starts_with(kPrefix) || !target.ends_with(']')) continue;
    std::uint64_t inode = 0;
    if (decimal(target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1), inode)) inodes.insert(inode);
  }
  return ok_unit;
}

// Every process below `root` in the process tree, from each process's parent in /proc/<pid>/stat.
std::vector<posix::ProcessId> descendants_of(posix::ProcessId root) {
  std::multimap<posix::ProcessId, posix::ProcessId> children;
  if (auto names = posix::folder_entries("/proc")) {
    for (const auto& name : *names) {
      posix::ProcessId pid = 0;
      if (!decimal(std::string_view(name), pid)) continue;
      auto stat = read_regular_file("/proc/" + name + "/stat", 4096);
      if (!stat) continue;
      // pid (name) state ppid ...: the name may hold blanks and parentheses of its own.
      const std::size_t name_end = stat->rfind(')');
      if (name_end == std::string::npos) continue;
      const auto fields = fields_of(std::string_view(*stat).substr(name_end + 1));
      posix::ProcessId parent = 0;
      if (fields.size() >= 2 && decimal(fields[1], parent)) children.emplace(parent, pid);
    }
  }
  std::vector<posix::ProcessId> found;
  std::vector<posix::ProcessId> pending{root};
  while (!pending.empty()) {
    const posix::ProcessId parent = pending.back();
    pending.pop_back();
    for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

}  // namespace

namespace {

bool read_end(std::string_view text, bool ipv6, SocketEnd& end) {
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && read_address(text.substr(0, colon), ipv6, end.address) &&
         text.size() - colon - 1 == 4 && hex(text.substr(colon + 1), end.port);
}

}  // namespace

std::vector<SocketRow> parse_socket_rows(std::string_view table, bool ipv6) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
  std::vector<SocketRow> rows;
  while (!table.empty()) {
    const std::size_t lf = table.find('\n');
    const std::string_view line = table.substr(0, lf);
    table = lf == std::string_view::npos ? std::string_view{} : table.substr(lf + 1);
    const auto fields = fields_of(line);
    if (fields.size() < 10 || !fields[0].ends_with(':')) continue;
    SocketRow row;
    if (!read_end(fields[1], ipv6, row.local) || !read_end(fields[2], ipv6, row.remote) || !hex(fields[3], row.state) ||
        !decimal(fields[7], row.uid) || !decimal(fields[9], row.inode))
      continue;
    rows.push_back(row);
  }
  return rows;
}

std::vector<ListeningSocket> parse_listening_sockets(std::string_view table, bool ipv6) {
  std::vector<ListeningSocket> sockets;
  for (const auto& row : parse_socket_rows(table, ipv6))
    if (row.state == kListenState) sockets.push_back({row.local.address, row.local.port, row.uid, row.inode});
  return sockets;
}

std::optional<std::array<std::uint8_t, 16>> parse_ip_address(std::string_view text) {
  return posix::ip_address_bytes(text);
}

bool reaches_loopback(const std::array<std::uint8_t, 16>& address) {
  static constexpr std::array<std::uint8_t, 10> kZeros{};
  if (std::memcmp(address.data(), kZeros.data(), kZeros.size()) != 0) return false;
  if (address[10] == 0xFF && address[11] == 0xFF) {
    // IPv4: 127.0.0.0/8 or 0.0.0.0.
    return address[12] == 127 || (address[12] == 0 && address[13] == 0 && address[14] == 0 && address[15] == 0);
  }
  if (address[10] != 0 || address[11] != 0 || address[12] != 0 || address[13] != 0 || address[14] != 0) return false;
  return address[15] == 0 || address[15] == 1;  // :: or ::1
}

namespace {

// The texts of both tables of this process's network namespace, IPv4's first. A system without
// IPv6 has no tcp6 table, which reads as empty.
Result<std::array<std::string, 2>> socket_tables() {
  std::array<std::string, 2> tables;
  for (const bool ipv6 : {false, true}) {
    const char* path = ipv6 ? "/proc/self/net/tcp6" : "/proc/self/net/tcp";
    auto table = read_regular_file(path, kMaxTable);
    if (!table) {
      const ReadFileError& failure = table.error();
      if (ipv6 && failure.kind == ReadFileError::Kind::Missing) continue;
      if (failure.kind == ReadFileError::Kind::TooLarge) return err(std::string(path) + " is too large");
      if (failure.kind == ReadFileError::Kind::NotRegular) return err(std::string(path) + " is not a regular file");
      return err(std::string(path) + ": " + posix::error_text(failure.error));
    }
    tables[ipv6 ? 1 : 0] = std::move(table).value();
  }
  return tables;
}

}  // namespace

Result<std::vector<ListeningSocket>> loopback_listeners(std::uint16_t port) {
  auto tables = socket_tables();
  if (!tables) return err(std::move(tables).error());
  std::vector<ListeningSocket> found;
  for (const bool ipv6 : {false, true})
    for (const auto& socket : parse_listening_sockets((*tables)[ipv6 ? 1 : 0], ipv6))
      if (socket.port == port && reaches_loopback(socket.address)) found.push_back(socket);
  return found;
}

Result<std::optional<std::uint32_t>> connection_peer_owner(const SocketEnd& local, const SocketEnd& remote) {
  auto tables = socket_tables();
  if (!tables) return err(std::move(tables).error());
  // Rows of sockets a program has closed (time-wait and the like) are listed as root's: they are
  // no owner's word, and nothing reads what reaches them.
  for (const bool ipv6 : {false, true})
    for (const auto& row : parse_socket_rows((*tables)[ipv6 ? 1 : 0], ipv6))
      if (row.local == remote && row.remote == local && (row.state == kEstablished || row.state == kSynReceived))
        return std::optional<std::uint32_t>(row.uid);
  return std::optional<std::uint32_t>();
}

Result<std::set<std::uint64_t>> socket_inodes(posix::ProcessId pid) {
  std::set<std::uint64_t> inodes;
  if (auto added = add_socket_inodes(pid, inodes); !added)
    return err("/proc/" + std::to_string(pid) + "/fd: " + posix::error_text(added.error()));
  // Descendants that end meanwhile simply add nothing.
  for (const posix::ProcessId descendant : descendants_of(pid)) (void)add_socket_inodes(descendant, inodes);
  return inodes;
}

}  // namespace tessary::platform
