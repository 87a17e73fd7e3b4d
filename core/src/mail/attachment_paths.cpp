/*
 * Turns a path given by a caller into a resolved location and decides whether a mail's file may be
 * written there or read from there. resolve_attachment_path first refuses on the raw text, then
 * resolves links, then compares the result component by component with the mail-files folder and
 * the project roots. check_send_attachment reuses that decision and adds tests on the file's kind
 * and on names. Both sides of a comparison must go through resolve_path_lenient first, because
 * path_components_under compares text alone. Nothing is kept between calls.
 */
#include "mail/attachment_paths.h"

#include <filesystem>
#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/log.h"
#include "system/secret_files.h"
#include "system/text.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

// Steps 0 to 40 give 41 tries, so at most 40 missing trailing components can be peeled off before
// resolving gives up.
constexpr int kMaxResolveSteps = 40;

void log_mail(const std::string& line) { system::log_line("mail", line); }

bool ends_with_separator(std::string_view p) { return p.ends_with('/') || p.ends_with('\\'); }

bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where plain char is signed, UTF-8 bytes from 0x80 up would be negative and pass as below 32;
    // the cast prevents that.
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 32 || b == 127) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

// Looks for a whole ".." component, with either slash as separator: "a/../b" and "a\..\b" match,
// "a..b" does not. It has to see the raw text, since normalizing removes every "..".
bool climbs_out(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Resolved in the same way as the folders it is compared with, so a linked home still matches.
// With HOME unset or empty there is no value, and project_root_candidate skips its home test.
std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return resolve_path_lenient(home);
}

// Both members hold resolved paths. The order of roots matters: relative paths are joined to the
// first one.
struct Places {
  fs::path mail_files;
  std::vector<fs::path> roots;
};

Places places_of(const fs::path& data, const std::optional<fs::path>& working, const std::optional<fs::path>& project) {
  Places p{resolve_path_lenient(data / "mail-files"), {}};
  const auto home = home_folder();
  // The project comes before the working folder, so the working folder takes relative paths only
  // when the project is absent or does not qualify.
  for (const auto& folder : {project, working})
    if (auto root = project_root_candidate(folder, home, data)) p.roots.push_back(*root);
  return p;
}

// The log line carries the reason alone; the path itself goes only into the text returned to the
// caller.
std::unexpected<std::string> refuse_saving(std::string_view given, std::string_view reason) {
  log_mail(fmt::format("attached file not saved: {}", reason));
  return std::unexpected(fmt::format(
      "{} is not a place attached files may be saved: {}. Save into the project folder, or leave path out for "
      "Brindlemor's mail-files folder.",
      given, reason));
}

std::unexpected<std::string> refuse_sending(std::string_view given, std::string_view reason) {
  log_mail(fmt::format("attachment not sent: {}", reason));
  return std::unexpected(fmt::format(
      "{} cannot be attached: {}. Attach a file inside the project folder or Brindlemor's mail-files folder.", given,
      reason));
}

// Works on the name, not the content. "terraform.tfstate.backup" is listed whole because it does
// not end in ".tfstate"; the last test takes names such as "client_secret_1.json".
bool may_hold_secrets(const std::string& name) {
  const std::string lower = system::to_lower(name);
  if (system::is_secret_file_name(lower)) return true;
  for (std::string_view exact : {".envrc", ".pgpass", ".htpasswd", "secrets.yml", "secrets.yaml", "secrets.json",
                                 "service-account.json", "terraform.tfstate.backup"})
    if (lower == exact) return true;
  for (std::string_view ending : {".sealed", ".tfstate", ".tfvars", ".mobileprovision"})
    if (lower.ends_with(ending)) return true;
  return lower.starts_with("client_secret") && lower.ends_with(".json");
}

}  // namespace

