/*
 * Resolves prd, run, url and file refs into a ResolvedRef and reads single mail rows for a ref.
 * The resolvers share one pattern: check the written value first, find the folder or record next,
 * then build a label, a title and a text. File reads go through read_prefix, which bounds how much
 * is loaded, and refusals return a sentence the user can act on, often with a log line beside it.
 * No state is kept, so each call reads the disk again.
 */
#include "bot/ref_kinds.h"

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <system_error>

#include "agent/address_check.h"
#include "bot/ref_git.h"
#include "bot/ref_guard.h"
#include "git/protected.h"
#include "git/worktree_lookup.h"
#include "hub/hub_folders.h"
#include "system/log.h"
#include "system/safe_name.h"
#include "system/sqlite.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "system/url.h"
#include "workflow/run_driver.h"
#include "workflow/run_record.h"
#include "workflow/workflow_file.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kUrlMaxBytes = 2048;
constexpr std::size_t kFileMaxBytes = 16384;
constexpr std::size_t kPrdNameMaxBytes = 120;
// Shared by several url refusals: quoting characters, bad syntax, user information and a missing
// host. The log lines tell these cases apart.
constexpr std::string_view kNeedsHost = "url: needs an address with a host, such as https://example.com/page.";

// An unreadable folder record and a record with an empty path both give none, so callers have one
// case to handle.
std::optional<fs::path> project_folder(const fs::path& hub_folder) {
  auto folder = hub::read_folder_json(hub_folder);
  if (!folder || folder->path.empty()) return std::nullopt;
  return fs::path(folder->path);
}

// The first "# " heading of the document, else the slug.
std::string prd_title(std::string_view slug, std::string_view content) {
  std::string_view rest = content;
  while (!rest.empty()) {
    // Trimming comes first, so an indented heading counts. "## Scope" does not match, and a bare
    // "#" is passed over in favour of a later heading.
    std::string_view line = system::trim(system::next_line(rest));
    if (line.starts_with("# ")) {
      std::string_view title = system::trim(line.substr(2));
      if (!title.empty()) return std::string(title);
    }
  }
  return std::string(slug);
}

std::optional<std::string> read_prefix(const fs::path& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(max_bytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(max_bytes));
  // A file shorter than max_bytes sets the end and fail flags, which is normal here, so only bad()
  // means a read error. gcount then cuts the buffer to the bytes that arrived.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool is_quoting_char(char c) { return c == '<' || c == '>' || c == '"' || c == '\'' || c == '`'; }

// Control characters (0-32, 127-159) or Unicode white space anywhere in the text.
bool has_control_or_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto [cp, length] = system::code_point_at(text, at);
    // A length of 0 would never move the loop forward, so it counts as a hit and the text is
    // refused.
    if (length == 0) return true;
    if (cp <= 32 || (cp >= 127 && cp <= 159) || system::is_unicode_space(cp)) return true;
    at += length;
  }
  return false;
}

// Compares the whole host, so "metadata.example.com" is no match. The caller must already have
// lower-cased it and removed final dots.
bool is_metadata_name(std::string_view host) {
  for (std::string_view name : {"metadata", "instance-data", "metadata-server", "metadata.google.internal"})
    if (host == name) return true;
  return false;
}

}  // namespace

// Parses the sign apart from the digits, because the magnitude of INT64_MIN does not fit a
// positive int64. It is read as unsigned and range-checked before the cast.
std::optional<std::int64_t> parse_ref_number(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  else if (text.starts_with('+')) text.remove_prefix(1);
  // Refuses a second plus sign, as in "++5" or "-+5", before the unsigned parser sees it.
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  auto magnitude = system::parse_plus_unsigned<std::uint64_t>(text);
  if (!magnitude) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative && *magnitude > max) return std::nullopt;
  // The negative side reaches one further: for -9223372036854775808 the magnitude equals max + 1,
  // and subtracting it from 0 in unsigned arithmetic gives the bit pattern of INT64_MIN.
  if (negative && *magnitude > max + 1) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

bool is_usable_prd_name(std::string_view name) {
  if (system::trim(name).empty() || name.size() > kPrdNameMaxBytes) return false;
  auto safe = system::safe_name_part(name);
  // A name the sanitizer would change is refused rather than altered, so the slug a user writes is
  // exactly the file name looked up.
  return safe && *safe == name;
}

