/*
 * Fits the texts of a template to this machine and guards the paths it names. Placeholders for the
 * project and home folders are replaced in plain strings, in nested JSON and in the fields of a
 * watch, all through expand_path_placeholders. Separate helpers rename bot mentions, reduce engine
 * names to a known set and test a target path against the project folder. The functions keep no
 * shared state, but check_project_path reads the file system, so its answer holds only for the
 * moment of the call.
 */
#include "template/template_text.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "system/paths.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::templates {
namespace fs = std::filesystem;

namespace {

// Text that was put in is not searched again, so a replacement containing the pattern can't loop.
// The pattern must not be empty: find would then match at the same place forever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

// The folder as text without its trailing separators; nullopt when only separators remain.
std::optional<std::string> folder_text(const fs::path& folder) {
  std::string text = system::utf8_lossy(folder.string());
  // "/home/ann/" becomes "/home/ann", so "{{HOME}}/x" expands with a single separator.
  std::size_t end = text.find_last_not_of("/\\");
  if (end == std::string::npos) return std::nullopt;
  return text.substr(0, end + 1);
}

bool is_name_char(char32_t cp) { return cp == '-' || cp == '_' || system::is_alphanumeric_code_point(cp); }

}  // namespace

std::string expand_path_placeholders(std::string_view text, const std::optional<fs::path>& project) {
  bool has_root = text.find(kProjectRootPlaceholder) != std::string_view::npos;
  if (!has_root && text.find(kHomePlaceholder) == std::string_view::npos) return std::string(text);
  std::string out(text);
  if (project && has_root) {
    std::string raw = system::utf8_lossy(project->string());
    // A project at "/" has no text left after trimming, so its raw path is used. For the home
    // folder the same case leaves the placeholder standing, as does a missing project for its own.
    std::string root = folder_text(*project).value_or(raw);
    out = replace_all(out, kProjectRootPlaceholder, root);
  }
  if (out.find(kHomePlaceholder) != std::string::npos) {
    if (auto home = folder_text(system::home_dir())) out = replace_all(out, kHomePlaceholder, *home);
  }
  return out;
}

void expand_json_placeholders(Json& value, const std::optional<fs::path>& project) {
  if (value.is_string()) {
    value = expand_path_placeholders(value.get<std::string>(), project);
  } else if (value.is_array() || value.is_object()) {
    // Recursion reaches array elements and object values; object keys keep their placeholders.
    for (auto& entry : value) expand_json_placeholders(entry, project);
  }
}

void expand_watch_placeholders(bot::BotWatch& watch, const std::optional<fs::path>& project) {
  if (watch.probe) watch.probe = expand_path_placeholders(*watch.probe, project);
  if (watch.paths)
    for (auto& path : *watch.paths) path = expand_path_placeholders(path, project);
  // The extra keys are rebuilt in a second container from expanded copies, and the old one is
  // replaced only once all are done.
  system::ExtraKeys expanded;
  for (const auto& [key, value] : watch.extra) {
    Json copy = value;
    expand_json_placeholders(copy, project);
    expanded.set(key, std::move(copy));
  }
  watch.extra = std::move(expanded);
}

std::string rewrite_mentions(std::string_view text, const MentionMap& renamed) {
  if (renamed.empty() || text.find('@') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t sign = text.find('@', at);
    if (sign == std::string_view::npos) break;
    out.append(text.substr(at, sign + 1 - at));
    std::size_t end = sign + 1;
    while (end < text.size()) {
      auto [cp, length] = system::code_point_at(text, end);
      if (length == 0 || !is_name_char(cp)) break;
      end += length;
    }
    std::string_view name = text.substr(sign + 1, end - sign - 1);
    // A name character right before the sign means the text is no mention. With bob renamed to
    // bob-2, "@Bob hi" becomes "@bob-2 hi", while "a@bob" stays as it is.
    auto before = system::code_point_before(text, sign);
    bool glued = sign > 0 && before && is_name_char(*before);
    if (!name.empty() && !glued) {
      // The map's keys are lower case, so the name is lowered for the lookup; a name that isn't
      // found is written back with its own capitals.
      auto found = renamed.find(system::to_lower(name));
      out.append(found != renamed.end() ? std::string_view(found->second) : name);
    } else {
      out.append(name);
    }
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

std::string normalize_engine(std::string_view engine) {
  static constexpr std::array<std::string_view, 6> kKnown = {"claude", "codex", "antigravity", "grok", "dadi", "tav"};
  // The comparison is exact, so "Codex" with a capital also ends up as "claude".
  for (auto known : kKnown)
    if (engine == known) return std::string(engine);
  return "claude";
}

std::expected<void, std::string> check_project_path(const fs::path& project, const fs::path& target, bool must_exist) {
  std::error_code ec;
  // Fails when the project folder does not exist, so that is reported even if must_exist is false.
  fs::path canonical_project = fs::canonical(project, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string escapes = "Template file path escapes the project directory.";
  auto p = project.begin();
  auto t = target.begin();
  // Comparing part by part rather than as text keeps "/p/app2/x" from counting as inside "/p/app".
  // Afterwards t stands at the first part below the project.
  for (; p != project.end(); ++p) {
    if (p->empty()) continue;  // a trailing separator
    if (t == target.end() || *p != *t) return std::unexpected(escapes);
    ++t;
  }
  fs::path walked = project;
  for (; t != target.end(); ++t) {
    if (t->empty()) continue;
    walked /= *t;
    struct stat info {};
    // lstat looks at the link itself where stat would follow it. A part that can't be examined,
    // such as one not created yet, is passed over. Links in the project's own path are not looked
    // at, since the walk starts below it.
    if (::lstat(walked.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) return std::unexpected("Refused symbolic link inside project: " + walked.string());
  }
  if (must_exist) {
    // Both paths are compared again with links and dot parts resolved, which is possible only for
    // a target that exists.
    fs::path canonical_target = fs::canonical(target, ec);
    if (ec) return std::unexpected(ec.message());
    auto a = canonical_project.begin();
    auto b = canonical_target.begin();
    for (; a != canonical_project.end(); ++a, ++b)
      if (b == canonical_target.end() || *a != *b) return std::unexpected(escapes);
  }
  return {};
}

}  // namespace bm::templates
