/*
 * Two separate jobs share this code: getting a pull request through gh, and reading the ledger of
 * shipped ones. For a pull request, a program is located, asked for an open request of the branch,
 * and asked to create one only when none is reported; both answers are searched for an address
 * line. The ledger is read as a whole, each entry checked field by field, and a single bad entry
 * makes the result empty.
 */
#include "mission/publish/pull_request.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "agent/gh_run.h"
#include "git/commit_policy.h"
#include "mission/publish/publish_branch.h"
#include "system/agent_path.h"
#include "system/json.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLedger = "shipped-prs.json";

// stat follows symbolic links, so a link to a regular file counts, while a folder, a dangling link
// or an unreadable path does not.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program for a pull request: BRINDLEMOR_GH as given, else the found gh, else "gh".
std::string gh_program() {
  if (const char* named = std::getenv("BRINDLEMOR_GH")) {
    std::string_view trimmed = system::trim(named);
    // Trimming only decides whether the variable is blank; a value that is not blank is returned
    // untrimmed and without checking that the file exists.
    if (!trimmed.empty()) return std::string(named);
  }
  return find_gh(std::nullopt).value_or("gh");
}

std::optional<std::string> first_address(std::string_view text) {
  while (!text.empty()) {
    auto next = text.find('\n');
    std::string_view line = system::trim(text.substr(0, next));
    if (line.starts_with("http")) return std::string(line);
    // The last line has no newline. Without this break, npos + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    if (next == std::string_view::npos) break;
    text.remove_prefix(next + 1);
  }
  return std::nullopt;
}

// Accepts an entry as an object with named keys or as an array with the same values by position.
// The first problem found becomes the error text.
[[nodiscard]] std::expected<ShippedPr, std::string> shipped_pr_from(const Json& value) {
  // The order matters twice: it gives the positions in the array form, and the first five must
  // line up with the string members in `texts` below.
  static constexpr std::string_view kKeys[] = {"branch", "tipSha", "prUrl", "baseBranch", "workBranch", "created"};
  auto field = [&](std::size_t index) -> const Json* {
    if (value.is_array()) return index < value.size() ? &value[index] : nullptr;
    auto found = value.find(std::string(kKeys[index]));
    return found == value.end() ? nullptr : &*found;
  };
  if (!value.is_object() && !value.is_array()) return std::unexpected("an entry is neither an object nor an array");
  // An array cannot leave out the work branch, since its positions would no longer be certain; an
  // object can.
  if (value.is_array() && value.size() != 6) return std::unexpected("an entry array does not hold 6 values");
  ShippedPr entry;
  std::string* texts[] = {&entry.branch, &entry.tip_sha, &entry.pr_url, &entry.base_branch, &entry.work_branch};
  for (std::size_t i = 0; i < 5; ++i) {
    const Json* v = field(i);
    if (!v) {
      // Only an absent key is excused. A `workBranch` of null is present but not a string, so it
      // is refused below.
      if (i == 4) continue;  // the only optional key
      return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
    }
    if (!v->is_string()) return std::unexpected(fmt::format("`{}` is not a string", kKeys[i]));
    *texts[i] = v->get<std::string>();
  }
  const Json* created = field(5);
  if (!created) return std::unexpected("missing field `created`");
  if (!created->is_number_integer()) return std::unexpected("`created` is not an integer");
  // Values above INT64_MAX do not fit the signed field: 9223372036854775807 passes,
  // 9223372036854775808 is refused.
  if (created->is_number_unsigned() && created->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::unexpected("`created` is out of range");
  entry.created = created->get<std::int64_t>();
  return entry;
}

}  // namespace

