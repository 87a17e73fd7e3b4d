/*
 * Renders the rules document and places it where the agent tools read it. `deliver_agent_rules`
 * drives the work: it renders the text, asks `agent_rules_targets` for the destinations, writes
 * the data copy and then handles each tool in turn. Files shared with the user are read, merged
 * around the marker pair and written back only if their bytes differ, so a repeated run with the
 * same rules changes nothing. Reads and writes both go through the symlink check first. A tool's
 * flag becomes true only when its file holds the text.
 */
#include "agent/agents_md.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system/app_settings.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::agent {
namespace fs = std::filesystem;
namespace {

// Counted in bytes and applied to each file read here, whereas `kTavLimit` below is counted in
// UTF-8 characters of the merged file.
constexpr std::size_t kRuleFileLimit = 1048576;
constexpr std::size_t kTavLimit = 32768;
constexpr std::string_view kManifest = "{\"name\":\"brindlemor\",\"description\":\"Brindlemor's agent rules\"}\n";

// The fixed section bodies, placed by `render_agent_rules` in numeric order with the tailoring
// between `kS3` and `kS4`. They carry no trailing newline, because the renderer adds the spacing.
// Any edit changes the rendered bytes, so the next delivery rewrites the files.
constexpr std::string_view kS1 =
    R"(Project instructions: Before starting work, check the project root for both `CLAUDE.md` and `AGENTS.md` and follow whichever exist (`CLAUDE.md` is the primary source of truth when both exist; if only `AGENTS.md` exists, follow `AGENTS.md`). Never modify user-owned rules in `CLAUDE.md` or `AGENTS.md` (except inside Brindlemor's managed PRD marker block).)";
constexpr std::string_view kS2 =
    R"(Memory: Keep durable user preferences, conventions, and tacit knowledge in the project's `MEMORY.md` file (keep it under 100 lines and never modify its first rule), and read `MEMORY.md` before starting work when it exists. If `MEMORY.md` does not exist yet and durable knowledge needs to be recorded, create it starting with its immutable line-1 rule (`1. Keep this file dynamic and under 100 lines. AI must not modify this first rule.`, or the matching localized line-1 rule of the project). Because `MEMORY.md` must be committed to git repositories, every creation or update to `MEMORY.md` in a git project must happen inside a mission: never edit `MEMORY.md` directly in a main checkout without committing; when outside a mission, create a mission with `mission_create` to update and commit `MEMORY.md`. In a non-git folder project, create or update `MEMORY.md` directly in the folder.)";
constexpr std::string_view kS3 =
    R"(Commits and missions: A project's `brindlemor` / `brindlemor-*` work branch (integration branch) and main checkout never commit changes automatically and block direct agent edits and commits. Whenever a request requires changing or committing any repository file (code, docs, config, scripts, `MEMORY.md`, etc.) while you are outside an active mission, automatically hand the work to a mission with `mission_create` (passing `project` when targeting another project) instead of editing or committing directly — do this on your own even when the user does not mention creating a mission.)";
constexpr std::string_view kS4 =
    R"(Browser: for web pages and screenshots use Brindlemor's Google Chrome browser tools (browser_open, browser_state, browser_screenshot, browser_click, browser_type, browser_do, browser_close on the brindlemor server) with screenshot coordinates (x, y), and always close your agent window with browser_close when finished; never download, install, reference, or launch Chrome for Testing, chrome-headless-shell, or a separate test Chrome build, never launch Google Chrome or Chromium directly (no headless Chrome, puppeteer, playwright or `open -a "Google Chrome"`), and never use Claude in Chrome. Clear what blocks the task yourself: accept cookie banners, close pop-ups and Chrome's prompts, allow a permission the task needs, and sign in with Chrome's saved logins or vault_get credentials; hand off only passkeys, CAPTCHA, 2FA or final payment. Dezuraz Eve runtime, tests, and benchmarks all drive the user's real installed Google Chrome on the virtual display or off-screen agent window via chrome_launcher, never Chrome for Testing; only non-Chrome app UI DOM checks use Brindlemor's hidden webview-host.)";
constexpr std::string_view kS5 =
    R"(Mail: always use Brindlemor's built-in mail tools (mail_list, mail_read, mail_send, mail_mark, mail_attachment on the brindlemor server) for reading, searching, replying to, or sending email. Never launch, open, or automate macOS Mail.app or any external mail client (never run `open -a Mail`, `open -b com.apple.mail`, `open mailto:...`, AppleScript `tell application "Mail"`, or Computer Use tools targeting Mail), and never click `mailto:` links or "Open Mail" confirmation prompts in Chrome.)";
constexpr std::string_view kS6 =
    R"(Saved info: values entered in the right sidebar's 'Info' tab (정보) are read live without restarting or resuming the session. Read saved notes, logins, documents, SSH hosts, and variables with `vault_list` and `vault_get` on the brindlemor server; saved `env` variables are also refreshed automatically as `$NAME` in shell commands. Never ask the user to resume or restart the session to read newly saved Info values.)";
constexpr std::string_view kS7 =
    R"(Engineering: (1) Bugs and regressions: before reading code for a theory, build one command (a failing test, a script, a CLI call) that reproduces the user's exact symptom, fast and with the same verdict every run, and run it; shrink it to the smallest case that still fails; list a few ranked hypotheses, each with the prediction that would prove it wrong, and test them one change at a time; tag temporary debug logs with one unique prefix such as `[DEBUG-a4f2]` and remove them all before finishing; turn the repro into a regression test that fails before the fix and passes after it, at the seam where the bug really happens, and name the confirmed cause in the commit message. For a slowdown, measure a baseline before changing code. (2) Tests: test behavior through public interfaces, not internals; take expected values from an independent source (a known-good literal, the documented requirement), never recomputed the way the code computes them; keep mocks true to what the real dependency returns; work in vertical slices, one failing test, then the least code that passes it. (3) Reviews: judge two things separately and report both: whether the change follows the project's rules (`CLAUDE.md`, `AGENTS.md`, `MEMORY.md`), and whether it does what the issue or mission asked.)";
constexpr std::string_view kS8 =
    R"(Polish: before the user reads a text you wrote (a channel message, an issue title or comment, a summary, a document, a mission criterion), pass it to the `polish` tool of the brindlemor server, which works in every language the app speaks: it settles Korean particle pairs such as 을(를), names the stock phrases of that language that make a text read machine-written, and gives that language's writing rules. Rewrite each flagged phrase as the concrete fact it stands for, keep names, ticket numbers, paths, commands and numbers as they are, and add or drop no fact. Use the text it returns.)";

void log(const std::string& line) { system::log_line("session", line); }

// An empty variable counts as unset, so callers need only one check before they fall back to a
// default.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Changes only A to Z and keeps the length, so an offset found in the lowered copy is valid in the
// original text. `clean_rules` depends on this when it erases.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An absent path and a failed lookup both give false, which makes the caller skip that tool.
bool is_folder(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::is_directory(*path, ec);
}

// Drops comments that name a marker word, then every bare marker word, so the rules
// can never open or close a block by themselves.
std::string clean_rules(std::string_view rules) {
  // Works in two passes: the first copies the text while leaving out whole comments that name a
  // marker, the second erases marker words left outside comments. Ordinary comments stay as they
  // were.
  std::string out;
  std::size_t at = 0;
  while (at < rules.size()) {
    std::size_t open = rules.find("<!--", at);
    if (open == std::string_view::npos) {
      out.append(rules.substr(at));
      break;
    }
    out.append(rules.substr(at, open - at));
    std::size_t close = rules.find("-->", open + 4);
    // An unclosed comment has no end to cut at, so the rest is copied as it stands and the second
    // pass removes marker words from it.
    if (close == std::string_view::npos) {
      out.append(rules.substr(open));
      break;
    }
    std::string_view comment = rules.substr(open, close + 3 - open);
    std::string inner = ascii_lower(rules.substr(open + 4, close - open - 4));
    if (inner.find("brindlemor:begin") == std::string::npos && inner.find("brindlemor:end") == std::string::npos)
      out.append(comment);
    at = close + 3;
  }
  for (std::string_view word : {std::string_view("brindlemor:begin"), std::string_view("brindlemor:end")}) {
    // The search starts again from the front after each erase, because removing a word can join
    // its neighbours into a new one: "brindlemor:bebrindlemor:begingin" becomes "brindlemor:begin"
    // and needs a second round.
    for (std::size_t found = ascii_lower(out).find(word); found != std::string::npos; found = ascii_lower(out).find(word))
      out.erase(found, word.size());
  }
  // The merge adds its own newline before the end marker, so trailing whitespace here would leave
  // blank lines inside the block.
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' || out.back() == '\r' ||
                          out.back() == '\v' || out.back() == '\f'))
    out.pop_back();
  return out;
}