std::expected<ResolvedRef, std::string> resolve_prd_ref(const fs::path& hub_folder, std::string_view value) {
  std::string slug(value);
  if (!is_usable_prd_name(slug) || is_secret_file_name(slug) || slug.find_first_of("/\\") != std::string::npos) {
    system::log_line("bot", fmt::format("ref prd refused an invalid slug of {} chars", system::utf8_char_count(slug)));
    return std::unexpected(fmt::format("prd:{} is not a PRD name: write prd:<slug> as the PRD page shows it.", slug));
  }
  auto project = project_folder(hub_folder);
  if (!project) return std::unexpected(std::string("This project has no folder, so it has no PRD."));
  // The order of roots is the order of preference: the project folder's copy wins, and the
  // worktree is read when that one is missing or unusable.
  std::vector<fs::path> roots{*project};
  if (auto worktree = git::find_worktree_by_branch(*project, git::project_work_branch(*project))) {
    std::error_code ec;
    if (fs::is_directory(worktree->folder, ec)) roots.push_back(worktree->folder);
  }
  for (const auto& root : roots) {
    fs::path file = root / "docs" / "prd" / (slug + ".md");
    std::error_code ec;
    // symlink_status looks at the link itself, while is_regular_file follows it. Without the first
    // test a linked PRD would be read from wherever it points; here it is passed over and the next
    // root is tried.
    if (fs::is_symlink(fs::symlink_status(file, ec)) || !fs::is_regular_file(file, ec)) continue;
    // Reads at most 1 MiB. The cut may split a character, which the lossy conversion below absorbs
    // instead of failing.
    auto content = read_prefix(file, 1 << 20);
    if (!content) continue;
    std::string text = system::utf8_lossy(*content);
    return ResolvedRef{fmt::format("prd prd:{}", slug), prd_title(slug, text), std::move(text)};
  }
  system::log_line("bot", fmt::format("ref prd:{} not found in {}", slug, hub_folder_name(hub_folder)));
  return std::unexpected(fmt::format("There is no PRD prd:{}.", slug));
}

std::expected<ResolvedRef, std::string> resolve_run_ref(const fs::path& data_folder, const fs::path& hub_folder,
                                                        std::string_view value) {
  std::string hub = hub_folder_name(hub_folder);
  auto slash = value.find('/');
  std::optional<std::int64_t> workflow_id, run_id;
  // Without a slash both numbers stay unset and the check below refuses the value. With "12 / 3"
  // the parts are trimmed and give workflow 12 and run 3.
  if (slash != std::string_view::npos) {
    workflow_id = parse_ref_number(system::trim(value.substr(0, slash)));
    run_id = parse_ref_number(system::trim(value.substr(slash + 1)));
  }
  if (!workflow_id || !run_id || *workflow_id < 1 || *run_id < 1) {
    system::log_line("bot", fmt::format("ref run refused in {}: not <workflow>/<run> numbers", hub));
    return std::unexpected(
        fmt::format("run:{} is not a workflow run: write run:<workflow number>/<run number>.", value));
  }
  auto folder = workflow::workflows_dir_in(data_folder, hub);
  if (!folder) return std::unexpected(folder.error());
  // Read before the run, so an unknown workflow and an unknown run get different messages; its
  // name also becomes the title.
  auto definition = workflow::read_workflow_file(*folder, *workflow_id);
  if (!definition) return std::unexpected(fmt::format("There is no workflow wf:{}.", *workflow_id));
  auto run = workflow::read_run_file(workflow::run_file_path(*folder, *workflow_id, *run_id));
  if (!run) return std::unexpected(fmt::format("There is no run {} of workflow wf:{}.", *run_id, *workflow_id));
  std::string text = fmt::format("run {} of workflow wf:{}, started by {}, {}", *run_id, *workflow_id, run->source,
                                 workflow::run_status_word(*run));
  // Points into run->steps, so it is valid as long as run is alive and its steps are not changed.
  const workflow::StepResult* failed = nullptr;
  std::size_t failed_at = 0;
  for (std::size_t i = 0; i < run->steps.size(); ++i)
    if (run->steps[i].state == "failed") {
      failed = &run->steps[i];
      // Steps are counted from 1 for the reader: a failure at index 1 is reported as step 2. The
      // first failed step is the one described.
      failed_at = i + 1;
      break;
    }
  if (failed) {
    std::string exit = failed->exit_code ? fmt::format(" with exit code {}", *failed->exit_code) : std::string();
    text += fmt::format(". Step {} {} failed{}: {}", failed_at, workflow::describe_step(failed->step), exit,
                        tail_line(failed->output));
  } else {
    // The loop overwrites the pointer at each step with output, so the final one stays. Steps that
    // printed nothing but white space do not hide an earlier result.
    const workflow::StepResult* last = nullptr;
    for (const auto& step : run->steps)
      if (!system::trim(step.output).empty()) last = &step;
    text += last ? fmt::format(". Last output: {}", tail_line(last->output)) : std::string(".");
  }
  return ResolvedRef{fmt::format("workflow run run:{}/{}", *workflow_id, *run_id), definition->name, std::move(text)};
}

