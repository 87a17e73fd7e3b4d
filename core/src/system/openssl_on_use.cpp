// libcrypto's and libssl's functions, each library opened at the first call of one of its
// functions (through the jumps of system/on_use_jumps.h). Programs link this in place of
// OpenSSL, so that a process that never hashes, seals or speaks TLS (the companion's MCP
// session) never maps the two libraries and never pays their relocations.
// A program made of shared libraries exports the names, as its other libraries call them.
#include <dlfcn.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "system/log.h"
#include "system/on_use_jumps.h"
#include "system/on_use_open.h"

// The functions called through the slots, by slot number and library. A new call of an
// OpenSSL function elsewhere fails to link until it is listed here.
#define BM_OPENSSL_FUNCTIONS(X) \
  X(0, kCrypto, BN_bin2bn) \
  X(1, kCrypto, BN_free) \
  X(2, kCrypto, BN_is_odd) \
  X(3, kCrypto, BN_is_one) \
  X(4, kCrypto, BN_num_bits) \
  X(5, kCrypto, CRYPTO_memcmp) \
  X(6, kCrypto, ERR_clear_error) \
  X(7, kCrypto, ERR_error_string_n) \
  X(8, kCrypto, ERR_get_error) \
  X(9, kCrypto, EVP_CIPHER_CTX_ctrl) \
  X(10, kCrypto, EVP_CIPHER_CTX_free) \
  X(11, kCrypto, EVP_CIPHER_CTX_new) \
  X(12, kCrypto, EVP_DecodeBlock) \
  X(13, kCrypto, EVP_DecryptFinal_ex) \
  X(14, kCrypto, EVP_DecryptInit_ex) \
  X(15, kCrypto, EVP_DecryptUpdate) \
  X(16, kCrypto, EVP_DigestFinal_ex) \
  X(17, kCrypto, EVP_DigestInit_ex) \
  X(18, kCrypto, EVP_DigestUpdate) \
  X(19, kCrypto, EVP_DigestVerify) \
  X(20, kCrypto, EVP_DigestVerifyInit) \
  X(21, kCrypto, EVP_EncodeBlock) \
  X(22, kCrypto, EVP_EncryptFinal_ex) \
  X(23, kCrypto, EVP_EncryptInit_ex) \
  X(24, kCrypto, EVP_EncryptUpdate) \
  X(25, kCrypto, EVP_KDF_CTX_free) \
  X(26, kCrypto, EVP_KDF_CTX_new) \
  X(27, kCrypto, EVP_KDF_derive) \
  X(28, kCrypto, EVP_KDF_fetch) \
  X(29, kCrypto, EVP_KDF_free) \
  X(30, kCrypto, EVP_MD_CTX_free) \
  X(31, kCrypto, EVP_MD_CTX_new) \
  X(32, kCrypto, EVP_PKEY_CTX_free) \
  X(33, kCrypto, EVP_PKEY_CTX_new) \
  X(34, kCrypto, EVP_PKEY_CTX_new_from_name) \
  X(35, kCrypto, EVP_PKEY_derive) \
  X(36, kCrypto, EVP_PKEY_derive_init) \
  X(37, kCrypto, EVP_PKEY_derive_set_peer_ex) \
  X(38, kCrypto, EVP_PKEY_free) \
  X(39, kCrypto, EVP_PKEY_fromdata) \
  X(40, kCrypto, EVP_PKEY_fromdata_init) \
  X(41, kCrypto, EVP_PKEY_get_raw_public_key) \
  X(42, kCrypto, EVP_PKEY_new_raw_private_key) \
  X(43, kCrypto, EVP_PKEY_new_raw_public_key) \
  X(44, kCrypto, EVP_aes_256_gcm) \
  X(45, kCrypto, EVP_chacha20_poly1305) \
  X(46, kCrypto, EVP_sha256) \
  X(47, kCrypto, HMAC) \
  X(48, kCrypto, OPENSSL_cleanse) \
  X(49, kCrypto, OSSL_PARAM_BLD_free) \
  X(50, kCrypto, OSSL_PARAM_BLD_new) \
  X(51, kCrypto, OSSL_PARAM_BLD_push_BN) \
  X(52, kCrypto, OSSL_PARAM_BLD_to_param) \
  X(53, kCrypto, OSSL_PARAM_construct_end) \
  X(54, kCrypto, OSSL_PARAM_construct_int) \
  X(55, kCrypto, OSSL_PARAM_construct_octet_string) \
  X(56, kCrypto, OSSL_PARAM_construct_utf8_string) \
  X(57, kCrypto, OSSL_PARAM_free) \
  X(58, kCrypto, RAND_bytes) \
  X(59, kCrypto, X509_VERIFY_PARAM_set1_ip_asc) \
  X(60, kCrypto, X509_verify_cert_error_string) \
  X(61, kSsl, SSL_CTX_ctrl) \
  X(62, kSsl, SSL_CTX_free) \
  X(63, kSsl, SSL_CTX_new) \
  X(64, kSsl, SSL_CTX_set_default_verify_paths) \
  X(65, kSsl, SSL_CTX_set_options) \
  X(66, kSsl, SSL_CTX_set_verify) \
  X(67, kSsl, SSL_connect) \
  X(68, kSsl, SSL_ctrl) \
  X(69, kSsl, SSL_free) \
  X(70, kSsl, SSL_get0_param) \
  X(71, kSsl, SSL_get_error) \
  X(72, kSsl, SSL_get_verify_result) \
  X(73, kSsl, SSL_new) \
  X(74, kSsl, SSL_pending) \
  X(75, kSsl, SSL_read_ex) \
  X(76, kSsl, SSL_set1_host) \
  X(77, kSsl, SSL_set_fd) \
  X(78, kSsl, SSL_set_hostflags) \
  X(79, kSsl, SSL_shutdown) \
  X(80, kSsl, SSL_write_ex) \
  X(81, kSsl, TLS_client_method)