// Turns a write outcome into the delivery flag. An unchanged file counts as delivered, since it
// already holds the text. The byte count logged is that of the rules, not of the merged file.
bool log_rules_delivery(std::string_view label, const fs::path& path, const WriteOutcome& outcome, std::size_t bytes) {
  if (const auto* failed = std::get_if<WriteFailed>(&outcome)) {
    log(fmt::format("rules: AGENTS.md could not be delivered to {} via {} ({}); it gets the rules on its command line",
                    label, path.string(), failed->error));
    return false;
  }
  log(fmt::format("rules: AGENTS.md ({} bytes) delivered to {} via {}{}", bytes, label, path.string(),
                  std::holds_alternative<Unchanged>(outcome) ? " (unchanged)" : ""));
  return true;
}

// A rule file's current text: empty when missing; nothing (with the reason) when it
// cannot be read or is not UTF-8.
std::expected<std::string, std::string> existing_rules_file(const fs::path& path) {
  auto bytes = read_capped_file(path);
  if (!bytes) {
    std::error_code ec;
    // Only a path that truly is not there counts as empty. A dangling symlink, an oversized file
    // or a permission error keeps its error, because treating it as empty would make the merge
    // replace text that was not read.
    if (!fs::exists(fs::symlink_status(path, ec)) && refuse_symlink_in_path(path)) return std::string();
    return std::unexpected(bytes.error());
  }
  if (!system::is_valid_utf8(*bytes)) return std::unexpected(fmt::format("{} is not valid UTF-8", path.string()));
  return *bytes;
}

