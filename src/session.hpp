/*
 * Keeps the cloud sign-in status as one of four states, and the signed-in session as an optional
 * value. AuthState starts Disconnected and SessionState starts empty.
 */
#pragma once
// The sign-in status and the signed-in session held in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "src/app.hpp"

namespace tessary {

struct Disconnected {};
struct Connecting {};
struct Connected {
  std::string email;
  std::string provider;
  std::int64_t expires_at = 0;
};
struct AuthError {
  std::string message;
};
using CloudAuthStatus = std::variant<Disconnected, Connecting, Connected, AuthError>;

struct SessionUser {
  std::string id;
  std::string email;
  bool email_verified = true;
  std::string created_at;
};

struct Session {
  std::string access_token;
  std::int64_t expires_at = 0;
  SessionUser user;
};

struct AuthState : Managed<CloudAuthStatus> {
  AuthState() : Managed(Disconnected{}) {}
};

struct SessionState : Managed<std::optional<Session>> {
  SessionState() : Managed(std::nullopt) {}
  // Both set and clear go through replace, which is the only way shown to change the session.
  void set(Session session) { replace(std::move(session)); }
  void clear() { replace(std::nullopt); }
};

}  // namespace tessary
