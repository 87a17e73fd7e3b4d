// SQLite, zlib, libjpeg and libqrencode, each opened at the first call of one of its
// functions (through the jumps of system/on_use_jumps.h). Programs link this in place of
// the four libraries, so that a process that never keeps a database, packs a share code,
// encodes a picture or draws a QR code (the companion's MCP session) never maps them.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "system/log.h"
#include "system/on_use_jumps.h"
#include "system/on_use_open.h"

// The functions called through the slots, by slot number and library. A new call of a
// function of these libraries elsewhere fails to link until it is listed here.
#define BM_LIBRARY_FUNCTIONS(X)            \
  X(0, kSqlite, sqlite3_bind_double)       \
  X(1, kSqlite, sqlite3_bind_null)         \
  X(2, kSqlite, sqlite3_bind_text64)       \
  X(3, kSqlite, sqlite3_busy_timeout)      \
  X(4, kSqlite, sqlite3_changes)           \
  X(5, kSqlite, sqlite3_clear_bindings)    \
  X(6, kSqlite, sqlite3_close)             \
  X(7, kSqlite, sqlite3_column_bytes)      \
  X(8, kSqlite, sqlite3_column_double)     \
  X(9, kSqlite, sqlite3_column_text)       \
  X(10, kSqlite, sqlite3_column_type)      \
  X(11, kSqlite, sqlite3_db_filename)      \
  X(12, kSqlite, sqlite3_errmsg)           \
  X(13, kSqlite, sqlite3_errstr)           \
  X(14, kSqlite, sqlite3_exec)             \
  X(15, kSqlite, sqlite3_finalize)         \
  X(16, kSqlite, sqlite3_free)             \
  X(17, kSqlite, sqlite3_last_insert_rowid) \
  X(18, kSqlite, sqlite3_open_v2)          \
  X(19, kSqlite, sqlite3_prepare_v2)       \
  X(20, kSqlite, sqlite3_reset)            \
  X(21, kSqlite, sqlite3_step)             \
  X(22, kZlib, compress2)                  \
  X(23, kZlib, compressBound)              \
  X(24, kZlib, inflate)                    \
  X(25, kZlib, inflateEnd)                 \
  X(26, kZlib, inflateInit_)               \
  X(27, kJpeg, jpeg_CreateCompress)        \
  X(28, kJpeg, jpeg_destroy_compress)      \
  X(29, kJpeg, jpeg_finish_compress)       \
  X(30, kJpeg, jpeg_mem_dest)              \
  X(31, kJpeg, jpeg_set_defaults)          \
  X(32, kJpeg, jpeg_set_quality)           \
  X(33, kJpeg, jpeg_start_compress)        \
  X(34, kJpeg, jpeg_std_error)             \
  X(35, kJpeg, jpeg_write_scanlines)       \
  X(36, kQrencode, QRcode_encodeString8bit) \
  X(37, kQrencode, QRcode_free)              \
  X(38, kSqlite, sqlite3_bind_int64)         \
  X(39, kSqlite, sqlite3_column_int64)

namespace {

enum Library { kSqlite, kZlib, kJpeg, kQrencode, kLibraries };

constexpr const char* kFiles[kLibraries] = {"libsqlite3.so.0", "libz.so.1", "libjpeg.so.62", "libqrencode.so.4"};

struct Function {
  Library library;
  const char* name;
};

constexpr Function kFunctions[] = {
#define BM_LIBRARY_ENTRY(index, library, name) {library, #name},
    BM_LIBRARY_FUNCTIONS(BM_LIBRARY_ENTRY)
#undef BM_LIBRARY_ENTRY
};
constexpr unsigned kCount = sizeof kFunctions / sizeof kFunctions[0];


std::mutex opening;
void* handles[kLibraries];

// Opened once; never closed, as what their functions made may live until the process ends.
void* library(Library which) {
  if (void* handle = __atomic_load_n(&handles[which], __ATOMIC_ACQUIRE)) return handle;
  std::lock_guard lock(opening);
  if (handles[which]) return handles[which];
  void* handle = bm::system::open_library_for_use(kFiles[which], kFiles[which], "libraries");
  __atomic_store_n(&handles[which], handle, __ATOMIC_RELEASE);
  return handle;
}

}  // namespace

extern "C" {

__attribute__((visibility("hidden"))) void* bm_libraries_slots[kCount];

// Opens the function's library once and fills its slot.
__attribute__((visibility("hidden"), used)) void* bm_libraries_resolve(unsigned index) {
  if (index >= kCount) bm::system::end_for_missing_library("libraries", "a library function without a slot was called");
  void* function = bm::system::library_function(library(kFunctions[index].library), kFunctions[index].name,
                                                kFiles[kFunctions[index].library], "libraries");
  __atomic_store_n(&bm_libraries_slots[index], function, __ATOMIC_RELEASE);
  return function;
}

}  // extern "C"

BM_ON_USE_FIRST_CALL(bm_libraries);
#define BM_LIBRARY_JUMP(index, library, name) BM_ON_USE_JUMP(bm_libraries, index, name)
BM_LIBRARY_FUNCTIONS(BM_LIBRARY_JUMP)
