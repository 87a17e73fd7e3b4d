/*
 * Turns a Git remote and a work branch into checked names for the pull-request steps. Text goes
 * through the character checks first, because whatever passes is placed on a git command line. The
 * remote's URL is reduced to "owner/repo", the form in which a pull request's head repository is
 * compared. Listing and deleting ship branches both build on the "ship/<work branch>/" naming and
 * report git failures only as an empty or missing result.
 */
#include "mission/pr_ship/ship_lookup.h"

#include <fmt/format.h>
#include <optional>

#include "git/output.h"
#include "git/runner.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only ASCII letters, so any other byte must match exactly and the locale plays no part.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The next character of UTF-8 text from `at`, which moves past it; U+FFFD for a bad byte.
char32_t next_char(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or one
  // that can't start a sequence.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // Stepping a single byte past bad or cut-off input keeps the callers' loops moving and lets the
  // next byte be tried as a new start.
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  // The shift leaves just the lead's payload bits. For bytes C3 A9 the length is 2, the mask 0x1F
  // and the start value 3; the loop then gives 3 * 64 + 0x29 = 0xE9.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return c;
}

// Control characters by code point (C0, blank and below, DEL and C1) or Unicode white space.
bool holds_control_or_space(std::string_view text, char32_t first_allowed) {
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = next_char(text, at);
    // A `first_allowed` of 33 refuses the blank (32) as well as the control characters below it.
    if (c < first_allowed || (c >= 127 && c <= 159) || system::is_unicode_space(c)) return true;
  }
  return false;
}

// A missing key, a value that isn't a string and a non-object all give the empty string, so
// callers need one test only.
std::string trimmed_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(system::trim(it->get_ref<const std::string&>()));
}

bool ref_exists(const fs::path& project, const std::string& ref) {
  return git::run_git({"rev-parse", "-q", "--verify", "--end-of-options", ref}, project).ok;
}

}  // namespace

std::string ship_prefix(std::string_view work_branch) { return fmt::format("ship/{}/", system::trim(work_branch)); }

std::string ship_branch_name(std::string_view work_branch, std::string_view commit) {
  return ship_prefix(work_branch) + std::string(commit.substr(0, 7));
}

// A leading "-" is refused because git would read it as an option. The text is decoded first since
// a letter such as C3 80 holds a byte between 127 and 159 without being a control character.
bool is_safe_git_arg(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = next_char(text, at);
    if (c < 32 || (c >= 127 && c <= 159)) return false;
  }
  return true;
}

bool is_github_name(std::string_view text) {
  if (text.empty() || !ascii_alnum(text.front())) return false;
  for (char c : text)
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return text.find("..") == std::string_view::npos;
}

std::optional<std::string> parse_github_repo(std::string_view url) {
  std::string_view text = system::trim(url);
  if (text.empty() || holds_control_or_space(text, 33)) return std::nullopt;
  const std::string ssh_short = fmt::format("git@{}:", kGithubHostName);
  const std::string ssh_url = fmt::format("ssh://git@{}/", kGithubHostName);
  std::string rest;
  if (text.starts_with(ssh_short)) {
    rest = text.substr(ssh_short.size());
  } else if (text.starts_with(ssh_url)) {
    rest = text.substr(ssh_url.size());
  } else if (text.starts_with("https://") || text.starts_with("http://")) {
    auto parsed = system::parse_url(text);
    // The host may be in any case here, while the two SSH prefixes must match exactly. A query or
    // fragment rules the URL out.
    if (!parsed || !parsed->host || !equal_ignoring_ascii_case(*parsed->host, kGithubHostName) || parsed->query ||
        parsed->fragment)
      return std::nullopt;
    std::string_view path = parsed->path;
    while (path.starts_with('/')) path.remove_prefix(1);
    rest = path;
  } else {
    return std::nullopt;
  }
  while (rest.ends_with('/')) rest.pop_back();
  // Runs after the trailing slashes are gone, otherwise ".git/" would keep its suffix.
  if (rest.ends_with(".git")) rest.resize(rest.size() - 4);
  auto slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string_view owner = std::string_view(rest).substr(0, slash);
  std::string_view name = std::string_view(rest).substr(slash + 1);
  // Exactly one slash may remain: "a/b/c" splits into "a" and "b/c" and is refused. An empty owner
  // or name fails the name check.
  if (name.find('/') != std::string_view::npos || !is_github_name(owner) || !is_github_name(name)) return std::nullopt;
  return rest;
}

