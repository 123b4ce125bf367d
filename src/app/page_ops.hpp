#pragma once
// The page's `platform:` operations: the window, the application's identity, event
// registrations, deep links, dialogs, start at login and the key-value store files. A table like
// the command table: each row names the operation, the window whose pages it is granted to, its
// arguments (the body's argument struct) and its body; src/channel/page_dispatcher routes them.
#include <span>

#include "src/channel/page_dispatcher.hpp"

namespace tessary {

// Every operation the page may call, each with its grant.
std::span<const PageOpSpec> page_operations();

}  // namespace tessary
