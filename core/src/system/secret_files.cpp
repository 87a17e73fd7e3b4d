/*
 * Decides from names alone, without opening a file, whether something counts as secret. The path
 * check applies the name check to each component, so a folder with such a name marks everything
 * under it.
 */
#include "system/secret_files.h"

#include <array>
#include <string>

#include "system/text.h"

namespace bm::system {

bool is_secret_file_name(std::string_view name) {
  std::string lower = system::to_lower(name);
  std::string_view n = lower;
  // Covers ".env.local" and "prod.env" alike.
  if (n == ".env" || n.starts_with(".env.") || n.ends_with(".env")) return true;
  // Matched as prefixes, so "id_rsa.pub" counts too.
  for (std::string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"})
    if (n.starts_with(key)) return true;
  for (std::string_view exact : {".netrc", ".npmrc", ".pypirc", "credentials", "credentials.json", ".git-credentials"})
    if (n == exact) return true;
  // Only the last extension is compared: "a.pem" matches and "a.pem.txt" does not.
  std::size_t dot = n.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view extension = n.substr(dot + 1);
  static constexpr std::array<std::string_view, 10> kKeyExtensions = {"p8",  "pem", "key", "p12",  "pfx",
                                                                      "jks", "ppk", "gpg", "kdbx", "keystore"};
  for (auto known : kKeyExtensions)
    if (extension == known) return true;
  return false;
}

bool is_secret_path(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    // Empty components, as in "a//b", are skipped.
    if (end > start && is_secret_file_name(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace bm::system
