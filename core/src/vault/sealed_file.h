// Sealed files: nonce (12 bytes), AES-256-GCM ciphertext, tag (16 bytes), under the
// master key of the folder they belong to. Nothing is given out before the tag verified.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::vault {

[[nodiscard]] std::expected<std::string, std::string> seal_bytes(std::string_view plaintext, std::string_view key);
[[nodiscard]] std::expected<std::string, std::string> open_sealed_bytes(std::string_view sealed, std::string_view key);

// Nothing when the file does not exist; a file that exists but cannot be read is an
// error, so that no writer takes it for an empty store.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> open_sealed_file(
    const std::filesystem::path& folder, const std::filesystem::path& path);
// Seals with the folder's key (made when there is none yet) and replaces the file whole.
[[nodiscard]] std::expected<void, std::string> write_sealed_file(const std::filesystem::path& folder,
                                                                 std::string_view plaintext,
                                                                 const std::filesystem::path& path);

std::filesystem::path sealed_document_path(std::string_view item_id);
[[nodiscard]] std::expected<void, std::string> write_sealed_document(std::string_view item_id, std::string_view content);
bool sealed_document_exists(std::string_view item_id);

}  // namespace bm::vault
