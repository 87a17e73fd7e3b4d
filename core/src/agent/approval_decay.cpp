#include "agent/approval_decay.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "calendar/file_lock.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "approvals";
constexpr std::string_view kFileName = "approvals.json";
constexpr std::string_view kLockName = ".approvals.lock";
constexpr std::uint32_t kDefaultThreshold = 3;
constexpr std::size_t kMaxStreaks = 200;
constexpr std::size_t kMaxRules = 100;


bool only_name_chars(std::string_view word) {
  for (std::size_t at = 0; at < word.size();) {
    auto [cp, n] = system::code_point_at(word, at);
    if (n == 0) return false;
    if (!(cp == U'-' || cp == U'_' || system::is_alphanumeric_code_point(cp))) return false;
    at += n;
  }
  return !word.empty();
}

// A word with its edge punctuation trimmed; paths and file names become "*", digits "#".
std::string normalised_word(std::string_view word) {
  auto keep = [](char32_t cp) { return system::is_alphanumeric_code_point(cp); };
  std::size_t start = 0;
  while (start < word.size()) {
    auto [cp, n] = system::code_point_at(word, start);
    if (n > 0 && keep(cp)) break;
    start += n > 0 ? n : 1;
  }
  std::size_t end = word.size();
  while (end > start) {
    auto before = system::code_point_before(word, end);
    if (before && keep(*before)) break;
    std::size_t step = 1;
    while (end - step > start && (static_cast<unsigned char>(word[end - step]) & 0xC0) == 0x80) ++step;
    end -= step;
  }
  std::string out(word.substr(start, end - start));
  bool slash = out.find('/') != std::string::npos || out.find('\\') != std::string::npos;
  bool dotted = false;
  if (out.find('.') != std::string::npos) {
    for (std::size_t at = 0; at < out.size() && !dotted;) {
      auto [cp, n] = system::code_point_at(out, at);
      dotted = n > 0 && system::is_alphabetic_code_point(cp);
      at += n > 0 ? n : 1;
    }
  }
  if (slash || dotted) return "*";
  for (char& c : out)
    if (c >= '0' && c <= '9') c = '#';
  return out;
}

std::string full_text(const ScreenQuestion& q) { return q.text + "\n" + q.command; }

fs::path file_path(const fs::path& folder) { return folder / kFileName; }

std::optional<ApprovalsFile> decode(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const auto& d : duplicates)
    if (d.path.empty()) return std::nullopt;
  ApprovalsFile out;
  auto u32 = [](const Json& v) -> std::optional<std::uint32_t> {
    if (!v.is_number_unsigned()) return std::nullopt;
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  };
  if (auto it = parsed->find("threshold"); it != parsed->end()) {
    auto n = u32(*it);
    if (!n) return std::nullopt;
    out.threshold = n;
  }
  if (auto it = parsed->find("streaks"); it != parsed->end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& pair : *it) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) return std::nullopt;
      auto n = u32(pair[1]);
      if (!n) return std::nullopt;
      out.streaks.emplace_back(pair[0].get<std::string>(), *n);
    }
  }
  if (auto it = parsed->find("rules"); it != parsed->end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& rule : *it) {
      if (!rule.is_string()) return std::nullopt;
      out.rules.push_back(rule.get<std::string>());
    }
  }
  return out;
}

bool has_rule(const ApprovalsFile& file, std::string_view key) {
  return std::find(file.rules.begin(), file.rules.end(), key) != file.rules.end();
}