std::vector<std::string> gh_repo_args(const fs::path& project, std::string_view remote) {
  std::string url = git::first_line(git::run_git({"remote", "get-url", std::string(remote)}, project));
  if (auto repo = parse_github_repo(url)) return {"-R", *repo};
  return {};
}

bool is_same_repo_pr(const Json& pr, const std::optional<std::string>& expected) {
  if (!pr.is_object()) return false;
  auto cross = pr.find("isCrossRepository");
  // Only an explicit false passes; a missing or non-boolean flag counts as another repository.
  if (cross == pr.end() || !cross->is_boolean() || cross->get<bool>()) return false;
  std::string want = expected ? std::string(system::trim(*expected)) : std::string();
  // With no expected repository, the flag alone decides.
  if (want.empty()) return true;
  auto member = [&](std::string_view key) -> const Json& {
    // A lasting null value lets the lambda return a reference for absent keys, which
    // `trimmed_text` then reads as empty.
    static const Json none;
    auto it = pr.find(key);
    return it == pr.end() ? none : *it;
  };
  std::string login = trimmed_text(member("headRepositoryOwner"), "login");
  std::string name = trimmed_text(member("headRepository"), "name");
  std::string head = !login.empty() && !name.empty() ? login + "/" + name
                                                     : trimmed_text(member("headRepository"), "nameWithOwner");
  // A head that can't be determined is never taken for a match.
  if (head.empty()) return false;
  return equal_ignoring_ascii_case(head, want);
}

std::map<std::string, std::string> list_remote_ship_branches(const fs::path& project, std::string_view remote,
                                                             std::string_view work_branch) {
  std::map<std::string, std::string> heads;
  if (!is_safe_git_arg(remote) || !is_safe_git_arg(work_branch)) return heads;
  auto out = git::run_git({"ls-remote", "--heads", "--", std::string(remote),
                           fmt::format("refs/heads/ship/{}/*", work_branch)},
                          project);
  if (!out.ok) return heads;
  const std::string prefix = ship_prefix(work_branch);
  for (const auto& line : system::lines_of(out.stdout_text)) {
    std::string_view rest = line;
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    std::vector<std::string_view> words;
    // Takes the first two words of "<commit><tab><ref>" and ignores anything after them.
    while (words.size() < 2) {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      if (rest.empty()) break;
      auto end = rest.find_first_of(" \t");
      words.push_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // 11 is the length of "refs/heads/", so a longer ref leaves a branch name that isn't empty.
    if (words.size() < 2 || words[1].size() <= 11 || !words[1].starts_with("refs/heads/")) continue;
    std::string branch(words[1].substr(11));
    if (branch.starts_with(prefix) && branch.size() > prefix.size()) heads[branch] = std::string(words[0]);
  }
  return heads;
}

// The three removals are independent: a failed push doesn't stop the local cleanup. The existence
// checks skip git calls that would have nothing to delete.
void delete_ship_branch(const fs::path& project, std::string_view remote, std::string_view branch) {
  if (!is_safe_git_arg(remote) || !is_safe_git_arg(branch)) return;
  const std::string name(branch);
  (void)git::run_git({"push", "--delete", "--", std::string(remote), name}, project);
  // The capital -D is needed because a squashed or rebased branch isn't an ancestor of main, and
  // -d would refuse it as unmerged.
  if (ref_exists(project, "refs/heads/" + name)) (void)git::run_git({"branch", "-D", "--", name}, project);
  const std::string tracking = fmt::format("refs/remotes/{}/{}", remote, name);
  if (ref_exists(project, tracking)) (void)git::run_git({"update-ref", "-d", "--end-of-options", tracking}, project);
}

}  // namespace bm::mission
