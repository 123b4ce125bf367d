#include "src/app/page_router.hpp"

#include <openssl/rand.h>

#include <cstdlib>

#include "src/app/page_ops.hpp"
#include "src/channel/app.hpp"

namespace tessary {

namespace {

std::string random_nonce() {
  unsigned char bytes[24];
  // No randomness means no way to tell our script from others.
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace

PageRouter::PageRouter(App& app) : app_(app), nonce_(random_nonce()) {}

void PageRouter::route(std::string_view text, bool from_app_origin, Responder::Complete complete) {
  // The origin check keeps the channel shut for any page the view might show besides ours.
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool ours = from_app_origin && message.is_object() && message.contains("nonce") &&
                    message["nonce"].is_string() && message["nonce"].get_ref<const std::string&>() == nonce_;
  if (!ours || !message.contains("cmd") || !message["cmd"].is_string()) {
    complete(false, kChannelRefused);
    return;
  }
  std::string cmd = message["cmd"].get<std::string>();
  json args = message.contains("args") ? std::move(message["args"]) : json(nullptr);

  Responder responder(*app_.services().main_thread, std::move(complete));
  if (is_page_op(cmd)) {
    // The view shows the pages of the window `main`, the only one.
    const PageContext context{app_.config(), app_.services(), events_, app_.config().window.label};
    handle_page_op(page_operations(), context, cmd, args, std::move(responder));
    return;
  }
  InvokeCall call{cmd, std::move(args), std::move(responder)};
  if (!invoke_handler(app_, call)) call.responder.respond(err("unknown command `" + cmd + "`"));
}

}  // namespace tessary