// "/a/b/../c" becomes "/a/c". A ".." with nothing before it is dropped, so "/../x" gives "/x" and
// a relative path never begins with "..".
fs::path normalize_path_lexically(const fs::path& path) {
  fs::path out;
  for (const fs::path& part : path) {
    // A trailing separator iterates as an empty part; whether a folder is meant is told apart.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.has_filename()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

// Peels names off the end until the remaining head exists, then puts them back in order. If /p
// links to /q and /p/new is missing, "/p/new/a.txt" fails twice, /p resolves to /q, and the result
// is "/q/new/a.txt". This lets a file that is yet to be created be compared with resolved folders.
fs::path resolve_path_lenient(const fs::path& path) {
  const fs::path normal = normalize_path_lexically(path);
  fs::path head = normal;
  std::vector<fs::path> rest;
  for (int step = 0; step <= kMaxResolveSteps; ++step) {
    std::error_code ec;
    fs::path real = fs::canonical(head, ec);
    if (!ec) {
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) real /= *it;
      return real;
    }
    // Nothing is left to peel at the root or at a single relative name; the text-normalized path
    // is returned then.
    if (!head.has_filename() || !head.has_parent_path() || head.parent_path() == head) break;
    rest.push_back(head.filename());
    head = head.parent_path();
  }
  return normal;
}

// Whole components are compared, so "/p/ab" is not below "/p/a", while "/p/x/y" below "/p" gives
// "x" and "y". An empty list means equal paths and still counts as a value, so callers that need
// something strictly below must also test empty().
std::optional<std::vector<std::string>> path_components_under(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (const fs::path& b : base) {
    if (b.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != b) return std::nullopt;
    ++p;
  }
  std::vector<std::string> below;
  for (; p != path.end(); ++p)
    if (!p->empty()) below.push_back(p->string());
  return below;
}

std::optional<fs::path> project_root_candidate(const std::optional<fs::path>& folder,
                                               const std::optional<fs::path>& home, const fs::path& data) {
  if (!folder || !folder->string().starts_with('/')) return std::nullopt;
  fs::path f = resolve_path_lenient(*folder);
  if (!f.has_filename() || f == f.root_path() || !f.has_parent_path()) return std::nullopt;
  if (home && f == *home) return std::nullopt;
  const fs::path d = resolve_path_lenient(data);
  // The optionals are tested for a value, not for content, so a folder equal to the data folder is
  // turned down as well.
  if (path_components_under(f, d) || path_components_under(d, f)) return std::nullopt;
  return f;
}

std::expected<AttachmentTarget, std::string> resolve_attachment_path(const fs::path& data, std::string_view given,
                                                                     std::int64_t number,
                                                                     const std::optional<fs::path>& working,
                                                                     const std::optional<fs::path>& project) {
  // For mail 42 this is the folder mail-files/42 under data. It is neither created nor resolved
  // here.
  if (given.empty()) return AttachmentTarget{data / "mail-files" / std::to_string(number), true};
  if (given.starts_with('~')) return refuse_saving(given, "~ is not expanded");
  if (holds_control_character(given)) return refuse_saving(given, "it holds control characters");
  if (climbs_out(given)) return refuse_saving(given, "it climbs out with ..");
  // Must be read from the raw text, because normalizing drops the trailing separator that marks a
  // folder.
  const bool folder = ends_with_separator(given);
  const Places places = places_of(data, working, project);
  fs::path candidate;
  if (given.starts_with('/')) {
    candidate = fs::path(std::string(given));
  } else if (places.roots.empty()) {
    return refuse_saving(given, "a relative path needs a project folder");
  } else {
    candidate = places.roots.front() / std::string(given);
  }
  const fs::path c = resolve_path_lenient(candidate);
  // Tested ahead of the roots, so the rule on hidden names below does not apply inside mail-files.
  // The mail-files folder itself is no match.
  if (auto below = path_components_under(c, places.mail_files); below && !below->empty())
    return AttachmentTarget{c, folder};
  for (const fs::path& root : places.roots) {
    auto below = path_components_under(c, root);
    // A path that resolves to the root itself, such as ".", is passed over and ends in the refusal
    // at the bottom.
    if (!below || below->empty()) continue;
    for (const std::string& part : *below)
      if (part.starts_with('.')) return refuse_saving(given, "hidden folders and files such as .git are not written");
    return AttachmentTarget{c, folder};
  }
  return refuse_saving(given, places.roots.empty() ? "only Brindlemor's mail-files folder is open here"
                                                   : "it is outside the project folder");
}

std::expected<fs::path, std::string> check_send_attachment(const fs::path& data, std::string_view given,
                                                           const std::optional<fs::path>& working,
                                                           const std::optional<fs::path>& project) {
  if (ends_with_separator(given)) return std::unexpected(fmt::format("Attachment path is not a file: {}", given));
  auto target = resolve_attachment_path(data, given, 0, working, project);
  // The reason found for saving is replaced, since its wording speaks of writing files.
  if (!target) return refuse_sending(given, "it is outside the places files may be sent from");
  const fs::path& c = target->path;
  std::error_code ec;
  auto status = fs::status(c, ec);
  if (ec || !fs::exists(status)) return std::unexpected(fmt::format("Attachment file not found: {}", given));
  if (!fs::is_regular_file(status)) return std::unexpected(fmt::format("Attachment path is not a file: {}", given));
  std::vector<std::string> names;
  // Names are collected only from below the containing folder, so a hidden folder further up,
  // outside the project, does not block a file.
  if (auto below = path_components_under(c, resolve_path_lenient(data / "mail-files"))) {
    names = std::move(*below);
  } else {
    for (const auto& folder : {project, working}) {
      if (!folder) continue;
      if (auto inside = path_components_under(c, resolve_path_lenient(*folder))) {
        names = std::move(*inside);
        break;
      }
    }
  }
  // The name as given can differ from the resolved one when it is a link. Both are checked: a link
  // "notes.txt" to ".env" is refused for its target, a link ".x" to "notes.txt" for its own name.
  names.push_back(fs::path(std::string(given)).filename().string());
  for (const std::string& name : names) {
    if (name.starts_with('.')) return refuse_sending(given, "hidden folders and files are not sent");
    if (may_hold_secrets(name)) return refuse_sending(given, "it may hold secrets");
  }
  return c;
}

}  // namespace bm::mail
