#include "bot/ref_record.h"

#include <array>

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

constexpr std::size_t kTailChars = 200;

std::string one_line(std::string_view text) { return system::collapse_white_space(text); }

}  // namespace

std::string clip_line(std::string_view text, std::size_t max_chars) {
  std::string line = one_line(text);
  if (system::utf8_char_count(line) <= max_chars) return line;
  if (max_chars == 0) return {};
  std::string out(system::utf8_first_chars(line, max_chars - 1));
  out += "…";
  return out;
}

std::string tail_line(std::string_view text) {
  std::string line = one_line(text);
  return std::string(system::tail_code_points(line, kTailChars));
}

bool is_secret_file_name(std::string_view name) {
  std::string lower = system::to_lower(name);
  std::string_view n = lower;
  if (n == ".env" || n.starts_with(".env.") || n.ends_with(".env")) return true;
  for (std::string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"})
    if (n.starts_with(key)) return true;
  for (std::string_view file : {".netrc", ".npmrc", ".pypirc", "credentials", "credentials.json", ".git-credentials"})
    if (n == file) return true;
  std::size_t dot = n.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = n.substr(dot + 1);
  static constexpr std::array<std::string_view, 10> kKeyExtensions = {"p8",  "pem", "key", "p12",  "pfx",
                                                                      "jks", "ppk", "gpg", "kdbx", "keystore"};
  for (auto e : kKeyExtensions)
    if (ext == e) return true;
  return false;
}

bool is_secret_path(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start && is_secret_file_name(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace bm::bot