// Judges an address from its text: scheme, user information, then the host as an IP address or a
// name. resolve_url_ref uses it as its last check.
bool is_public_web_address(std::string_view address) {
  auto url = system::parse_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return false;
  if (!url->username.empty() || !url->password.empty() || !url->host || url->host->empty()) return false;
  std::string host = *url->host;
  // IPv6 hosts are written in brackets; "[::1]" must become "::1" before it is tried as an
  // address.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (auto ip = agent::ip_from_text(host)) return !agent::ip_is_not_public(*ip);
  while (host.ends_with('.')) host.pop_back();
  host = system::to_lower_ascii(host);
  // A host made of dots alone is empty by now and is refused with the local names.
  if (host.empty() || host == "localhost" || is_metadata_name(host)) return false;
  // The leading dot ties the match to a whole label: "nas.local" is refused, "mylocal" is not.
  for (std::string_view suffix : {".local", ".localhost", ".internal"})
    if (host.ends_with(suffix)) return false;
  if (auto ip = agent::ip_from_text(host)) return !agent::ip_is_not_public(*ip);
  return true;
}

// Checks run from cheap text tests to the parsed address. is_public_web_address repeats some of
// them, but it gives just a yes or no, so testing them here first lets the user see the matching
// reason.
std::expected<ResolvedRef, std::string> resolve_url_ref(std::string_view value) {
  std::string lower = system::to_lower_ascii(value);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    system::log_line("bot", fmt::format("ref url refused: not http(s), {} chars", system::utf8_char_count(value)));
    return std::unexpected(std::string("url: takes only an http:// or https:// address."));
  }
  // The address is copied unchanged into the resolved text, where a line break would start a new
  // line of its own.
  if (value.size() > kUrlMaxBytes || has_control_or_space(value)) {
    system::log_line("bot", "ref url refused: control characters, spaces or too long");
    return std::unexpected(fmt::format(
        "url: takes one address of at most {} characters, without spaces or line breaks.", kUrlMaxBytes));
  }
  for (char c : value)
    if (is_quoting_char(c)) {
      system::log_line("bot", "ref url refused: quoting characters");
      return std::unexpected(std::string(kNeedsHost));
    }
  auto url = system::parse_url(value);
  if (!url) {
    system::log_line("bot", "ref url refused: invalid URL syntax");
    return std::unexpected(std::string(kNeedsHost));
  }
  if (!url->username.empty() || !url->password.empty()) {
    system::log_line("bot", "ref url refused: userinfo in URL");
    return std::unexpected(std::string(kNeedsHost));
  }
  if (!url->host || url->host->empty()) {
    system::log_line("bot", "ref url refused: no host");
    return std::unexpected(std::string(kNeedsHost));
  }
  if (!is_public_web_address(value)) {
    system::log_line("bot", "ref url refused: internal, private, or metadata host");
    return std::unexpected(std::string("url: cannot point to a local, private, or cloud metadata address."));
  }
  return ResolvedRef{fmt::format("page url:{}", *url->host), std::string(value),
                     fmt::format("Web page {}\nOpen it in Google Chrome via Brindlemor's browser_open tool to read it "
                                 "before you act.",
                                 value)};
}

