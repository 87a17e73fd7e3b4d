/*
 * Builds and edits the argument lists that agents are started with. Most functions take a finished
 * list by value, insert options for one engine and return it, handing it back unchanged when the
 * engine or the input does not fit. They share one concern, the insertion point: a request is the
 * last element and has to stay last, and Codex options go before its "resume" word. The checkout
 * rule's own text doubles as the mark that it was already added.
 */
#include "agent/session_command.h"

#include <fmt/format.h>
#include <optional>

#include <algorithm>

#include "agent/mcp_config.h"
#include "git/repo_discovery.h"
#include "hub/issue_store.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"
#include "system/uuid.h"

namespace bm::agent {

bool is_conversation_id(std::string_view id) {
  // Single dots may stand inside: "a.b" passes, while "a..b" and ".a" are refused.
  if (id.empty() || id.size() > 128 || id.find("..") != std::string_view::npos) return false;
  if (!std::isalnum(static_cast<unsigned char>(id.front()))) return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

std::string new_conversation_id() { return system::new_uuid_v4(); }

std::vector<std::string> append_resume_args(std::string_view engine, std::vector<std::string> args, bool prompt_is_last,
                                            std::string_view id, std::string_view cwd, bool resume) {
  if (!is_conversation_id(id)) {
    system::log_line("session", fmt::format("refusing invalid conversation id for {} resume", engine));
    return args;
  }
  // Only claude tells a resumed conversation from a new one; for the other engines the resume flag
  // makes no difference to what is added.
  std::string name = system::to_lower_ascii(engine);
  std::vector<std::string> added;
  if (name == "claude")
    added = {resume ? "--resume" : "--session-id", std::string(id)};
  else if (name == "codex")
    added = {"resume", "-C", std::string(cwd), std::string(id)};
  else if (name == "grok")
    added = {"-r", std::string(id)};
  else if (name == "antigravity")
    added = {"--conversation", std::string(id)};
  else
    return args;
  // With a prompt last, {"claude", "fix it"} becomes {"claude", "--resume", id, "fix it"}; without
  // one the options go at the end.
  std::size_t at = prompt_is_last && !args.empty() ? args.size() - 1 : args.size();
  // Here the prompt is the value of an option. Inserting before the last element would part "-i"
  // from its text, so the new options go in front of the option itself.
  if (name == "antigravity") {
    auto it = std::find_if(args.begin(), args.end(),
                           [](const std::string& a) { return a == "--prompt-interactive" || a == "-i"; });
    if (it != args.end()) at = static_cast<std::size_t>(it - args.begin());
  }
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  return args;
}

std::optional<std::string> single_word(std::string_view text) {
  std::string_view word = system::trim(text);
  if (word.empty()) return std::nullopt;
  // A white-space character inside shows as a trim that starts later than where it began.
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Continuation bytes of a UTF-8 character are skipped, so that each trim below starts on a
    // whole character.
    if ((static_cast<unsigned char>(word[i]) & 0xC0) == 0x80) continue;
    // For "ab cd" the rest from index 2 is " cd", which trims to a view starting at index 3, so
    // the text is refused as two words.
    if (system::trim(word.substr(i)).data() != word.data() + i) return std::nullopt;
  }
  return std::string(word);
}

std::vector<std::string> add_session_name_flag(std::string_view engine, std::vector<std::string> args, bool has_request,
                                               const std::optional<std::string>& ticket) {
  if (!ticket || engine != "claude" || args.empty() || args.front() != "claude") return args;
  auto word = single_word(*ticket);
  if (!word) return args;
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-n" || a == "--name"; }))
    return args;
  // The size check keeps the flag behind the program name: a list holding only "claude" has no
  // request to insert before, even when has_request is set.
  std::size_t at = args.size() > 1 && has_request ? args.size() - 1 : args.size();
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), {"--name", *word});
  return args;
}

