#pragma once
// Routes the page's `platform:` operations as the dispatcher routes commands: finds the row,
// refuses it unless the row grants it to the calling page's window, decodes its arguments by key
// into the body's own struct and runs the body. Generic: what an operation needs is declared in
// its row, so nothing here knows any operation.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/app_config.hpp"
#include "src/base/json.hpp"
#include "src/channel/args.hpp"
#include "src/channel/dispatcher.hpp"
#include "src/channel/services.hpp"

namespace tessary {

// The event names the current page listens to, each with its number of registrations. Events
// nobody listens to are not sent to the page. A new document starts with none.
class PageEventRegistry {
 public:
  void listen(const std::string& name) { ++counts_[name]; }
  void unlisten(const std::string& name);
  bool wanted(const std::string& name) const { return counts_.contains(name); }
  void clear() { counts_.clear(); }

 private:
  std::map<std::string, unsigned, std::less<>> counts_;
};

// What an operation reaches. A null service answers with an error text naming it.
struct PageContext {
  const AppConfig& config;
  const Services& services;
  PageEventRegistry& events;
  std::string_view window;  // the label of the window whose page calls
};

// Whose pages may call an operation: those of one window. The router has already turned away
// every page that is not the app origin's own.
struct PageGrant {
  std::string_view window;
};

// A row's body with the decoded values made into the body's argument struct. Answers exactly once
// through the responder, possibly later (dialogs).
using PageRun = void (*)(const PageContext&, std::vector<ArgValue>, Responder);

struct PageOpSpec {
  std::string_view name;
  PageGrant grant;
  std::span<const ArgSpec> args;  // the body's argument struct's fields
  PageRun body = nullptr;
};

namespace detail {
template <class F>
struct PageBody;
// Answers at once.
template <class A>
struct PageBody<Outcome (*)(const PageContext&, const A&)> {
  using Args = A;
};
// Answers through the responder, possibly later.
template <class A>
struct PageBody<void (*)(const PageContext&, const A&, Responder)> {
  using Args = A;
};
}  // namespace detail

// The row of `Body`, `Outcome body(const PageContext&, const Args&)` or
// `void body(const PageContext&, const Args&, Responder)`: its arguments are those of Args.
template <auto Body>
constexpr PageOpSpec page_op(std::string_view name, PageGrant grant) {
  using A = typename detail::PageBody<decltype(Body)>::Args;
  return {name, grant, kArgSpecs<A>, [](const PageContext& c, std::vector<ArgValue> values, Responder responder) {
            if constexpr (std::is_same_v<decltype(Body), Outcome (*)(const PageContext&, const A&)>) {
              responder.respond(Body(c, args_from<A>(std::move(values))));
            } else {
              Body(c, args_from<A>(std::move(values)), std::move(responder));
            }
          }};
}

inline constexpr std::string_view kPageOpPrefix = "platform:";
inline bool is_page_op(std::string_view name) { return name.starts_with(kPageOpPrefix); }

// Answers the call exactly once through `responder`, possibly later (dialogs): a name that no row
// of `operations` grants to the context's window is "not allowed". Main thread only.
void handle_page_op(std::span<const PageOpSpec> operations, const PageContext& context, std::string_view name,
                    const json& args, Responder responder);

}  // namespace tessary
