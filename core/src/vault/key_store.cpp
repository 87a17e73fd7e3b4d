/*
 * Talks to the Secret Service in two ways. Reading, writing and clearing the key item go through
 * libsecret, with one shared set of lookup attributes so that the three calls address the same
 * item. The lock state and the unlocking of the default keyring go over a private D-Bus connection
 * held by SecretBus, which finds the default collection and then queries or unlocks it. An unlock
 * may answer with a prompt; its signal is then awaited on a main context made for that one call,
 * so the order of context, connection and subscription matters.
 */
#include "vault/key_store.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <optional>

#include "system/log.h"

namespace bm::vault {
namespace {

constexpr const char* kApplication = "dev.brindlemor.vault";
constexpr const char* kClient = "brindlemor-vault 1";

// The schema is static because callers get a pointer to it. With DONT_MATCH_NAME a search compares
// the attributes and not the schema name, so items stored under another schema name are found too.
// The entry with the null name ends the attribute list.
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
  // The table frees its values but not its keys: keys have to be string literals and values heap
  // copies from g_strdup. The caller owns the table and must unref it.
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  // The string_view carries no promise of a closing zero byte, so it goes through a std::string;
  // g_strdup copies it before that temporary ends.
  g_hash_table_insert(table, const_cast<char*>("service"), g_strdup(std::string(kKeyService).c_str()));
  g_hash_table_insert(table, const_cast<char*>("username"), g_strdup(account.c_str()));
  g_hash_table_insert(table, const_cast<char*>("target"), g_strdup("default"));
  return table;
}

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. Null is
// accepted and gives "unknown error" with the kind other. The message is copied before the free.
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
  // SECRET_SEARCH_ALL asks for all matches and not just the first; without the unlock flag the
  // search brings up no prompt, and without the load flag no secrets are fetched.
  GList* items = secret_service_search_sync(nullptr, key_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) g_error_free(error);
  bool locked = false;
  for (GList* at = items; at; at = at->next)
    if (secret_item_get_locked(SECRET_ITEM(at->data))) locked = true;
  // The list and the reference held on each item both belong to this function, so both are
  // released here.
  g_list_free_full(items, g_object_unref);
  return locked;
}

}  // namespace

