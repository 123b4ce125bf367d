#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "build_settings.hpp"
#include "desktop/linux/desktop.hpp"

namespace tessary::desktop {

namespace {

// Lookups ignore the schema name, so an entry made by another tool with the same service and
// user (secret-tool, a password manager) is the same entry.
const SecretSchema kSchema = {TESSARY_APP_ID ".Credential",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

struct Attributes {
  explicit Attributes(const platform::CredentialEntry& entry) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("user"), const_cast<char*>(entry.user.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;
};

// The service's or the bus's own description; libsecret never puts the secret into it.
std::string take_error(GError* error, const char* what) {
  std::string text = std::string("Secret Service: cannot ") + what + ": " + error->message;
  g_error_free(error);
  return text;
}

Err<platform::CredentialError> failure(platform::CredentialError::Kind kind, std::string text) {
  return Err{platform::CredentialError{kind, std::move(text)}};
}

constexpr const char* kLocked = "Secret Service: the keyring that holds the entry is locked";

// The entry's items. Items in a locked keyring are unlocked first: the service shows its unlock
// prompt, and the call waits for the user's answer. Items still locked afterwards were not
// unlocked.
GList* find_items(SecretService* service, const Attributes& attributes, SecretSearchFlags extra, GError** error) {
  return secret_service_search_sync(service, &kSchema, attributes.table,
                                    static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra),
                                    nullptr, error);
}

SecretItem* first_unlocked(GList* items) {
  for (GList* item = items; item != nullptr; item = item->next)
    if (!secret_item_get_locked(SECRET_ITEM(item->data))) return SECRET_ITEM(item->data);
  return nullptr;
}

// The secret of the first unlocked item, as text.
Result<std::string, platform::CredentialError> secret_of(GList* items) {
  using Kind = platform::CredentialError::Kind;
  if (items == nullptr) return failure(Kind::Missing, "no such entry");
  SecretItem* item = first_unlocked(items);
  if (item == nullptr) return failure(Kind::Locked, kLocked);
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) return failure(Kind::Failed, "Secret Service: the entry's secret could not be loaded");
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // Also refuses a NUL inside the secret.
  const bool text = g_utf8_validate_len(data, length, nullptr);
  std::string secret = text ? std::string(data, length) : std::string();
  secret_value_unref(value);
  if (!text) return failure(Kind::Failed, "the stored secret is not valid UTF-8 text");
  return secret;
}

class SecretServiceStore final : public platform::CredentialStore {
 public:
  Result<platform::CredentialEntry> entry(std::string_view service, std::string_view user) override {
    if (service.empty() || user.empty()) return err("a credential entry needs a service and a user name");
    // The names become C strings: a NUL would name another entry.
    if (service.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos)
      return err("a credential entry's names cannot contain a NUL character");
    return platform::CredentialEntry{std::string(service), std::string(user)};
  }

  Status<> write(const platform::CredentialEntry& entry, std::string_view secret) override {
    const Attributes attributes(entry);
    const std::string label = entry.user + "." + entry.service;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) return err(take_error(error, "store the entry"));
    // An item of another tool has another schema name, which the service's own replacing would
    // not match: items found are updated in place, so a reader sees the old or the new secret and
    // the entry stays one item.
    GList* items = find_items(service, attributes, SECRET_SEARCH_NONE, &error);
    // Stored byte for byte as text.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string failed;
    if (error != nullptr) {
      failed = take_error(error, "find the entry");
    } else if (items == nullptr) {
      if (!secret_service_store_sync(service, &kSchema, attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                     value, nullptr, &error))
        failed = error != nullptr ? take_error(error, "store the entry") : "Secret Service: the entry was not stored";
    } else if (secret_item_get_locked(SECRET_ITEM(items->data))) {
      failed = kLocked;
    } else {
      failed = replace(items, value, label);
    }
    secret_value_unref(value);
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    if (!failed.empty()) return err(failed);
    return ok_unit;
  }

  Result<std::string, platform::CredentialError> read(const platform::CredentialEntry& entry) override {
    const Attributes attributes(entry);
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr)
      return failure(platform::CredentialError::Kind::Failed, take_error(error, "read the entry"));
    GList* items = find_items(service, attributes, SECRET_SEARCH_LOAD_SECRETS, &error);
    g_object_unref(service);
    if (error != nullptr) return failure(platform::CredentialError::Kind::Failed, take_error(error, "read the entry"));
    auto secret = secret_of(items);
    g_list_free_full(items, g_object_unref);
    return secret;
  }

  Status<platform::CredentialError> remove(const platform::CredentialEntry& entry) override {
    using Kind = platform::CredentialError::Kind;
    const Attributes attributes(entry);
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) return failure(Kind::Failed, take_error(error, "remove the entry"));
    GList* items = find_items(service, attributes, SECRET_SEARCH_NONE, &error);
    g_object_unref(service);
    if (error != nullptr) return failure(Kind::Failed, take_error(error, "remove the entry"));
    Status<platform::CredentialError> removed = ok_unit;
    if (items == nullptr) removed = failure(Kind::Missing, "no such entry");
    // A locked keyring refuses to remove its items: none goes unless all can.
    for (GList* item = items; item != nullptr && removed; item = item->next)
      if (secret_item_get_locked(SECRET_ITEM(item->data))) removed = failure(Kind::Locked, kLocked);
    for (GList* item = items; item != nullptr && removed; item = item->next)
      if (!secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &error))
        removed = failure(Kind::Failed, take_error(error, "remove the entry"));
    g_list_free_full(items, g_object_unref);
    return removed;
  }

 private:
  // Items beside the first go, then the first takes the secret: a failure before the secret is
  // set leaves the old one readable, and once it is set the write has happened. The label is
  // only a name, so failing to change it fails nothing.
  static std::string replace(GList* items, SecretValue* value, const std::string& label) {
    GError* error = nullptr;
    auto* first = SECRET_ITEM(items->data);
    for (GList* other = items->next; other != nullptr; other = other->next)
      if (!secret_item_delete_sync(SECRET_ITEM(other->data), nullptr, &error))
        return take_error(error, "remove a duplicate of the entry");
    if (!secret_item_set_secret_sync(first, value, nullptr, &error)) return take_error(error, "store the entry");
    gchar* old_label = secret_item_get_label(first);
    const bool relabel = old_label == nullptr || label != old_label;
    g_free(old_label);
    if (relabel && !secret_item_set_label_sync(first, label.c_str(), nullptr, &error)) g_clear_error(&error);
    return {};
  }
};

}  // namespace

std::unique_ptr<platform::CredentialStore> make_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tessary::desktop