std::string lower_words(std::string_view text) {
  const std::string lower = system::to_lower(text);
  std::string out;
  for (auto word : system::white_space_words(lower)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Questions about a tool other than a shell, keyed by the tool and what it touches:
// Claude Code's file prompts ("Create file" over the path) and MCP tool prompts ("Tool
// use" over "server — Tool title (MCP)"), Codex's MCP tool approvals.
std::optional<std::string> tool_key(const std::vector<std::string>& lines) {
  if (lines.size() >= 2) {
    std::string header = lower_words(lines[0]);
    if (header.ends_with(" file") && header.find(' ') == header.rfind(' '))
      return fmt::format("{}: {}", header, lines[1]);
    if (header == "tool use") {
      std::string tool = lower_words(lines[1]);
      if (tool.ends_with("(mcp)")) {
        tool.resize(tool.size() - 5);
        std::string trimmed(system::trim(tool));
        tool = std::move(trimmed);
      }
      while (tool.ends_with(':')) tool.pop_back();
      if (!tool.empty()) return fmt::format("tool: {}", tool);
    }
  }
  static constexpr std::string_view kAllow = "allow the ";
  static constexpr std::string_view kServer = " mcp server to run tool ";
  for (const auto& line : lines) {
    std::string lower = system::to_lower(line);
    auto server = lower.find(kServer);
    if (!lower.starts_with(kAllow) || server == std::string::npos) continue;
    std::string name(system::trim(std::string_view(line).substr(kAllow.size(), server - kAllow.size())));
    std::string_view rest = std::string_view(line).substr(server + kServer.size());
    while (!rest.empty() && (rest.back() == '?' || rest.back() == '"')) rest.remove_suffix(1);
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    if (!name.empty() && !rest.empty()) return fmt::format("tool: {} {}", name, rest);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> approval_key(const ScreenQuestion& question) {
  if (!question.yes_no || question.cursor_menu || question.trust_prompt) return std::nullopt;
  const auto text_lines = system::nonempty_trimmed_lines(question.text);
  if (auto tool = tool_key(text_lines)) return tool;
  std::optional<std::string> command_line;
  if (auto given = system::nonempty_trimmed_lines(question.command); !given.empty()) {
    command_line = given.front();
  } else if (!text_lines.empty()) {
    if (system::to_lower(text_lines.front()).ends_with("command") && text_lines.size() > 1)
      command_line = text_lines[1];
    // Codex shows the command it would run as "$ git status".
    for (const auto& line : text_lines)
      if (!command_line && line.starts_with("$ ")) command_line = line.substr(2);
  }
  if (command_line) {
    auto words = system::white_space_words(*command_line);
    std::size_t i = 0;
    while (i < words.size() && words[i].find('=') != std::string_view::npos && !words[i].starts_with('-')) ++i;
    if (i == words.size()) return std::nullopt;
    std::string_view program = words[i];
    if (auto slash = program.find_last_of("/\\"); slash != std::string_view::npos) program.remove_prefix(slash + 1);
    std::string name = system::to_lower(program);
    if (i + 1 < words.size() && !words[i + 1].starts_with('-') && only_name_chars(words[i + 1]))
      return fmt::format("run: {} {}", name, system::to_lower(words[i + 1]));
    return fmt::format("run: {}", name);
  }
  auto lines = system::nonempty_trimmed_lines(question.text);
  if (lines.empty()) return std::nullopt;
  std::string phrase = lines.front() == lines.back() ? lines.front() : fmt::format("{}: {}", lines.front(), lines.back());
  std::string lower = system::to_lower(phrase);
  std::string words;
  for (auto word : system::white_space_words(lower)) {
    std::string normal = normalised_word(word);
    if (normal.empty()) continue;
    if (!words.empty()) words += ' ';
    words += normal;
  }
  return fmt::format("ask: {}", words);
}

std::optional<std::uint8_t> yes_choice(const ScreenQuestion& question) {
  const QuestionOption* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& option : question.options) {
    if (!starts_with_word(option.label, "yes") && !starts_with_word(option.label, "allow")) continue;
    std::size_t length = system::utf8_char_count(system::trim(option.label));
    if (!best || length < best_length || (length == best_length && option.key < best->key)) {
      best = &option;
      best_length = length;
    }
  }
  if (!best) return std::nullopt;
  return best->key;
}

std::optional<std::uint8_t> auto_approve_choice(const fs::path& folder, const ScreenQuestion& question) {
  auto key = approval_key(question);
  if (!key) return std::nullopt;
  auto reason = risk_reason(question);
  if (reason || is_irreversible(full_text(question))) {
    if (has_rule(load_approvals(folder), *key))
      system::log_line(kTag, fmt::format("'{}' card asked again: {}", *key, reason.value_or("unsafe words")));
    return std::nullopt;
  }
  if (!has_rule(load_approvals(folder), *key)) return std::nullopt;
  return yes_choice(question);
}

std::expected<bool, std::string> record_approval_answer(const fs::path& folder, const ScreenQuestion& question,
                                                        AnswerClass answer) {
  auto key = approval_key(question);
  if (!key) return false;
  auto reason = risk_reason(question);
  bool promotable = !reason && !is_irreversible(full_text(question)) && !is_irreversible(*key);
  auto lock = calendar::lock_file(folder / kLockName);
  if (!lock) return std::unexpected(lock.error());
  ApprovalsFile file = load_approvals(folder);
  std::uint32_t count = 0;
  bool had_streak = false;
  if (auto it = std::find_if(file.streaks.begin(), file.streaks.end(), [&](const auto& s) { return s.first == *key; });
      it != file.streaks.end()) {
    count = it->second;
    had_streak = true;
    file.streaks.erase(it);
  }
  if (answer != AnswerClass::yes) {
    auto before = file.rules.size();
    std::erase(file.rules, *key);
    bool revoked = file.rules.size() != before;
    system::log_line(kTag, fmt::format("streak reset for '{}' ({} after {}){}", *key,
                                       answer == AnswerClass::no ? "rejected" : "edited", count,
                                       revoked ? ", its rule revoked" : ""));
    if (count == 0 && !revoked) return false;
    if (auto saved = save_approvals(folder, file); !saved) return std::unexpected(saved.error());
    return false;
  }
  if (!promotable) {
    system::log_line(kTag, fmt::format("'{}' approved; never promoted ({})", *key,
                                       reason.value_or("irreversible, destructive or payment")));
    if (!had_streak) return false;
    if (auto saved = save_approvals(folder, file); !saved) return std::unexpected(saved.error());
    return false;
  }
  if (has_rule(file, *key)) return false;
  std::uint32_t next = count + 1;
  std::uint32_t threshold = file.threshold.value_or(kDefaultThreshold);
  bool promoted = next >= threshold;
  if (!promoted) {
    file.streaks.emplace_back(*key, next);
    if (file.streaks.size() > kMaxStreaks) file.streaks.erase(file.streaks.begin());
    system::log_line(kTag, fmt::format("'{}' approved unchanged, {} in a row", *key, next));
  } else {
    file.rules.push_back(*key);
    if (file.rules.size() > kMaxRules) file.rules.erase(file.rules.begin());
    system::log_line(kTag, fmt::format("'{}' promoted to an auto-approve rule after {} unchanged approvals in a row",
                                       *key, next));
  }
  if (auto saved = save_approvals(folder, file); !saved) return std::unexpected(saved.error());
  return promoted;
}

std::vector<std::string> list_approval_rules(const fs::path& folder) {
  auto rules = load_approvals(folder).rules;
  std::reverse(rules.begin(), rules.end());
  return rules;
}

std::expected<bool, std::string> revoke_rule(const fs::path& folder, std::string_view key) {
  auto lock = calendar::lock_file(folder / kLockName);
  if (!lock) return std::unexpected(lock.error());
  ApprovalsFile file = load_approvals(folder);
  auto before = file.rules.size();
  std::erase(file.rules, std::string(key));
  if (file.rules.size() == before) {
    system::log_line(kTag, fmt::format("revoke asked for '{}', which is no rule", key));
    return false;
  }
  if (auto saved = save_approvals(folder, file); !saved) return std::unexpected(saved.error());
  system::log_line(kTag, fmt::format("rule '{}' revoked", key));
  return true;
}

ApprovalsFile load_approvals(const fs::path& folder) {
  auto text = system::posix::read_file(file_path(folder));
  if (!text) return {};
  return decode(*text).value_or(ApprovalsFile{});
}

std::string encode_approvals(const ApprovalsFile& file) {
  Json out = Json::object();
  if (file.threshold) out["threshold"] = *file.threshold;
  Json streaks = Json::array();
  for (const auto& [key, count] : file.streaks) streaks.push_back(Json::array({key, count}));
  out["streaks"] = std::move(streaks);
  out["rules"] = file.rules;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<void, std::string> save_approvals(const fs::path& folder, const ApprovalsFile& file) {
  fs::path path = file_path(folder);
  system::AtomicWrite how;
  how.private_folder = false;
  how.temp = folder / fmt::format(".{}.{}.tmp", kFileName, ::getpid());
  auto written = system::write_file_atomic(path, encode_approvals(file), how);
  if (!written) {
    std::string error = written.error().text();
    system::log_line(kTag, fmt::format("could not save {}: {}", path.string(), error));
    return std::unexpected(error);
  }
  return {};
}

}  // namespace bm::agent