// Characters from the start of the trimmed text to the end of its last end marker.
std::size_t chars_through_last_block(std::string_view text) {
  // Only the part up to the block's end matters, since a cut after it leaves the rules whole. If
  // the end marker finishes at character 30000 of 40000, the result is 30000; without a marker the
  // whole trimmed text counts.
  text = system::trim(text);
  std::size_t end = text.rfind(kRulesEnd);
  std::string_view counted = end == std::string_view::npos ? text : text.substr(0, end + kRulesEnd.size());
  return system::utf8_char_count(counted);
}

}  // namespace

// Leaves a target empty when it must not be touched, and the delivery skips empty ones. At most
// one of the two tav targets is set.
RulesTargets agent_rules_targets(const fs::path& data) {
  RulesTargets targets;
  targets.data_copy = data / "agents" / "AGENTS.md";
  std::error_code ec;
  fs::path home = system::home_dir();
  fs::path real_data = fs::canonical(data, ec);
  // When the first lookup failed, the second is skipped so that it cannot clear `ec`. Comparing
  // canonical paths lets a differently spelled or linked path to the default folder still count as
  // the default; a folder that cannot be resolved is treated as isolated.
  fs::path real_default = ec ? fs::path() : fs::canonical(system::default_data_dir(), ec);
  if (ec || real_data != real_default) {
    log("rules: isolated Brindlemor home; the engines' global rule files are left alone");
    return targets;
  }
  targets.codex_folder = env_text("CODEX_HOME") ? fs::path(*env_text("CODEX_HOME")) : home / ".codex";
  targets.antigravity_folder = home / ".gemini" / "config";
  std::string switch_text = ascii_lower(system::trim(env_text("TAV_AGENTS_MD").value_or("")));
  // Switches off tav alone, as the other two targets are already set by now.
  if (switch_text == "0" || switch_text == "no" || switch_text == "off" || switch_text == "false") return targets;
  // An explicit file takes precedence over the folder search below. A relative one is resolved
  // against the current directory, and if that cannot be read, the folder search is used after
  // all.
  if (auto global = env_text("TAV_GLOBAL_AGENTS_MD"); global && !system::trim(*global).empty()) {
    fs::path file(std::string(system::trim(*global)));
    if (file.is_absolute()) {
      targets.tav_global_file = file;
      return targets;
    }
    fs::path here = fs::current_path(ec);
    if (!ec) {
      targets.tav_global_file = here / file;
      return targets;
    }
  }
  // The variable names a file, and the rules go beside it: /x/tav/config.json gives /x/tav. A bare
  // file name has no parent, so the next choice applies.
  if (auto config = env_text("TAV_CONFIG"); config && fs::path(*config).has_parent_path())
    targets.tav_folder = fs::path(*config).parent_path();
  else if (auto xdg = env_text("XDG_CONFIG_HOME"))
    targets.tav_folder = fs::path(*xdg) / "tav";
  else
    targets.tav_folder = home / ".config" / "tav";
  return targets;
}

