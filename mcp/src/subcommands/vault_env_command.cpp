/*
 * Asks the desktop program for saved variables and prints shell lines that bring the calling shell
 * up to date, for a POSIX shell or PowerShell. The answer is parsed strictly and then turned into
 * removals and settings; a failure on the way gives empty output and a log line. What was set last
 * is remembered in the calling shell itself: the script exports BRINDLEMOR_VAULT_NAMES, and the
 * next run reads it back to learn which names to remove.
 */
#include "subcommands/vault_env_command.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ostream>
#include <vector>

#include "server/ipc.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"
#include "vault/secret_names.h"

namespace bm::mcp {
namespace {

// Names go into the shell lines without quotes, so those from the reply and from the previous list
// have to pass this test before a line is built.
bool usable_name(std::string_view name) { return !vault::env_name_problem(name); }

bool all_digits(std::string_view text) {
  // Empty text is refused on purpose: a reply without a revision then falls back to "0" instead of
  // an empty value.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The words are views into `text` and must not outlive it. Runs of blanks count as one gap: " A  B
// " gives A and B.
std::vector<std::string_view> blank_separated(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && ascii_space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !ascii_space(text[end])) ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Ends without complaint in PowerShell too when the variable is already gone, because the error is
// silenced.
std::string removal_line(std::string_view name, ShellForm form) {
  if (form == ShellForm::powershell)
    return fmt::format("Remove-Item -Path 'Env:{}' -ErrorAction SilentlyContinue\n", name);
  return fmt::format("unset {}\n", name);
}

std::string setting_line(std::string_view name, std::string_view value, ShellForm form) {
  if (form == ShellForm::powershell) return fmt::format("$env:{} = {}\n", name, powershell_quote(value));
  return fmt::format("export {}={}\n", name, shell_quote_single(value));
}

}  // namespace

// Inside single quotes a POSIX shell has no escape, so a quote closes the text, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote_single(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // An environment value ends at its first NUL, so one cannot be carried over.
    if (c == '\0') continue;
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string powershell_quote(std::string_view text) {
  std::string quoted = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') continue;
    if (c == '\'') {
      quoted += "''";
      continue;
    }
    // U+2018 to U+201B are E2 80 98 .. E2 80 9B; PowerShell takes each as a quote too.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      std::string_view mark = text.substr(i, 3);
      quoted += mark;
      quoted += mark;
      // Together with the loop's own step this passes all three bytes of the mark, so its last two
      // are not copied again.
      i += 2;
      continue;
    }
    quoted += c;
  }
  return quoted + "'";
}

// Both keys may be missing: {} parses to no variables and an empty revision. A key that is present
// must have the right type.
std::expected<VaultEnvReply, std::string> parse_vault_env_reply(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("the reply is not a JSON object"));
  VaultEnvReply reply;
  if (auto vars = parsed->find("vars"); vars != parsed->end()) {
    if (!vars->is_object()) return std::unexpected(std::string("vars is not an object"));
    for (const auto& [name, value] : vars->items()) {
      // One value of the wrong type rejects the whole reply, so the shell is not left with only
      // part of the variables.
      if (!value.is_string()) return std::unexpected(fmt::format("the value of {} is not a text", name));
      reply.vars[name] = value.get<std::string>();
    }
  }
  if (auto rev = parsed->find("rev"); rev != parsed->end()) {
    if (!rev->is_string()) return std::unexpected(std::string("rev is not a text"));
    reply.rev = rev->get<std::string>();
  }
  return reply;
}

std::string vault_env_script(const VaultEnvReply& reply, std::string_view previous_names, ShellForm form) {
  std::string rev = all_digits(reply.rev) ? reply.rev : std::string("0");
  // The reply's names come in byte order; where two trim to one name the later gives the value.
  std::map<std::string, std::string> kept;
  for (const auto& [name, value] : reply.vars) {
    std::string trimmed(system::trim(name));
    if (usable_name(trimmed)) kept[trimmed] = value;
  }
  std::string out;
  // With previous names "A B" and a reply holding B and C, this removes A; then B and C are set
  // and the names become 'B C'. A name in both lists is simply overwritten.
  for (std::string_view word : blank_separated(previous_names)) {
    std::string old(system::trim(word));
    if (usable_name(old) && !kept.contains(old)) out += removal_line(old, form);
  }
  std::string names;
  for (const auto& [name, value] : kept) {
    out += setting_line(name, value, form);
    if (!names.empty()) names += ' ';
    names += name;
  }
  // These two lines are written even for an empty reply, so the next run finds an empty list of
  // names and removes nothing twice.
  out += setting_line("BRINDLEMOR_VAULT_REV", rev, form);
  out += setting_line("BRINDLEMOR_VAULT_NAMES", names, form);
  return out;
}

std::string vault_env_output(const std::expected<std::string, std::string>& answer, std::string_view previous_names,
                             ShellForm form) {
  if (!answer) {
    system::log_line("vault", fmt::format("vault-env refresh skipped: {}", answer.error()));
    return {};
  }
  auto reply = parse_vault_env_reply(*answer);
  if (!reply) {
    system::log_line("vault", fmt::format("vault-env could not parse app reply: {}", reply.error()));
    return {};
  }
  return vault_env_script(*reply, previous_names, form);
}

int vault_env_command(const Invocation& call) {
  // Only the first argument is looked at; anything else there means the POSIX form.
  ShellForm form = !call.args.empty() && call.args[0] == "--ps1" ? ShellForm::powershell : ShellForm::posix;
  // A helper agent's shell carries no saved variables of its own.
  if (const char* helper = std::getenv("BRINDLEMOR_HELPER"); helper && *helper) return 0;
  auto client = ipc_client_from_env();
  if (!client || !has_session_pointer(*client)) return 0;
  auto answer = app_request(*client, "vault_env", {{"limit_seconds", "2"}});
  // Unset on the first run in a shell, which then counts as no earlier names and gives no
  // removals.
  const char* previous = std::getenv("BRINDLEMOR_VAULT_NAMES");
  std::string text = vault_env_output(answer, previous ? previous : "", form);
  if (!text.empty()) call.io.out << text << std::flush;
  return 0;
}

}  // namespace bm::mcp
