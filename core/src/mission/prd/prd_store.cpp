/*
 * Names, locates, writes and seeds the Markdown files that hold PRDs. A name passes
 * validate_prd_slug before it becomes a path, and prd_file_path then has resolve_in_project walk
 * that path step by step so that it stays within the checkout. A PRD may exist in both the project
 * folder and the work branch's worktree; prd_folders lists the candidates and prd_home_folder
 * picks the copy modified last. Failures come back as text in std::expected, and no state is kept
 * between calls.
 */
#include "mission/prd/prd_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "git/worktree_lookup.h"
#include "project/repo_texts.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return system::utf8_lossy(path.native()); }

bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}

// ASCII letters and digits, and the letters and numbers of the rest of Unicode.
bool is_letter_or_digit(char32_t cp) {
  if (cp < 0x80) return is_ascii_alnum(cp);
  // Code points from 0x80 to 0xA9 are turned down here without asking the Unicode lookup.
  return cp >= 0xAA && system::is_alphanumeric_code_point(cp);
}

bool is_ascii_punctuation(char32_t cp) {
  return (cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) || (cp >= 123 && cp <= 126);
}

// Windows device names, refused so the repository stays usable there.
bool is_reserved_device(std::string_view name) {
  // Only the part before the first dot counts, without trailing blanks and in any ASCII case:
  // "con.notes" and "Lpt1 .x" are both refused. "COM10" passes, as its stem has five characters.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '\t')) stem.pop_back();
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Compares whole path components rather than characters, so /work/app2 does not count as inside
// /work/app. The root itself counts as inside. Both paths should be canonical, because ".." and
// links are not resolved here.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::string prd_message(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}

std::vector<fs::path> prd_folders(const fs::path& project, std::string_view work_branch) {
  std::vector<fs::path> folders{project};
  if (work_branch.empty()) return folders;
  auto worktree = git::find_worktree_by_branch(project, work_branch);
  if (!worktree) return folders;
  std::error_code ec;
  // Two spellings of one folder must not list it twice. When equivalent fails it returns false,
  // and the plain path comparison below decides instead.
  if (fs::equivalent(worktree->folder, project, ec)) return folders;
  ec.clear();
  if (worktree->folder != project && fs::is_directory(worktree->folder, ec)) folders.push_back(worktree->folder);
  return folders;
}

fs::path new_prd_folder(const fs::path& project, std::string_view work_branch) {
  std::vector<fs::path> folders = prd_folders(project, work_branch);
  system::log_line("prd", fmt::format("new PRDs go to {} ({})", path_text(folders.back()),
                                      folders.size() == 1 ? std::string("project folder") : std::string(work_branch)));
  // prd_folders puts the project first and the worktree, if there is one, after it, so the last
  // entry prefers the worktree.
  return folders.back();
}

fs::path prd_home_folder(const std::vector<fs::path>& folders, std::string_view slug) {
  if (folders.empty()) return {};
  const fs::path* best = nullptr;
  std::int64_t best_time = 0;
  for (const fs::path& folder : folders) {
    auto file = prd_file_path(folder, slug);
    if (!file || !regular_file(*file)) continue;
    std::error_code ec;
    auto time = fs::last_write_time(*file, ec);
    // A copy whose time cannot be read still counts as found, with time 0, so it loses to a copy
    // with a later time but beats having none.
    std::int64_t millis = ec ? 0 : modified_millis(time);
    if (!best || millis > best_time) {
      best = &folder;
      best_time = millis;
    }
  }
  return best ? *best : folders.front();
}

std::expected<std::string, std::string> validate_prd_slug(std::string_view name) {
  std::string_view slug = system::trim(name);
  if (slug.empty()) return std::unexpected(prd_message("PRD name cannot be empty.", "PRD 이름이 비어 있습니다."));
  if (system::utf8_char_count(slug) > 80)
    return std::unexpected(prd_message("PRD name is too long.", "PRD 이름이 너무 깁니다."));
  auto invalid = [] { return std::unexpected(prd_message("Invalid PRD file name.", "사용할 수 없는 PRD 파일 이름입니다.")); };
  if (!system::is_valid_utf8(slug)) return invalid();
  // A leading '-' can be taken for an option by command-line tools, and a leading '.' hides the
  // file on Unix.
  if (slug.starts_with('-') || slug.starts_with('.') || slug.ends_with('.')) return invalid();
  if (slug.find("..") != std::string_view::npos) return invalid();
  for (std::size_t at = 0; at < slug.size();) {
    auto [cp, length] = system::code_point_at(slug, at);
    if (length == 0) return invalid();
    // A slash is not in this set, so a valid slug is always a single path component.
    if (!is_letter_or_digit(cp) && cp != ' ' && cp != '-' && cp != '.' && cp != '_') return invalid();
    at += length;
  }
  if (is_reserved_device(slug)) return invalid();
  return std::string(slug);
}

// Runs of separators shrink to one, and those at the ends are dropped: "Login & Sign-up!" becomes
// "login-sign-up". The space after "Login" gives '-', the '&' and the next space add nothing, and
// the '-' left by '!' is popped at the end.
std::string slugify_title(std::string_view title) {
  std::string_view text = system::trim(title);
  std::string slug;
  std::size_t count = 0;
  bool last_separator = false;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = system::code_point_at(text, at);
    if (length == 0) {
      // A byte that does not decode is skipped alone, so the rest of the title is still used.
      ++at;
      continue;
    }
    std::string_view piece = text.substr(at, length);
    at += length;
    if (is_letter_or_digit(cp)) {
      std::string lower = system::to_lower(piece);
      // Lowercasing one code point can yield several, so each is counted by itself. The cap of 64
      // stays under the 80 that validate_prd_slug allows, and whole code points are appended so
      // the cut never splits one.
      for (std::size_t i = 0; i < lower.size();) {
        auto [low, low_length] = system::code_point_at(lower, i);
        if (low_length == 0) break;
        if (count < 64) {
          slug.append(lower, i, low_length);
          ++count;
        }
        i += low_length;
      }
      last_separator = false;
    } else if (cp == ' ' || cp == '-' || cp == '_' || system::is_unicode_space(cp) || is_ascii_punctuation(cp)) {
      if (!slug.empty() && !last_separator && count < 64) {
        slug.push_back(cp == '_' ? '_' : '-');
        ++count;
        last_separator = true;
      }
    }
  }
  while (!slug.empty() && (slug.back() == '-' || slug.back() == '_')) slug.pop_back();
  // A title can slugify to a name that is still refused: "Con" gives "con", a device name, and so
  // ends as "prd".
  auto valid = validate_prd_slug(slug);
  if (slug.empty() || !valid) return "prd";
  return slug;
}

