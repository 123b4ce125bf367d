// Runs one token store operation on the desktop's credential store in a process of its own, so a
// test can give it a session bus that libsecret has never connected to. Usage:
//   credential_probe store ACCESS_TOKEN | load | delete
// Prints "ok" or the error's kind and text.
#include <cstdio>
#include <string>

#include "desktop/linux/desktop.hpp"
#include "src/account/token_store.hpp"

namespace {

const char* kind_name(tessary::TokenStoreError::Kind kind) {
  switch (kind) {
    case tessary::TokenStoreError::Kind::NotFound: return "NotFound";
    case tessary::TokenStoreError::Kind::Store: return "Store";
    case tessary::TokenStoreError::Kind::Parse: return "Parse";
    case tessary::TokenStoreError::Kind::Locked: return "Locked";
  }
  return "?";
}

int report(const tessary::TokenStoreError& error) {
  std::printf("%s %s\n", kind_name(error.kind), error.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto store = tessary::desktop::make_credential_store();
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "store" && argc == 3) {
    tessary::OAuthTokens tokens;
    tokens.access_token = tokens.refresh_token = argv[2];
    tokens.expires_at = 1;
    if (auto done = tessary::store_tokens(store.get(), tokens); !done) return report(done.error());
  } else if (op == "load" && argc == 2) {
    if (auto done = tessary::load_tokens(store.get()); !done) return report(done.error());
  } else if (op == "delete" && argc == 2) {
    if (auto done = tessary::delete_tokens(store.get()); !done) return report(done.error());
  } else {
    std::fprintf(stderr, "usage: credential_probe store ACCESS_TOKEN | load | delete\n");
    return 2;
  }
  std::printf("ok\n");
  return 0;
}