std::string render_agent_rules(const fs::path& data) {
  // Trimmed so that the blank lines around this section come only from the renderer, however the
  // user's text ends.
  std::string tailoring(system::trim(system::tailoring_rules_text(data)));
  std::string text = "# Brindlemor agent rules\n\n";
  // `after` sets the spacing: a blank line between sections, and a single newline after the last
  // so the document ends with just one.
  auto section = [&](std::string_view heading, std::string_view body, std::string_view after) {
    text += fmt::format("## {}\n\n{}{}", heading, body, after);
  };
  section("Project Instructions", kS1, "\n\n");
  section("Memory", kS2, "\n\n");
  section("Commits", kS3, "\n\n");
  section("Tailoring", tailoring, "\n\n");
  section("Browser", kS4, "\n\n");
  section("Mail", kS5, "\n\n");
  section("Saved Info", kS6, "\n\n");
  section("Engineering", kS7, "\n\n");
  section("Writing", kS8, "\n");
  log("rules: AGENTS.md rendered");
  return text;
}

std::string ready_prompt(std::string_view request, std::string_view rules) {
  if (rules.empty()) return std::string(request);
  if (request.empty()) return fmt::format("{}.\n\nReply only \"Ready.\" and wait for my request.", rules);
  return fmt::format("{}\n\n{}", request, rules);
}

// Merging the same rules into its own result gives the same bytes, which lets `write_if_changed`
// leave the file alone.
std::string merge_rules_block(std::string_view existing, std::string_view rules) {
  // The block ends without a newline. When it replaces an old one, the text after the old end
  // marker follows directly and keeps its own line break.
  std::string block = fmt::format("{}\n{}\n{}", kRulesBegin, clean_rules(rules), kRulesEnd);
  std::size_t begin = existing.find(kRulesBegin);
  if (begin != std::string_view::npos) {
    // Takes the last end marker and the first begin marker, so several blocks, with whatever lies
    // between them, collapse into one.
    std::size_t end = existing.rfind(kRulesEnd);
    // The end marker must start at or after the end of the begin marker. Otherwise the subtraction
    // below would describe no real block, and the new one is appended instead.
    if (end != std::string_view::npos && end >= begin + kRulesBegin.size())
      return fmt::format("{}{}{}", existing.substr(0, begin), block, existing.substr(end + kRulesEnd.size()));
  }
  // Each case leaves exactly the newlines needed for a blank line before the block: "a" gets two,
  // "a\n" gets one, and "a\n\n" gets none. An empty file starts with the block itself.
  if (existing.empty()) return block + "\n";
  if (existing.ends_with("\n\n")) return fmt::format("{}{}\n", existing, block);
  if (existing.ends_with("\n")) return fmt::format("{}\n{}\n", existing, block);
  return fmt::format("{}\n\n{}\n", existing, block);
}

// Checks the path one component at a time from its start with `lstat`, which reports a link itself
// and not its target. A link in any parent folder is therefore refused too.
std::expected<void, std::string> refuse_symlink_in_path(const fs::path& path) {
  fs::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0) {
      // Nothing can exist below a missing component, so the rest needs no check. This lets a file
      // that is yet to be created pass.
      if (errno == ENOENT) return {};
      return std::unexpected(fmt::format("{}: {}", prefix.string(), std::strerror(errno)));
    }
    if (S_ISLNK(info.st_mode)) return std::unexpected(fmt::format("refused symlink in path: {}", prefix.string()));
  }
  return {};
}

std::expected<std::string, std::string> read_capped_file(const fs::path& path) {
  if (auto refused = refuse_symlink_in_path(path); !refused) return std::unexpected(refused.error());
  // `O_NOFOLLOW` guards only the last component, at the moment of opening; the parents are covered
  // by the walk above.
  system::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  struct stat info {};
  // Asks the open descriptor and not the path, so the answer concerns the very file that is read
  // next.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  std::string bytes;
  char buffer[65536];
  // Reading continues while the size is at most the limit, so a file of exactly 1048576 bytes gets
  // one more read, finds its end and is accepted. One byte more ends the loop and is refused
  // below, with no more than one extra buffer held in memory.
  while (bytes.size() <= kRuleFileLimit) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrives; that is no error, and the read is
    // repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (bytes.size() > kRuleFileLimit)
    return std::unexpected(fmt::format("{} exceeds {} bytes", path.string(), kRuleFileLimit));
  return bytes;
}