std::expected<std::string, std::string> prd_relative_path(std::string_view slug) {
  auto valid = validate_prd_slug(slug);
  if (!valid) return std::unexpected(valid.error());
  return fmt::format("{}/{}.md", kPrdDir, *valid);
}

std::expected<fs::path, std::string> prd_file_path(const fs::path& folder, std::string_view slug) {
  auto valid = validate_prd_slug(slug);
  if (!valid) return std::unexpected(valid.error());
  return resolve_in_project(folder, {"docs", "prd", fmt::format("{}.md", *valid)});
}

std::expected<fs::path, std::string> resolve_in_project(const fs::path& folder,
                                                        const std::vector<std::string>& components) {
  std::error_code ec;
  // The root is resolved first, so the project folder may itself be reached through a symlink;
  // only the components below it must not be links.
  fs::path root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path built = folder;
  auto refuse = [&](std::string_view reason) {
    system::log_line("prd", fmt::format("{} refused: {}", path_text(built), reason));
    return std::unexpected(prd_message("That path leaves the project folder.", "프로젝트 밖으로 이어지는 경로입니다."));
  };
  for (const std::string& component : components) {
    // An absolute component replaces what was built so far, as joining paths would; the checks
    // below then judge it on its own.
    if (component.starts_with('/'))
      built = component;
    else
      built /= component;
    struct stat info {};
    if (::lstat(built.c_str(), &info) != 0) {
      // A missing step is neither a link nor a place outside, and new PRDs need it to pass. Later
      // components are still checked.
      if (errno == ENOENT) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    // lstat looks at the link itself, so a link is refused even when it points back into the
    // project.
    if (S_ISLNK(info.st_mode)) return refuse("a symlink");
    fs::path real = fs::canonical(built, ec);
    if (ec) return std::unexpected(ec.message());
    if (!inside(real, root)) return refuse("outside the project");
  }
  return built;
}

std::expected<void, std::string> write_prd_file(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  std::string name = path.filename().string();
  if (!system::is_valid_utf8(name)) name = "prd";
  // The temporary file sits in the target's own folder because rename replaces a file atomically
  // only within one file system. The process id keeps two processes from sharing a name.
  fs::path temp = path.parent_path() / fmt::format(".{}.{}.bm-tmp", name, ::getpid());
  ::unlink(temp.c_str());
  // O_EXCL insists on a new file, which is why a leftover from an earlier run with the same
  // process id is unlinked first.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto fail = [&](std::string error) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      // The message is copied before close, which may change errno.
      std::string error = std::strerror(errno);
      ::close(fd);
      return fail(error);
    }
    if (wrote == 0) {
      ::close(fd);
      return fail("failed to write whole buffer");
    }
    // write may accept only part of the buffer, so the loop goes on with what remains.
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Some file systems report a write error only at close, so the rename waits for its result and
  // the old file stays in place on failure.
  if (::close(fd) != 0) return fail(std::strerror(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

std::int64_t modified_millis(fs::file_time_type time) {
  auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
  // Times before 1970 become 0, the same value prd_home_folder uses for an unreadable time.
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::string prd_title(std::string_view slug, std::string_view text) {
  for (const std::string& line : system::lines_of(text)) {
    std::string_view trimmed = system::trim(line);
    // The space after the single '#' rules out deeper headings such as "## Flow".
    if (!trimmed.starts_with("# ")) continue;
    std::string_view rest = system::trim(trimmed.substr(2));
    if (!rest.empty()) return std::string(rest);
  }
  return std::string(slug);
}

std::string prd_template(std::string_view language, std::string_view title, std::string_view note) {
  const project::RepoTexts& row = project::repo_texts(language);
  std::string_view heading = system::trim(title);
  if (heading.empty()) heading = "PRD";
  std::string_view idea = system::trim(note);
  // A note goes in as written, while the hint that stands in for a missing one becomes a list
  // item.
  std::string background = idea.empty() ? fmt::format("- {}", row.background_hint) : std::string(idea);
  return fmt::format("# {}\n\n## {}\n{}\n\n## {}\n1. {}\n2. {}\n\n## {}\n- \n\n## {}\n- \n\n## {}\n- \n\n## {}\n- [ ] \n",
                     heading, row.background_heading, background, row.flow_heading, row.flow_first_step,
                     row.flow_second_step, row.requirements_heading, row.out_of_scope_heading,
                     row.edge_cases_heading, row.acceptance_heading);
}

}  // namespace bm::mission
