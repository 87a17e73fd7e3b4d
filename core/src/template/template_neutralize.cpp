#include "template/template_neutralize.h"

#include <array>
#include <optional>

#include "system/percent.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::templates {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> folder_text(const fs::path& folder) {
  std::string text = system::utf8_lossy(folder.string());
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  if (text.size() < 3) return std::nullopt;
  return text;
}

bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty() || text.find(from) == std::string::npos) return false;
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
    out.append(text, at, found - at);
    out.append(to);
  }
  out.append(text, at);
  text = std::move(out);
  return true;
}

void normalize_folder(NeutralizeContext& c, std::string& text, const std::optional<std::string>& folder,
                      std::string_view placeholder) {
  if (!folder) return;
  if (replace_all(text, *folder, placeholder)) ++c.paths_normalized;
  if (folder->find('\\') == std::string::npos) return;
  std::string slashed = *folder;
  for (char& ch : slashed)
    if (ch == '\\') ch = '/';
  if (replace_all(text, slashed, placeholder)) ++c.paths_normalized;
}

bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_token_char(char c) { return is_word(c) || c == '-'; }

struct Prefix {
  std::string_view text;
  std::size_t least;
};
// Longer forms of the generic secret-key prefix come before the bare one.
constexpr std::array<Prefix, 12> kPrefixes = {{{"sk-proj-", 12},
                                               {"sk-ant-", 12},
                                               {"sk-live-", 12},
                                               {"sk-test-", 12},
                                               {"sk-", 20},
                                               {"ghp_", 12},
                                               {"gho_", 12},
                                               {"ghu_", 12},
                                               {"github_pat_", 12},
                                               {"xoxb-", 12},
                                               {"xoxp-", 12},
                                               {"AKIA", 16}}};

std::size_t private_keys(std::string& text) {
  std::size_t count = 0;
  for (;;) {
    std::size_t open = text.find("-----BEGIN ");
    if (open == std::string::npos) return count;
    std::size_t key = text.find("PRIVATE KEY-----", open);
    if (key == std::string::npos) return count;
    std::size_t close = text.find("-----END ", key + 16);
    std::size_t end = text.size();
    if (close != std::string::npos) {
      std::size_t dashes = text.find("-----", close + 9);
      end = dashes != std::string::npos ? dashes + 5 : close + 5;
    }
    text.replace(open, end - open, kRedactedSecret);
    ++count;
  }
}

std::size_t vendor_tokens(std::string& text) {
  std::size_t count = 0;
  for (const auto& prefix : kPrefixes) {
    std::size_t at = 0;
    while ((at = text.find(prefix.text, at)) != std::string::npos) {
      if (at > 0 && is_word(text[at - 1])) {
        at += prefix.text.size();
        continue;
      }
      std::size_t end = at + prefix.text.size();
      while (end < text.size() && is_token_char(text[end])) ++end;
      if (end - at - prefix.text.size() < prefix.least) {
        at += prefix.text.size();
        continue;
      }
      text.replace(at, end - at, kRedactedSecret);
      at += kRedactedSecret.size();
      ++count;
    }
  }
  return count;
}

std::size_t bearer_tokens(std::string& text) {
  std::size_t count = 0;
  std::size_t at = 0;
  for (;;) {
    std::string lowered = system::to_lower_ascii(std::string_view(text).substr(at));
    std::size_t found = lowered.find("bearer ");
    if (found == std::string::npos) return count;
    std::size_t start = at + found + 7;
    std::size_t end = start;
    auto allowed = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
             c == '.' || c == '/' || c == '=' || c == '_';
    };
    while (end < text.size() && allowed(text[end])) ++end;
    if (end - start >= 12) {
      text.replace(start, end - start, kRedactedSecret);
      at = start + kRedactedSecret.size();
      ++count;
    } else {
      at = start;
    }
  }
}

std::size_t web_tokens(std::string& text) {
  std::size_t count = 0;
  std::size_t at = 0;
  while ((at = text.find("eyJ", at)) != std::string::npos) {
    if (at > 0 && is_word(text[at - 1])) {
      at += 3;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && (is_token_char(text[end]) || text[end] == '.')) ++end;
    std::string_view candidate = std::string_view(text).substr(at, end - at);
    std::size_t first = candidate.find('.');
    std::size_t second = first == std::string_view::npos ? first : candidate.find('.', first + 1);
    bool three = second != std::string_view::npos && candidate.find('.', second + 1) == std::string_view::npos;
    if (three && first >= 6 && second - first - 1 >= 6 && candidate.size() - second - 1 >= 6) {
      text.replace(at, end - at, kRedactedSecret);
      at += kRedactedSecret.size();
      ++count;
    } else {
      at += 3;
    }
  }
  return count;
}