// The header's extern declaration gives this constant external linkage. holds_rule searches for
// the exact text, so an argument that carries a different wording counts as having no rule and
// gets this one appended.
const std::string_view main_checkout_rule =
    "Do not change or commit code, MEMORY.md, or repository files directly in this checkout: it is on a main or "
    "`brindlemor` integration branch reserved for integrating missions, where changes are not committed "
    "automatically. Whenever a task requires modifying or committing repository files, automatically hand all such "
    "work together to a single mission with mission_create (without waiting for the user to ask for a mission) "
    "instead of editing here or splitting into multiple missions (MEMORY.md must also be updated and committed "
    "through a mission, never edited directly on main). Files git ignores here (generated outputs, renders, "
    "reports) may still be written.";

namespace {

bool holds_rule(std::string_view element) { return element.find(main_checkout_rule) != std::string_view::npos; }

std::string with_rule(std::string text) {
  text += "\n\n";
  text += main_checkout_rule;
  return text;
}

std::size_t request_position(const std::vector<std::string>& args, bool has_request) {
  return has_request && !args.empty() ? args.size() - 1 : args.size();
}

void add_rule_option(std::vector<std::string>& args, std::string_view option, bool has_request) {
  auto it = std::find(args.begin(), args.end(), option);
  if (it != args.end()) {
    // An option already given keeps its value, with the rule appended after a blank line, rather
    // than appearing twice. One that stands last without a value is left alone.
    if (it + 1 != args.end() && !holds_rule(*(it + 1))) *(it + 1) = with_rule(*(it + 1));
    return;
  }
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(request_position(args, has_request)),
              {std::string(option), std::string(main_checkout_rule)});
}

void add_codex_rule(std::vector<std::string>& args, bool has_request, const std::filesystem::path& zor,
                    const std::filesystem::path& ipc_dir, const std::optional<std::filesystem::path>& guard_dir,
                    const CodexHookOverrides& codex_hooks) {
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> guard;
  if (guard_dir) guard.emplace(zor, *guard_dir);
  std::vector<std::string> insert = codex_override_args(codex_hooks ? codex_hooks(ipc_dir, guard) : std::vector<std::string>{});
  if (guard_dir) {
    constexpr std::string_view key = "developer_instructions=";
    auto it = std::find_if(args.begin(), args.end(), [&](const std::string& a) { return a.starts_with(key); });
    if (it != args.end()) {
      std::string raw = it->substr(key.size());
      std::string old;
      // Parsing without exceptions yields a discarded value when the text is no JSON string. The
      // fallback then strips the outer quotes and keeps the rest as written, so the earlier
      // instructions are carried over.
      Json parsed = Json::parse(raw, nullptr, false);
      if (!parsed.is_discarded() && parsed.is_string()) {
        old = parsed.get<std::string>();
      } else {
        std::string_view view = raw;
        while (!view.empty() && view.front() == '"') view.remove_prefix(1);
        while (!view.empty() && view.back() == '"') view.remove_suffix(1);
        old = std::string(view);
      }
      if (!holds_rule(old)) *it = fmt::format("developer_instructions={}", toml_quote(with_rule(old)));
    } else {
      insert.push_back("-c");
      insert.push_back(fmt::format("developer_instructions={}", toml_quote(main_checkout_rule)));
    }
  }
  // Overrides go before the "resume" word when there is one: {"codex", "resume", "-C", cwd, id}
  // gets them at index 1. Otherwise they go before the request, or at the end.
  auto resume = std::find(args.begin(), args.end(), "resume");
  std::size_t at = resume != args.end() ? static_cast<std::size_t>(resume - args.begin())
                                        : request_position(args, has_request);
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(), insert.end());
}

}  // namespace

std::vector<std::string> codex_override_args(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (const auto& text : overrides) {
    out.push_back("-c");
    out.push_back(text);
  }
  return out;
}