// Three outcomes must be kept apart: an error, an empty optional when no item matches, and the
// secret. A locked item is turned into an error, since reading it as missing could lead a caller
// to take the key for absent.
std::expected<std::optional<std::string>, KeyStoreError> key_store_get(std::string_view account) {
  GError* error = nullptr;
  GHashTable* attributes = lookup_attributes(std::string(account));
  // Null comes back both for a failure and for no match, so the error is looked at before the
  // value.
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
  // The length is taken from the value and not from a closing zero, so a secret with zero bytes
  // inside is copied whole. The copy has to be made before the value is released, because the
  // bytes belong to it.
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, KeyStoreError> key_store_set(std::string_view account, std::string_view secret) {
  std::string account_text(account);
  GHashTable* attributes = lookup_attributes(account_text);
  // Added to this table only after the lookup attributes are in, so the item carries it while
  // searches built by lookup_attributes do not ask for it.
  g_hash_table_insert(attributes, const_cast<char*>("application"), g_strdup(kApplication));
  std::string label = fmt::format("{}@{}:default ({})", account_text, kKeyService, kClient);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  gboolean stored = secret_password_storev_binary_sync(key_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  // A false result without an error also counts as a failure; error_of accepts the null and
  // supplies a text.
  if (!stored || error) return std::unexpected(error_of(error));
  return {};
}

std::expected<void, KeyStoreError> key_store_clear(std::string_view account) {
  GError* error = nullptr;
  GHashTable* attributes = lookup_attributes(std::string(account));
  // The call's own result is not used because it is false when nothing matched too; the error
  // alone marks a failure.
  secret_password_clearv_sync(key_schema(), attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) return std::unexpected(error_of(error));
  return {};
}

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";

// A private connection to the session bus with a plain session opened on the Secret
// Service; libsecret's shared connection is left alone.
class SecretBus {
 public:
  SecretBus() = default;
  ~SecretBus() {
    // open() may have stopped before a connection was made, so the pointer is checked. The
    // connection is not shared with other code, which makes closing it here harmless to
    // libsecret's.
    if (m_bus) {
      g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
      g_object_unref(m_bus);
    }
    if (m_error) g_error_free(m_error);
  }
  SecretBus(const SecretBus&) = delete;
  SecretBus& operator=(const SecretBus&) = delete;

  // False with `error_text()` set when the bus or the service cannot be had.
  bool open() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &m_error);
    if (!address) return false;
    // An address-based connection is a new one rather than the process-wide shared one. The
    // message-bus flag makes GLib register it with the bus, which is needed before calls by
    // service name work.
    m_bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &m_error);
    g_free(address);
    if (!m_bus) return false;
    // The reply is released unread, since no later call here uses the session's path; what counts
    // is that the service answered.
    GVariant* session = call(kServicePath, kService, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!session) return false;
    g_variant_unref(session);
    return true;
  }

  // The default collection's object path; "/" when the service names none.
  std::optional<std::string> default_collection() {
    GVariant* alias = call(kServicePath, kService, "ReadAlias", g_variant_new("(s)", "default"));
    if (!alias) return std::nullopt;
    const gchar* collection = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied before the reply is released.
    g_variant_get(alias, "(&o)", &collection);
    std::string path = collection ? collection : "/";
    g_variant_unref(alias);
    return path;
  }

  // The old error is cleared first, because GLib expects an empty error slot and error_text()
  // should speak of the latest call. A floating args value is consumed by the call. The reply is
  // the caller's to unref, and null means failure; the limit is 10000 ms, or 10 seconds.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
    clear_error();
    return g_dbus_connection_call_sync(m_bus, kSecrets, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       10000, nullptr, &m_error);
  }

  GDBusConnection* connection() const { return m_bus; }
  std::string error_text() const { return m_error && m_error->message ? m_error->message : "unknown error"; }

 private:
  void clear_error() {
    if (m_error) g_error_free(m_error);
    m_error = nullptr;
  }
  GDBusConnection* m_bus = nullptr;
  GError* m_error = nullptr;
};

// Lives on unlock_on's stack and is handed to both callbacks by address, so the subscription and
// the timeout must be gone before it is.
struct PromptWait {
  GMainLoop* loop = nullptr;
  bool completed = false;
  bool dismissed = false;
};

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                         gpointer data) {
  auto* wait = static_cast<PromptWait*>(data);
  gboolean dismissed = FALSE;
  GVariant* result = nullptr;
  g_variant_get(args, "(bv)", &dismissed, &result);
  if (result) g_variant_unref(result);
  wait->completed = true;
  wait->dismissed = dismissed;
  g_main_loop_quit(wait->loop);
}

// Quits the loop and leaves completed false, which is how unlock_on tells a timeout from an
// answer.
gboolean on_prompt_timeout(gpointer data) {
  g_main_loop_quit(static_cast<PromptWait*>(data)->loop);
  return G_SOURCE_REMOVE;
}

