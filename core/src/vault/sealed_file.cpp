/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL, and wraps this for whole files. A
 * write gets the folder's key, seals in memory and replaces the file; a read does the reverse and
 * gives the text only after the tag check. Documents are sealed files under the data folder's key.
 * Writing may create a key, reading does not.
 */
#include "vault/sealed_file.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "vault/master_key.h"
#include "vault/tokens.h"

namespace bm::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
// 2 to the power 36 bytes, or 64 GiB, checked when sealing and when opening.
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;
constexpr const char* kBadKey = "The key of the saved info is not 32 bytes.";
// Also the answer for a damaged file: GCM reports a wrong key and changed bytes alike, as a tag
// that does not match.
constexpr const char* kWrongKey = "The saved info does not open with this key.";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

std::expected<std::string, std::string> seal_bytes(std::string_view plaintext, std::string_view key) {
  if (key.size() != 32) return std::unexpected(kBadKey);
  // Fresh for each call, because GCM loses its protection when a nonce is used twice under one
  // key.
  std::string nonce = random_bytes(kNonce);
  if (plaintext.size() > kMaxPlaintext) return std::unexpected("The saved info could not be sealed.");
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string out = nonce;
  // 100 bytes of text give 12 + 100 + 16 = 128. The size must be set before the cipher writes into
  // the buffer.
  out.resize(kNonce + plaintext.size() + kTag);
  int length = 0;
  // The order matters: choose the cipher, set the nonce length, then hand over key and nonce. A
  // failed step short-circuits the rest, and a null context is caught by the first test.
  bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1;
  // The cipher takes at most INT_MAX bytes per call.
  std::size_t done = 0;
  while (ok && done < plaintext.size()) {
    // Pieces of 1 GiB at most: 2.5 GiB goes through as 1, 1 and 0.5. GCM puts out as many bytes as
    // it takes in, so `done` serves as the offset on both sides.
    std::size_t piece = std::min<std::size_t>(plaintext.size() - done, 1u << 30);
    ok = EVP_EncryptUpdate(context.get(), bytes_of(out) + kNonce + done, &length, bytes_of(plaintext) + done,
                           static_cast<int>(piece)) == 1;
    done += piece;
  }
  // The tag exists only after the final step, which itself adds no bytes in GCM.
  ok = ok && EVP_EncryptFinal_ex(context.get(), bytes_of(out) + kNonce + done, &length) == 1 &&
       EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTag, bytes_of(out) + kNonce + plaintext.size()) == 1;
  if (!ok) return std::unexpected("The saved info could not be sealed.");
  return out;
}

std::expected<std::string, std::string> open_sealed_bytes(std::string_view sealed, std::string_view key) {
  if (key.size() != 32) return std::unexpected(kBadKey);
  // 28 bytes is the least possible and stands for an empty text; a shorter input would make the
  // size subtraction below wrap around.
  if (sealed.size() < kNonce + kTag)
    return std::unexpected(fmt::format("The saved info is cut short ({} bytes).", sealed.size()));
  std::string_view nonce = sealed.substr(0, kNonce);
  std::string_view body = sealed.substr(kNonce, sealed.size() - kNonce - kTag);
  // Copied because OpenSSL takes the tag through a non-const pointer.
  std::string tag(sealed.substr(sealed.size() - kTag));
  if (body.size() > kMaxPlaintext) return std::unexpected(kWrongKey);
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string plain(body.size(), '\0');
  int length = 0;
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1;
  std::size_t done = 0;
  while (ok && done < body.size()) {
    std::size_t piece = std::min<std::size_t>(body.size() - done, 1u << 30);
    ok = EVP_DecryptUpdate(context.get(), bytes_of(plain) + done, &length, bytes_of(body) + done,
                           static_cast<int>(piece)) == 1;
    done += piece;
  }
  // The expected tag must be set before the final call, which does the comparison.
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTag, bytes_of(tag)) == 1 &&
       EVP_DecryptFinal_ex(context.get(), bytes_of(plain) + done, &length) == 1;
  if (!ok) {
    // Whatever was decrypted before the tag failed is dropped unseen.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(kWrongKey);
  }
  return plain;
}

std::expected<std::optional<std::string>, std::string> open_sealed_file(const fs::path& folder, const fs::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) {
    const system::IoError& error = bytes.error();
    // Only ENOENT means that there is no file yet; a refused permission, for example, stays an
    // error.
    if (error.kind == system::IoError::Kind::os && error.os_error == ENOENT) return std::optional<std::string>();
    std::string text = fmt::format("{} could not be read: {}", system::display_path(path), error.text());
    system::log_line("vault", text);
    return std::unexpected(text);
  }
  // The file is read first, so a missing one gives no value without a key lookup or a possible
  // locked error.
  auto key = key_for_folder(folder, false);
  if (!key) {
    system::log_line("vault", fmt::format("could not read key for {}: {}", system::display_path(path), key.error()));
    return std::unexpected(key.error());
  }
  auto plain = open_sealed_bytes(*bytes, *key);
  if (!plain) {
    system::log_line("vault", fmt::format("could not open {} ({} bytes): {}", system::display_path(path),
                                          bytes->size(), plain.error()));
    return std::unexpected(plain.error());
  }
  return std::optional<std::string>(std::move(*plain));
}

std::expected<void, std::string> write_sealed_file(const fs::path& folder, std::string_view plaintext,
                                                   const fs::path& path) {
  // The key is stored before the sealed file is written. A stop in between leaves an unused key
  // rather than a file that nothing opens.
  auto key = key_for_folder(folder, true);
  if (!key) return std::unexpected(key.error());
  auto sealed = seal_bytes(plaintext, *key);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto written = system::write_file_atomic(path, *sealed); !written) return std::unexpected(written.error().text());
  return {};
}

fs::path sealed_document_path(std::string_view item_id) {
  return system::data_dir() / "vault-documents" / (std::string(item_id) + ".sealed");
}

std::expected<void, std::string> write_sealed_document(std::string_view item_id, std::string_view content) {
  return write_sealed_file(system::data_dir(), content, sealed_document_path(item_id));
}

// Tells only that the path can be found, not that the document opens with the present key.
bool sealed_document_exists(std::string_view item_id) {
  return system::posix::stat(sealed_document_path(item_id)).has_value();
}

}  // namespace bm::vault