namespace {

enum Library { kCrypto, kSsl };

struct Function {
  Library library;
  const char* name;
};

constexpr Function kFunctions[] = {
#define BM_OPENSSL_ENTRY(index, library, name) {library, #name},
    BM_OPENSSL_FUNCTIONS(BM_OPENSSL_ENTRY)
#undef BM_OPENSSL_ENTRY
};
constexpr unsigned kCount = sizeof kFunctions / sizeof kFunctions[0];

// Without its cryptography the program cannot answer anything safely (a comparison or
// a check that answered for a missing library would pass what it should refuse).
[[noreturn]] void cannot(const std::string& what) { bm::system::end_for_missing_library("openssl", what); }

// OpenSSL frees its tables from an exit handler, while a background job (a mail sync, a
// fetch) may still be inside a TLS handshake: they stay until the process is gone. The
// first initialisation decides, so it is made as the library opens.
void keep_tables_at_exit(void* crypto) {
  auto init = reinterpret_cast<decltype(&::OPENSSL_init_crypto)>(::dlsym(crypto, "OPENSSL_init_crypto"));
  if (!init || init(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) cannot("libcrypto could not be initialised");
}

void* open_file(const char* file) { return bm::system::open_library_for_use(file, file, "openssl"); }

// Other threads wait for libcrypto until it is initialised; the thread initialising it
// finds its handle at once, for a call of a listed name made from within the library (a
// program of shared libraries routes even the library's own calls here).
std::recursive_mutex opening;
void* crypto_handle = nullptr;
bool crypto_ready = false;
void* ssl_handle = nullptr;

void* crypto() {
  if (__atomic_load_n(&crypto_ready, __ATOMIC_ACQUIRE)) return crypto_handle;
  std::lock_guard lock(opening);
  if (crypto_handle) return crypto_handle;
  crypto_handle = open_file("libcrypto.so.3");
  keep_tables_at_exit(crypto_handle);
  __atomic_store_n(&crypto_ready, true, __ATOMIC_RELEASE);
  return crypto_handle;
}

void* ssl() {
  if (void* handle = __atomic_load_n(&ssl_handle, __ATOMIC_ACQUIRE)) return handle;
  crypto();
  std::lock_guard lock(opening);
  if (!ssl_handle) __atomic_store_n(&ssl_handle, open_file("libssl.so.3"), __ATOMIC_RELEASE);
  return ssl_handle;
}

// A program that maps libcrypto from its start (it links it for calls not listed here)
// initialises it before any constructor of its own can use it.
__attribute__((constructor(101))) void initialise_if_mapped() {
  if (void* mapped = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(mapped);
    crypto();
  }
}

}  // namespace

extern "C" {

// For a library that brings OpenSSL with it (libcurl): called before it is opened, so that
// this program's initialisation of OpenSSL is the first.
__attribute__((visibility("hidden"))) void bm_openssl_open_first() { crypto(); }

__attribute__((visibility("hidden"))) void* bm_openssl_slots[kCount];

// Opens the function's library once and fills its slot.
__attribute__((visibility("hidden"), used)) void* bm_openssl_resolve(unsigned index) {
  if (index >= kCount) cannot("an OpenSSL function without a slot was called");
  void* handle = kFunctions[index].library == kCrypto ? crypto() : ssl();
  void* function = bm::system::library_function(handle, kFunctions[index].name, "OpenSSL", "openssl");
  __atomic_store_n(&bm_openssl_slots[index], function, __ATOMIC_RELEASE);
  return function;
}

}  // extern "C"

BM_ON_USE_FIRST_CALL(bm_openssl);
#if defined(BM_ON_USE_EXPORTED)
#define BM_OPENSSL_JUMP(index, library, name) BM_ON_USE_JUMP_EXPORTED(bm_openssl, index, name)
#else
#define BM_OPENSSL_JUMP(index, library, name) BM_ON_USE_JUMP(bm_openssl, index, name)
#endif
BM_OPENSSL_FUNCTIONS(BM_OPENSSL_JUMP)