std::size_t webhook_tokens(std::string& text) {
  constexpr std::string_view kRoute = "/hook/v1/";
  std::size_t count = 0;
  std::size_t at = 0;
  while ((at = text.find(kRoute, at)) != std::string::npos) {
    std::size_t start = at + kRoute.size();
    std::size_t end = text.find_first_of("\t\n\f\r \"#')/>?", start);
    if (end == std::string::npos) end = text.size();
    std::string_view token = std::string_view(text).substr(start, end - start);
    if (token.size() < 8 || token.starts_with("{{VAULT:")) {
      at = start;
      continue;
    }
    text.replace(start, end - start, kRedactedSecret);
    at = start + kRedactedSecret.size();
    ++count;
  }
  return count;
}

std::string form_encode(std::string_view text) {
  return system::percent_encode(text, system::kFormBytes, system::PercentSpace::plus);
}

std::string neutralize_address(NeutralizeContext& c, std::string_view text) {
  auto url = system::parse_url(text);
  if (!url) return neutralize_text(c, text);
  bool changed = false;
  if (!url->username.empty() || !url->password.empty()) {
    url->username = "REDACTED_SECRET";
    url->password.clear();
    ++c.secrets_redacted;
    changed = true;
  }
  if (url->query) {
    auto pairs = system::parse_form_urlencoded(*url->query);
    for (auto& [key, value] : pairs) {
      if (is_secret_query_key(key) && !value.empty()) {
        value = std::string(kRedactedSecret);
        ++c.secrets_redacted;
        changed = true;
      }
    }
    if (changed) {
      std::string query;
      for (const auto& [key, value] : pairs) {
        if (!query.empty()) query.push_back('&');
        query += form_encode(key) + "=" + form_encode(value);
      }
      url->query = query;
    }
  }
  return neutralize_text(c, changed ? url->href() : std::string(text));
}

}  // namespace

bool is_secret_query_key(std::string_view raw) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "key",    "pwd",     "sig",     "jwt",     "auth",     "token",     "apikey",       "secret",       "passwd",
      "bearer", "api_key", "session", "webhook", "password", "signature", "access_token", "refresh_token"};
  std::string key = system::to_lower_ascii(raw);
  for (auto name : kNames)
    if (key == name) return true;
  return key.ends_with("_token") || key.ends_with("_key") || key.ends_with("_secret");
}

NeutralizeContext make_neutralize_context(const std::optional<fs::path>& project, const fs::path& home) {
  NeutralizeContext c;
  if (project) c.project_root = folder_text(*project);
  c.home = folder_text(home);
  return c;
}

std::pair<std::string, std::size_t> redact_secrets(std::string_view input) {
  std::string text(input);
  std::size_t count = private_keys(text);
  count += vendor_tokens(text);
  count += bearer_tokens(text);
  count += web_tokens(text);
  count += webhook_tokens(text);
  return {std::move(text), count};
}

std::string neutralize_text(NeutralizeContext& c, std::string_view input) {
  std::string text(input);
  normalize_folder(c, text, c.project_root, "{{PROJECT_ROOT}}");
  normalize_folder(c, text, c.home, "{{HOME}}");
  auto [redacted, count] = redact_secrets(text);
  c.secrets_redacted += count;
  return redacted;
}

void neutralize_json_value(NeutralizeContext& c, Json& value) {
  if (value.is_string()) {
    value = neutralize_text(c, value.get<std::string>());
  } else if (value.is_array() || value.is_object()) {
    for (auto& entry : value) neutralize_json_value(c, entry);
  }
}

void neutralize_bot_watch(NeutralizeContext& c, bot::BotWatch& watch) {
  if (watch.probe) watch.probe = neutralize_text(c, *watch.probe);
  if (watch.paths)
    for (auto& path : *watch.paths) path = neutralize_text(c, path);
  if (watch.urls)
    for (auto& url : *watch.urls) url = neutralize_address(c, url);
  system::ExtraKeys extra;
  for (const auto& [key, value] : watch.extra) {
    Json copy = value;
    neutralize_json_value(c, copy);
    extra.set(key, std::move(copy));
  }
  watch.extra = std::move(extra);
}

}  // namespace bm::templates