std::vector<std::string> add_main_checkout_rule(std::string_view engine, std::vector<std::string> args, bool has_request,
                                                const std::filesystem::path& zor, const std::filesystem::path& ipc_dir,
                                                const std::optional<std::filesystem::path>& guard_dir,
                                                const CodexHookOverrides& codex_hooks) {
  if (args.empty()) return args;
  // This refers into the list, so it must not be read after a helper has inserted elements, which
  // may move them.
  const std::string& program = args.front();
  if (engine == "claude" && program == "claude" && guard_dir) {
    add_rule_option(args, "--append-system-prompt", has_request);
  } else if (engine == "grok" && program == "grok" && guard_dir) {
    add_rule_option(args, "--rules", has_request);
  } else if (engine == "dadi" && program == "dadi" && guard_dir && has_request) {
    // The rule travels inside the request text here, so without a request nothing is added.
    if (!holds_rule(args.back())) args.back() = with_rule(args.back());
  } else if (engine == "antigravity" && program == "agy" && guard_dir && has_request) {
    auto it = std::find(args.begin(), args.end(), "-i");
    if (it != args.end() && it + 1 != args.end() && !holds_rule(*(it + 1))) *(it + 1) = with_rule(*(it + 1));
  } else if (engine == "codex" && program == "codex") {
    add_codex_rule(args, has_request, zor, ipc_dir, guard_dir, codex_hooks);
  }
  return args;
}

std::vector<std::string> add_codex_git_roots(std::string_view engine, std::vector<std::string> args, bool has_request,
                                             const std::filesystem::path& cwd) {
  if (engine != "codex" || args.empty() || args.front() != "codex" || cwd.empty()) return args;
  auto layout = git::discover_repository(cwd.string());
  // Only a linked worktree passes: it has a .git file, and its own git folder differs from the
  // common one. In a main checkout the two are the same.
  if (!layout || !layout->has_git_file || layout->separate_git_dir || layout->git_dir == layout->common_dir) return args;
  const std::filesystem::path common(layout->common_dir);
  std::string roots;
  // The common folder is not listed as a whole, only the three parts named here; those that do not
  // exist are left out.
  for (const std::filesystem::path& root :
       {std::filesystem::path(layout->git_dir), common / "objects", common / "refs", common / "logs"}) {
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) continue;
    if (!roots.empty()) roots += ",";
    roots += toml_quote(root.string());
  }
  if (roots.empty()) return args;
  std::vector<std::string> insert{"-c", fmt::format("sandbox_workspace_write.writable_roots=[{}]", roots)};
  auto resume = std::find(args.begin(), args.end(), "resume");
  std::size_t at = resume != args.end() ? static_cast<std::size_t>(resume - args.begin())
                                        : request_position(args, has_request);
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(), insert.end());
  return args;
}

std::vector<std::string> tav_session_command(const std::filesystem::path& conversation_dir, std::string_view request) {
  std::string folder = system::utf8_lossy(conversation_dir.string());
  std::string_view trimmed = system::trim(request);
  // Only leading white space is cut: "  hi\n" becomes "hi\n". The offset is valid because the
  // trimmed view points into the request.
  std::string first = trimmed.empty() ? std::string() : std::string(request.substr(trimmed.data() - request.data()));
  system::log_line("session", fmt::format("tav session: conversation in {}, first request {}", folder,
                                          first.empty() ? "none" : "sent with tav ask"));
  // The first "tav" after the script becomes $0, the folder $1 and the request $2; after the shift
  // "$@" is the final "tav". Passing them as parameters keeps the shell from parsing their text as
  // code, and "--" keeps a request that starts with '-' from being read as an option. A failed ask
  // does not stop the exec, but a folder that cannot be made or entered does.
  return {"sh",
          "-c",
          "repo=$1 first=$2; shift 2; mkdir -p \"$repo\" && cd \"$repo\" || exit 1; [ -z \"$first\" ] || \"$@\" ask "
          "--repo .tav -- \"$first\"; exec \"$@\"",
          "tav",
          folder,
          first,
          "tav"};
}

std::string issue_ticket(const std::filesystem::path& hub, std::int64_t issue) {
  return fmt::format("{}-{}", hub::ticket_prefix(hub), issue);
}

}  // namespace bm::agent