std::optional<std::string> find_program(const std::optional<std::string>& explicit_path,
                                        const std::vector<std::string>& candidates, std::string_view search_path,
                                        const std::vector<std::string>& names) {
  // An explicit path that is blank or not a regular file is no error; the search simply goes on to
  // the candidates.
  if (explicit_path) {
    std::string trimmed(system::trim(*explicit_path));
    if (!trimmed.empty() && regular_file(trimmed)) return trimmed;
  }
  for (const auto& candidate : candidates)
    if (regular_file(candidate)) return candidate;
  std::string_view rest = search_path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // Empty parts are skipped, so "/a::/b" searches /a and /b and not the current folder, which a
    // shell would include.
    if (!folder.empty())
      for (const auto& name : names) {
        // All names are tried in one folder before the next, so folder order outranks name order.
        std::string path = std::string(folder) + "/" + name;
        if (regular_file(path)) return path;
      }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The fixed install places are tried before the search path, so a gh there wins over one found
// earlier on the path.
std::optional<std::string> find_gh(const std::optional<std::string>& explicit_path) {
  return find_program(explicit_path, {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"},
                      system::agent_search_path(system::CandidateTest::Exists), {"gh"});
}

PullRequestText pull_request_text(const hub::Mission& mission, std::string_view suggested_title) {
  PullRequestText text;
  text.title = mission.commit && git::is_latin_text(*mission.commit) ? *mission.commit
                                                                           : std::string(suggested_title);
  auto body = mission.extra.find("prBody");
  // A `prBody` that is not a string is treated like a missing one.
  text.body = body && body->is_string() ? body->get<std::string>() : text.title;
  return text;
}

[[nodiscard]] std::expected<std::string, std::string> open_pull_request(std::string_view branch, std::string_view base,
                                                          std::string_view title, std::string_view body,
                                                          const fs::path& folder) {
  std::string program = gh_program();
  std::string path = system::agent_search_path(system::CandidateTest::Exists);
  // Asking first lets a repeated publish reuse its open request. The filter prints nothing for a
  // closed or merged one, so those lead on to a new request.
  auto viewed = agent::run_gh(program,
                              {"pr", "view", std::string(branch), "--json", "url,state", "--jq",
                               "select(.state == \"OPEN\") | .url"},
                              folder, path, branch, push_timeout());
  // Only a failure to run gh ends here. A run that reports failure goes on to create, because gh
  // also fails when the branch has no pull request.
  if (!viewed) return std::unexpected(viewed.error());
  if (viewed->ok)
    if (auto address = first_address(viewed->text)) return *address;
  auto created = agent::run_gh(program,
                               {"pr", "create", "--base", std::string(base), "--head", std::string(branch), "--title",
                                std::string(title), "--body", std::string(body)},
                               folder, path, branch, push_timeout());
  if (!created) return std::unexpected(created.error());
  // Success without an address line still counts as failure, since the caller needs an address to
  // record.
  if (created->ok)
    if (auto address = first_address(created->text)) {
      system::log_line("publish", fmt::format("opened the pull request {} of {} into '{}'", *address, branch, base));
      return *address;
    }
  return std::unexpected(fmt::format("{}: {}", system::ui_is_korean() ? "PR을 올리지 못했습니다" : "gh did not open the pull request",
                                     system::trim(created->text)));
}

std::vector<ShippedPr> read_shipped_prs(const fs::path& folder) {
  fs::path file = folder / kLedger;
  // A path with a trailing slash has an empty filename, so "/work/app/" takes "app" from its
  // parent path. The log lines then name the folder without its full path.
  std::string where = folder.filename().empty() ? folder.parent_path().filename().string() : folder.filename().string();
  auto text = system::posix::read_file(file);
  if (!text) {
    // A missing ledger is the ordinary case of a folder that has shipped nothing, so it is not
    // logged.
    if (text.error().kind == system::IoError::Kind::os && text.error().os_error == ENOENT) return {};
    system::log_line("pr-ship", fmt::format("could not read {} in {}: {}", kLedger, where, text.error().text()));
    return {};
  }
  auto invalid = [&](std::string_view why) {
    system::log_line("pr-ship", fmt::format("invalid {} in {}: {}", kLedger, where, why));
    return std::vector<ShippedPr>{};
  };
  auto parsed = parse_json(*text);
  if (!parsed) return invalid(parsed.error());
  if (!parsed->is_array()) return invalid("the ledger is not an array");
  std::vector<ShippedPr> entries;
  for (const auto& value : *parsed) {
    auto entry = shipped_pr_from(value);
    // Entries already read are dropped too, so callers do not get a partial ledger.
    if (!entry) return invalid(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace bm::mission
