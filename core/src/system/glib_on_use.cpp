// GLib, GIO and libsecret, opened at the first call of any of their functions. Each
// function this program calls is a jump through a slot that the first call fills, all
// arguments untouched (the variadic ones too; system/on_use_jumps.h); programs link this
// in place of the three libraries, so that a process that never uses them (the
// companion's MCP session) never maps them. The names are hidden: libraries that load
// GLib themselves (GTK) keep calling it directly.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "system/log.h"
#include "system/on_use_jumps.h"
#include "system/on_use_open.h"

// The functions called through the slots, by their slot number.
#define BM_GLIB_FUNCTIONS(X) \
  X(0, g_dbus_address_get_for_bus_sync) \
  X(1, g_dbus_connection_call) \
  X(2, g_dbus_connection_call_finish) \
  X(3, g_dbus_connection_call_sync) \
  X(4, g_dbus_connection_close_sync) \
  X(5, g_dbus_connection_get_type) \
  X(6, g_dbus_connection_is_closed) \
  X(7, g_dbus_connection_new_for_address_sync) \
  X(8, g_dbus_connection_set_exit_on_close) \
  X(9, g_dbus_connection_signal_subscribe) \
  X(10, g_dbus_connection_signal_unsubscribe) \
  X(11, g_dbus_error_quark) \
  X(12, g_dbus_is_interface_name) \
  X(13, g_dbus_is_name) \
  X(14, g_dbus_is_supported_address) \
  X(15, g_error_free) \
  X(16, g_free) \
  X(17, g_hash_table_insert) \
  X(18, g_hash_table_new_full) \
  X(19, g_hash_table_unref) \
  X(20, g_hostname_to_ascii) \
  X(21, g_io_error_quark) \
  X(22, g_list_free_full) \
  X(23, g_main_context_get_thread_default) \
  X(24, g_main_context_iteration) \
  X(25, g_main_context_new) \
  X(26, g_main_context_pop_thread_default) \
  X(27, g_main_context_push_thread_default) \
  X(28, g_main_context_unref) \
  X(29, g_main_loop_new) \
  X(30, g_main_loop_quit) \
  X(31, g_main_loop_run) \
  X(32, g_main_loop_unref) \
  X(33, g_object_ref) \
  X(34, g_object_unref) \
  X(35, g_source_attach) \
  X(36, g_source_destroy) \
  X(37, g_source_set_callback) \
  X(38, g_source_unref) \
  X(39, g_str_equal) \
  X(40, g_str_hash) \
  X(41, g_strdup) \
  X(42, g_timeout_source_new_seconds) \
  X(43, g_type_check_instance_cast) \
  X(44, g_variant_builder_add) \
  X(45, g_variant_builder_init) \
  X(46, g_variant_get) \
  X(47, g_variant_get_boolean) \
  X(48, g_variant_get_child_value) \
  X(49, g_variant_get_double) \
  X(50, g_variant_get_fixed_array) \
  X(51, g_variant_get_int32) \
  X(52, g_variant_get_string) \
  X(53, g_variant_get_type_string) \
  X(54, g_variant_is_floating) \
  X(55, g_variant_is_object_path) \
  X(56, g_variant_is_of_type) \
  X(57, g_variant_iter_free) \
  X(58, g_variant_iter_init) \
  X(59, g_variant_iter_next) \
  X(60, g_variant_lookup) \
  X(61, g_variant_new) \
  X(62, g_variant_new_double) \
  X(63, g_variant_new_string) \
  X(64, g_variant_ref_sink) \
  X(65, g_variant_type_checked_) \
  X(66, g_variant_unref) \
  X(67, secret_item_get_locked) \
  X(68, secret_item_get_type) \
  X(69, secret_password_clearv_sync) \
  X(70, secret_password_free) \
  X(71, secret_password_lookup_sync) \
  X(72, secret_password_lookupv_binary_sync) \
  X(73, secret_password_store_sync) \
  X(74, secret_password_storev_binary_sync) \
  X(75, secret_service_search_sync) \
  X(76, secret_value_get) \
  X(77, secret_value_new) \
  X(78, secret_value_unref)

namespace {

constexpr const char* kNames[] = {
#define BM_GLIB_NAME(index, name) #name,
    BM_GLIB_FUNCTIONS(BM_GLIB_NAME)
#undef BM_GLIB_NAME
};
constexpr unsigned kCount = sizeof kNames / sizeof kNames[0];


}  // namespace

extern "C" {

__attribute__((visibility("hidden"))) void* bm_glib_slots[kCount];

// Opens libsecret (and with it GIO, GObject and GLib) once and fills one slot.
__attribute__((visibility("hidden"), used)) void* bm_glib_resolve(unsigned index) {
  static void* const library = bm::system::open_library_for_use("libsecret-1.so.0", "libsecret and GLib", "glib");
  void* function = bm::system::library_function(library, index < kCount ? kNames[index] : nullptr, "GLib", "glib");
  __atomic_store_n(&bm_glib_slots[index], function, __ATOMIC_RELEASE);
  return function;
}

}  // extern "C"

BM_ON_USE_FIRST_CALL(bm_glib);
#define BM_GLIB_JUMP(index, name) BM_ON_USE_JUMP(bm_glib, index, name)
BM_GLIB_FUNCTIONS(BM_GLIB_JUMP)
