#include "vault/key_store.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "system/log.h"

namespace bm::vault {
namespace {

constexpr const char* kApplication = "dev.brindlemor.vault";
constexpr const char* kClient = "brindlemor-vault 1";

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "dev.brindlemor.vault-key",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The attributes an item is found by; `application` is written but not matched, so an
// item written by another client of the same service still counts.
GHashTable* lookup_attributes(const std::string& account) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(table, const_cast<char*>("service"), g_strdup(std::string(kKeyService).c_str()));
  g_hash_table_insert(table, const_cast<char*>("username"), g_strdup(account.c_str()));
  g_hash_table_insert(table, const_cast<char*>("target"), g_strdup("default"));
  return table;
}

KeyStoreError error_of(GError* error) {
  KeyStoreError out;
  out.text = error && error->message ? error->message : "unknown error";
  // A missing bus or service, or a connection that broke, is the store out of reach.
  if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR))
    out.kind = KeyStoreError::Kind::unreachable;
  if (error) g_error_free(error);
  return out;
}

// Whether an item of the account exists in a locked collection; asked without unlocking.
bool item_is_locked(std::string_view account) {
  GError* error = nullptr;
  GHashTable* attributes = lookup_attributes(std::string(account));
  GList* items = secret_service_search_sync(nullptr, key_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) g_error_free(error);
  bool locked = false;
  for (GList* at = items; at; at = at->next)
    if (secret_item_get_locked(SECRET_ITEM(at->data))) locked = true;
  g_list_free_full(items, g_object_unref);
  return locked;
}

}  // namespace

std::expected<std::optional<std::string>, KeyStoreError> key_store_get(std::string_view account) {
  GError* error = nullptr;
  GHashTable* attributes = lookup_attributes(std::string(account));
  SecretValue* value = secret_password_lookupv_binary_sync(key_schema(), attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    if (value) secret_value_unref(value);
    return std::unexpected(error_of(error));
  }
  if (!value) {
    // libsecret answers a locked item as no match; its secret is there, only closed.
    if (item_is_locked(account)) return std::unexpected(KeyStoreError{KeyStoreError::Kind::other, "the keyring is locked"});
    return std::optional<std::string>();
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, KeyStoreError> key_store_set(std::string_view account, std::string_view secret) {
  std::string account_text(account);
  GHashTable* attributes = lookup_attributes(account_text);
  g_hash_table_insert(attributes, const_cast<char*>("application"), g_strdup(kApplication));
  std::string label = fmt::format("{}@{}:default ({})", account_text, kKeyService, kClient);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  gboolean stored = secret_password_storev_binary_sync(key_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (!stored || error) return std::unexpected(error_of(error));
  return {};
}

std::expected<void, KeyStoreError> key_store_clear(std::string_view account) {
  GError* error = nullptr;
  GHashTable* attributes = lookup_attributes(std::string(account));
  secret_password_clearv_sync(key_schema(), attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) return std::unexpected(error_of(error));
  return {};
}

bool default_keyring_locked() {
  auto unknown = [](GError* error) {
    system::log_line("vault", fmt::format("key store lock state unknown: {}",
                                          error && error->message ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return false;
  };
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return unknown(error);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) return unknown(error);
  auto call = [&](const char* path, const char* interface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  };
  bool locked = false;
  GVariant* session = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")));
  if (!session) {
    g_object_unref(bus);
    return unknown(error);
  }
  g_variant_unref(session);
  GVariant* alias = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                         g_variant_new("(s)", "default"));
  if (!alias) {
    g_object_unref(bus);
    return unknown(error);
  }
  const gchar* collection = nullptr;
  g_variant_get(alias, "(&o)", &collection);
  std::string collection_path = collection ? collection : "/";
  g_variant_unref(alias);
  if (collection_path == "/") {
    g_object_unref(bus);
    system::log_line("vault", "key store lock state unknown: no default collection");
    return false;
  }
  GVariant* property = call(collection_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  if (!property) {
    g_object_unref(bus);
    return unknown(error);
  }
  GVariant* inner = nullptr;
  g_variant_get(property, "(v)", &inner);
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) locked = g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(property);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return locked;
}

}  // namespace bm::vault