WriteOutcome write_if_changed(const fs::path& path, std::string_view bytes) {
  if (auto refused = refuse_symlink_in_path(path); !refused) return WriteFailed{refused.error()};
  // A failed read does not stop here: a file that is not there yet has nothing to compare and goes
  // on to the write.
  if (auto current = read_capped_file(path); current && *current == bytes) return Unchanged{};
  // The tools' folders are the user's; only the data folder's own folders are made private.
  system::AtomicWrite how;
  how.private_folder = false;
  if (auto written = system::write_file_atomic(path, bytes, how); !written) return WriteFailed{written.error().text()};
  return Written{};
}

// Returns the text even when nothing could be written, because a tool whose flag is false still
// needs it by another way.
RulesDelivery deliver_agent_rules(const fs::path& data) {
  RulesDelivery delivery;
  delivery.text = render_agent_rules(data);
  const std::string& text = delivery.text;
  RulesTargets targets = agent_rules_targets(data);
  // The data copy comes first, and its failure ends the delivery with every flag false, so no
  // global file is touched.
  WriteOutcome copy = write_if_changed(targets.data_copy, text);
  if (const auto* failed = std::get_if<WriteFailed>(&copy)) {
    log(fmt::format("rules: AGENTS.md could not be written to {} ({}); agents get the rules in their first message",
                    targets.data_copy.string(), failed->error));
    return delivery;
  }

  // A missing folder is not created and nothing is logged for it; the flag just stays false. The
  // same holds for the tools below.
  if (is_folder(targets.codex_folder)) {
    fs::path path = *targets.codex_folder / "AGENTS.md";
    auto existing = existing_rules_file(path);
    // A read error is passed on as a failed write, so the file stays as it is and the reason
    // reaches the log.
    WriteOutcome outcome =
        existing ? write_if_changed(path, merge_rules_block(*existing, text)) : WriteOutcome(WriteFailed{existing.error()});
    delivery.codex = log_rules_delivery("codex", path, outcome, text.size());
  }

  if (is_folder(targets.antigravity_folder)) {
    fs::path plugin = *targets.antigravity_folder / "plugins" / "brindlemor";
    fs::path path = plugin / "rules" / "AGENTS.md";
    // The manifest goes first, and the rules are written only if it succeeded. The outcome logged
    // is that of the last step tried.
    WriteOutcome outcome = write_if_changed(plugin / "plugin.json", kManifest);
    // The plugin folder is the system's own: the rules go in whole, without markers.
    if (!std::holds_alternative<WriteFailed>(outcome)) outcome = write_if_changed(path, text);
    delivery.antigravity = log_rules_delivery("antigravity", path, outcome, text.size());
  }

  std::optional<fs::path> tav;
  if (targets.tav_global_file) {
    // For an explicit file only its parent folder must exist, since the file itself may be new.
    if (is_folder(targets.tav_global_file->parent_path())) tav = *targets.tav_global_file;
  } else if (is_folder(targets.tav_folder)) {
    tav = *targets.tav_folder / "AGENTS.md";
  }
  if (tav) {
    auto existing = existing_rules_file(*tav);
    // The result of the log call is dropped on purpose: it is false for a failed write, which the
    // flag already is.
    if (!existing) {
      log_rules_delivery("tav", *tav, WriteFailed{existing.error()}, text.size());
    } else if (std::string merged = merge_rules_block(*existing, text); chars_through_last_block(merged) <= kTavLimit) {
      // The limit applies to the merged text and not to the rules alone: 30000 characters of the
      // user's text ahead of a 5000-character block exceed 32768, while text after the block does
      // not count.
      delivery.tav = log_rules_delivery("tav", *tav, write_if_changed(*tav, merged), text.size());
    } else {
      // Nothing is written in this case, so the file keeps its former content, including a block
      // from an earlier run.
      log(fmt::format("rules: TAV global AGENTS.md at {} exceeds {} chars so Brindlemor's block would be truncated; "
                      "falling back to first message",
                      tav->string(), kTavLimit));
    }
  }
  return delivery;
}

}  // namespace bm::agent
