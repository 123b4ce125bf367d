/*
 * Answers WebKit requests for the launcher's own URI scheme from the embedded asset table.
 * register_app_scheme installs serve with a pointer to the config and marks the scheme secure and
 * CORS-enabled. serve checks that the URI lies under kAppOrigin and asks serve_asset about the
 * rest. finish then turns the answer's status, body, type and policy into a WebKit response with
 * its headers.
 */
#include "desktop/linux/app_scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "src/app/assets.hpp"

namespace tessary::desktop {

namespace {

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
            std::string_view content_type, const std::string* policy) {
  // The body moves to the heap so the GBytes can point into it without a copy; the free function
  // deletes the string when the bytes are released.
  auto* data = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      data->data(), data->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, data);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (policy != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void not_found(WebKitURISchemeRequest* request) {
  finish(request, 404, "Not Found", {}, "text/plain; charset=utf-8", nullptr);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& config = *static_cast<const AppConfig*>(data);
  // Only the host `app` is ours: anything else under the scheme is another origin.
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view origin = kAppOrigin;
  if (!uri.starts_with(origin)) return not_found(request);
  const std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return not_found(request);

  AssetResponse answer = serve_asset(embedded_assets(), rest, [&config](std::span<const std::string_view> hashes) {
    return config.content_security_policy(hashes);
  });
  // Any status other than 200 and 404 gets the reason phrase of a 500, while the number sent stays
  // answer.status.
  const char* reason = answer.status == 200 ? "OK" : answer.status == 404 ? "Not Found" : "Internal Server Error";
  finish(request, static_cast<guint>(answer.status), reason, std::move(answer.body), answer.mime,
         answer.policy.empty() ? nullptr : &answer.policy);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AppConfig& config) {
  // The config goes in as user data with no destroy function, so it must outlive the context; the
  // const_cast only fits gpointer, and serve reads it as const.
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, const_cast<AppConfig*>(&config), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace tessary::desktop