// Runs the unlock on a bus whose signals reach the current thread's own main context.
std::expected<void, std::string> unlock_on(SecretBus& bus, std::chrono::seconds prompt_wait) {
  if (!bus.open()) return std::unexpected(bus.error_text());
  auto collection = bus.default_collection();
  if (!collection) return std::unexpected(bus.error_text());
  // D-Bus has no empty object path, so "/" stands for none, here and for the prompt below.
  if (*collection == "/") return std::unexpected("there is no default keyring");
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", collection->c_str());
  GVariant* answer = bus.call(kServicePath, kService, "Unlock", g_variant_new("(ao)", &objects));
  if (!answer) return std::unexpected(bus.error_text());
  GVariant* unlocked = nullptr;
  const gchar* prompt_path = nullptr;
  // "@ao" hands over a reference that must be released, while "&o" only lends the prompt path, so
  // that is copied before the answer goes.
  g_variant_get(answer, "(@ao&o)", &unlocked, &prompt_path);
  std::string prompt = prompt_path ? prompt_path : "/";
  g_variant_unref(unlocked);
  g_variant_unref(answer);
  // No prompt path means there is no window to wait for, and the call counts as done.
  if (prompt == "/") return {};

  PromptWait wait;
  wait.loop = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
  // Subscribed before Prompt is called, so that a very quick answer is not missed. The signal is
  // delivered to the thread-default context, the same one the loop runs on.
  guint subscription = g_dbus_connection_signal_subscribe(
      bus.connection(), kSecrets, "org.freedesktop.Secret.Prompt", "Completed", prompt.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, &wait, nullptr);
  std::expected<void, std::string> outcome;
  GVariant* started = bus.call(prompt.c_str(), "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""));
  if (!started) {
    outcome = std::unexpected(bus.error_text());
  } else {
    g_variant_unref(started);
    GSource* timeout = g_timeout_source_new_seconds(static_cast<guint>(prompt_wait.count()));
    g_source_set_callback(timeout, on_prompt_timeout, &wait, nullptr);
    g_source_attach(timeout, g_main_context_get_thread_default());
    // A quit sent before the loop starts has no lasting effect, so running it after a completed
    // prompt would wait out the whole timeout.
    if (!wait.completed) g_main_loop_run(wait.loop);
    // Both the source and the subscription below point at the local wait, so they are taken down
    // before it leaves scope. Destroying a source that already fired does nothing more, and the
    // reference held here keeps it valid until the unref.
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (!wait.completed)
      outcome = std::unexpected(fmt::format("the unlock window gave no answer within {} seconds", prompt_wait.count()));
    else if (wait.dismissed)
      outcome = std::unexpected("the unlock window was dismissed");
  }
  g_dbus_connection_signal_unsubscribe(bus.connection(), subscription);
  g_main_loop_unref(wait.loop);
  return outcome;
}

}  // namespace

bool default_keyring_locked() {
  SecretBus bus;
  // Shared exit for each failure: logs why the state is unknown and answers false, so callers
  // cannot tell unknown from unlocked except by the log.
  auto unknown = [&bus](std::string text) {
    system::log_line("vault", fmt::format("key store lock state unknown: {}", text));
    return false;
  };
  if (!bus.open()) return unknown(bus.error_text());
  auto collection = bus.default_collection();
  if (!collection) return unknown(bus.error_text());
  if (*collection == "/") return unknown("no default collection");
  GVariant* property = bus.call(collection->c_str(), "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  if (!property) return unknown(bus.error_text());
  bool locked = false;
  GVariant* inner = nullptr;
  g_variant_get(property, "(v)", &inner);
  // Properties.Get wraps the value in a variant; its type is checked before it is read, and
  // anything but a boolean leaves the answer at not locked.
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) locked = g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(property);
  return locked;
}

std::expected<void, std::string> unlock_default_keyring(std::chrono::seconds prompt_wait) {
  // A main context of this call's own, so the prompt's signal is not left to whatever
  // loop the calling thread may run.
  GMainContext* context = g_main_context_new();
  // Must come before the connection and the subscription are made, since GLib picks the context
  // for signals from the thread default at that time. The push and the pop below have to pair on
  // the same thread.
  g_main_context_push_thread_default(context);
  std::expected<void, std::string> outcome;
  {
    // The inner scope closes the connection while the context is still the thread default and
    // still alive.
    SecretBus bus;
    outcome = unlock_on(bus, prompt_wait);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return outcome;
}

}  // namespace bm::vault