std::expected<ResolvedRef, std::string> resolve_file_ref(const fs::path& hub_folder, std::string_view path_text,
                                                         const std::optional<fs::path>& base_given) {
  std::string hub = hub_folder_name(hub_folder);
  std::error_code ec;
  fs::path base;
  // A given base that is empty or not a folder is ignored without an error, and the project folder
  // takes its place.
  if (base_given && !base_given->empty() && fs::is_directory(*base_given, ec)) base = *base_given;
  else if (auto project = project_folder(hub_folder)) base = *project;
  else return std::unexpected(std::string("This project has no folder, so file: cannot be read."));

  std::string shown(path_text);
  fs::path relative(shown);
  // A first test on the written path, before the disk is touched. Any ".." is refused, even in
  // "a/../b.txt", which would stay inside.
  bool inside = !relative.has_root_path();
  for (const auto& part : relative)
    if (part == "..") inside = false;
  if (!inside) {
    system::log_line("bot", fmt::format("ref file refused in {}: the path leaves the project folder", hub));
    return std::unexpected(
        fmt::format("file:{} is not a path inside the project: write file:<path from the project folder>.", shown));
  }
  // Links are resolved on both sides. If the project folder is itself reached through a link,
  // comparing an unresolved base with a resolved file would make files inside it look outside.
  fs::path real_base = fs::canonical(base, ec);
  if (ec) return std::unexpected(std::string("The project folder cannot be read."));
  fs::path real_file = fs::canonical(base / relative, ec);
  if (ec) return std::unexpected(fmt::format("There is no file {} in the project.", shown));
  // The relative path shows where the file really is: a target beside the base gives
  // "../other.txt", and one with a different root, such as another drive, gives an empty path.
  fs::path inner = real_file.lexically_relative(real_base);
  bool leads_out = inner.empty() || inner.is_absolute();
  for (const auto& part : inner)
    if (part == "..") leads_out = true;
  if (leads_out) {
    system::log_line("bot", fmt::format("ref file refused in {}: a link leads out of the project folder", hub));
    return std::unexpected(fmt::format("file:{} leads out of the project folder.", shown));
  }
  std::string inner_text = inner.generic_string();
  // Tests the resolved path, so a link with a harmless name is judged by the file it leads to.
  if (is_secret_path(inner_text)) {
    system::log_line("bot", fmt::format("ref file refused in {}: a secret or key file", hub));
    return std::unexpected(fmt::format("file:{} may hold secrets, so it is not handed to a bot.", shown));
  }
  // Folders are refused here at the latest, including the base itself, which an empty path or "."
  // resolves to.
  if (!fs::is_regular_file(real_file, ec)) return std::unexpected(fmt::format("file:{} is not a file.", shown));
  // A longer file is not refused; its first 16384 bytes are handed over.
  auto bytes = read_prefix(real_file, kFileMaxBytes);
  if (!bytes) return std::unexpected(fmt::format("file:{} cannot be read.", shown));
  std::string_view text = *bytes;
  if (!system::is_valid_utf8(text)) {
    // Only a character cut by the size limit may be dropped.
    auto kept = bytes->size() == kFileMaxBytes ? utf8_before_cut(text) : std::nullopt;
    if (!kept) return std::unexpected(fmt::format("file:{} is not a text file.", shown));
    text = *kept;
  }
  if (text.find('\0') != std::string_view::npos) return std::unexpected(fmt::format("file:{} is not a text file.", shown));
  // Label and title carry the resolved path with forward slashes, which differs from the written
  // one when a link was followed.
  return ResolvedRef{fmt::format("file file:{}", inner_text), inner_text, std::string(text)};
}

// Every failure, from a missing database to an unknown number, gives the same "There is no mail"
// message, so callers cannot tell them apart.
std::expected<MailRow, std::string> read_mail_row(const fs::path& data_folder, std::int64_t number) {
  std::string none = fmt::format("There is no mail {}.", number);
  fs::path file = data_folder / "mail.sqlite";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::unexpected(none);
  auto db = system::SqliteDb::open(file, system::SqliteDb::Mode::read_only);
  if (!db) return std::unexpected(none);
  system::open_sqlite_lean(*db);
  // NULLIF turns an empty body into NULL, so COALESCE moves on to the snippet, and then to an
  // empty text when that is NULL too.
  auto statement = db->prepare(
      "SELECT COALESCE(from_name, ''), COALESCE(from_addr, ''), COALESCE(subject, ''), "
      "COALESCE(NULLIF(body_text, ''), snippet, '') FROM messages WHERE id = ?1");
  // SQLite rejects a statement that names an unknown column while preparing it, so a table without
  // body_text lands here and is read by its snippet.
  if (!statement)
    statement = db->prepare(
        "SELECT COALESCE(from_name, ''), COALESCE(from_addr, ''), COALESCE(subject, ''), COALESCE(snippet, '') "
        "FROM messages WHERE id = ?1");
  if (!statement) return std::unexpected(none);
  // Bound as its decimal text: the INTEGER column takes it back as the exact number.
  if (!statement->bind_text(1, std::to_string(number))) return std::unexpected(none);
  auto row = statement->step();
  // Separates two cases that end alike: the step itself failed, or it succeeded and found no row.
  if (!row || !*row) return std::unexpected(none);
  return MailRow{statement->column_text(0), statement->column_text(1), statement->column_text(2),
                 statement->column_text(3)};
}

}  // namespace bm::bot
