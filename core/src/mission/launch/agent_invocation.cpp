/*
 * Turns an engine id, a prompt, an approval mode and a rules text into the argument list of a
 * one-shot agent run. Each engine's branch puts the report rules and the rules text where that
 * tool takes them: a system prompt, a config value, a flag or the prompt itself. Effort arguments
 * are spliced into a finished list afterwards, going by its program name, and after a failed run
 * the tool's own refusal text yields the effort to retry with. The search path helper puts this
 * installation's folders first, so that bare program names are looked up there before anywhere
 * else.
 */
#include "mission/launch/agent_invocation.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "agent/session_helpers.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr std::string_view kOneMission =
    "Keep all work of this workflow run inside at most one mission (1 workflow = 1 mission): do not split work into "
    "multiple missions; bundle every change or sub-task into a single mission.";
constexpr std::string_view kFollowUp =
    "After your report, recommend one follow-up worth doing after this run: a line that starts with BRINDLEMOR-NEXT: "
    "and goes on with a short ticket title, then one to three lines on why it is needed and what to do. It becomes a "
    "suggested ticket on the project's issue board, so write it in the same language as the report.";

// A prompt that begins with "-" would read as an option.
std::string prompt_argument(std::string_view prompt) {
  if (prompt.starts_with('-')) return " " + std::string(prompt);
  return std::string(prompt);
}

// TAV works in a fresh empty folder of its own, not in the project.
std::string tav_scratch_folder() {
  const fs::path data = system::data_dir();
  const fs::path tmp = data / "tmp";
  if (system::ensure_parent_dir(tmp))
    if (auto made = system::create_temp_dir(tmp / "brindlemor-tav", "run")) return system::utf8_lossy(made->string());
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // Reached when no folder could be made: the path is named by process id and clock so that two
  // runs do not share it, and it is not created here.
  return system::utf8_lossy((tmp / "brindlemor-tav" / fmt::format("{}-{}", ::getpid(), nanos)).string());
}

std::string folder_of(const fs::path& file) { return file.parent_path().string(); }

}  // namespace

std::string step_report_rules() {
  // The marker comes from the shared constant, so the line the agent is told to write and the line
  // other code can look for stay the same.
  return fmt::format(
      "Write your report in {}, the language the user reads, whatever language the task or the pages are in; keep "
      "code, commands, file names and quoted text as they are. {} {} If you could not do what the task asks (a page "
      "or tool did not respond, a login or connection is missing, the data could not be read), say why in your report "
      "and make its very last line exactly {} so the workflow records the step as failed. Leave that line out when "
      "the task is done.",
      system::ui_is_korean() ? "Korean" : "English", kOneMission, kFollowUp, kStepFailedMarker);
}

// A mode with no branch here, such as "ask", adds no permission flags and leaves the tool at its
// own defaults. Only dadi gets a flag in every mode, its workspace trust.
Args approval_args(std::string_view engine, std::string_view approval) {
  const bool all = approval == "all";
  if (engine == "claude") {
    if (all) return {"--dangerously-skip-permissions"};
    // Pre-approves the brindlemor MCP tools and edits below the working folder, and nothing else.
    if (approval == "tools") return {"--allowedTools", "mcp__brindlemor__*", "Edit(./**)"};
    return {};
  }
  if (engine == "codex") return all ? Args{"--dangerously-bypass-approvals-and-sandbox"} : Args{};
  if (engine == "antigravity") return all ? Args{"--dangerously-skip-permissions"} : Args{};
  if (engine == "grok") return all ? Args{"--always-approve"} : Args{};
  if (engine == "dadi") return all ? Args{"--yolo", "--trust-workspace"} : Args{"--trust-workspace"};
  return {};
}

Args agent_feature_args(std::string_view mode) {
  system::log_line("session", fmt::format("{} codex started with its browser features off ({})", mode,
                                          "browser_use, browser_use_external, in_app_browser, browser_annotation_api"));
  return {"-c", "features.browser_use=false",    "-c", "features.browser_use_external=false",
          "-c", "features.in_app_browser=false", "-c", "features.browser_annotation_api=false"};
}

std::optional<Args> build_agent_invocation(std::string_view engine, std::string_view prompt, std::string_view approval,
                                           const agent::RulesDelivery& rules) {
  const std::string report = step_report_rules();
  // The flags in rules tell that an engine already gets the text another way, and then it is left
  // out here so that it is not given twice. dadi has no such flag, so its prompt carries any rules
  // there are. claude, codex and grok take the rules as a separate argument in their branches
  // below.
  const bool rules_in_prompt =
      !rules.text.empty() && (engine == "dadi" || (engine == "antigravity" && !rules.antigravity) ||
                              (engine == "tav" && !rules.tav));
  // The order is task, report rules, then the rules text if it belongs here, with a blank line
  // between the parts.
  const std::string full = fmt::format("{}\n\n{}{}", prompt, report, rules_in_prompt ? "\n\n" + rules.text : "");
  auto append = [](Args& args, const Args& more) { args.insert(args.end(), more.begin(), more.end()); };

  if (engine == "claude") {
    Args args = {"claude", "--disallowedTools=mcp__claude-in-chrome__*", "--no-chrome"};
    append(args, approval_args(engine, approval));
    // claude takes the report rules in its system prompt, so this branch passes the bare prompt
    // where the others pass the full one; using the full one here would give the report rules
    // twice.
    std::string system_text = rules.text.empty() ? report : rules.text + "\n\n" + report;
    append(args, {"--append-system-prompt", system_text, "-p", prompt_argument(prompt)});
    system::log_line("session", "headless claude session started with --no-chrome and the Chrome deny list "
                                "(mcp__claude-in-chrome__*)");
    return args;
  }
  if (engine == "codex") {
    Args args = {"codex", "exec", "--skip-git-repo-check"};
    append(args, agent_feature_args("headless"));
    // Codex reads a -c value as TOML, and a JSON string keeps the quotes and line breaks of the
    // rules intact there. Non-ASCII text stays unescaped, because TOML refuses the surrogate pairs
    // JSON would write for some characters. Invalid UTF-8 is replaced, since dump would otherwise
    // throw.
    if (!rules.text.empty() && !rules.codex)
      append(args, {"-c", "developer_instructions=" + Json(rules.text).dump(-1, ' ', false, Json::error_handler_t::replace)});
    append(args, approval_args(engine, approval));
    // The prompt is a positional argument, so it goes last, after every option.
    args.push_back(prompt_argument(full));
    return args;
  }
  if (engine == "antigravity") {
    Args args = {"agy"};
    append(args, approval_args(engine, approval));
    append(args, {"-p", prompt_argument(full)});
    system::log_line("session", fmt::format("headless antigravity session told AGENTS.md {}; agy has no browser setting "
                                            "to turn off",
                                            rules.antigravity ? "through its Brindlemor plugin rule file"
                                                              : "in its first message"));
    return args;
  }
  if (engine == "grok") {
    Args args = {"grok", "--trust"};
    append(args, approval_args(engine, approval));
    if (!rules.text.empty()) append(args, {"--rules", rules.text});
    append(args, {"-p", prompt_argument(full)});
    return args;
  }
  if (engine == "dadi") {
    Args args = {"dadi", "exec"};
    append(args, approval_args(engine, approval));
    args.push_back(prompt_argument(full));
    return args;
  }
  // The approval mode has no effect on tav: no permission arguments are added for it.
  if (engine == "tav") return Args{"tav", "ask", "--repo", tav_scratch_folder(), prompt_argument(full)};
  return std::nullopt;
}

Args effort_args(std::string_view effort, Args args) {
  // The check for an empty list must come before front(), which needs an element.
  if (effort.empty() || effort == "default" || args.empty()) return args;
  // This refers into args, and an insertion may move the elements, so it must not be read after
  // one; the branches below insert once at most.
  const std::string& program = args.front();
  const std::string_view capped = effort == "max" ? std::string_view("xhigh") : effort;
  if (program == "claude" || program == "grok") {
    args.insert(args.begin() + 1, {"--effort", std::string(effort)});
  } else if (program == "agy") {
    args.insert(args.begin() + 1, {"--effort", std::string(capped)});
  } else if (program == "codex") {
    // The option goes behind the subcommand when there is one: codex exec P with effort "max"
    // becomes codex exec -c model_reasoning_effort="xhigh" P. The inner quotes make the value a
    // TOML string.
    auto at = args.size() > 1 && args[1] == "exec" ? args.begin() + 2 : args.begin() + 1;
    args.insert(at, {"-c", fmt::format("model_reasoning_effort=\"{}\"", capped)});
  }
  return args;
}

// Only the first line that is not blank counts, and it must match the refusal's wording exactly,
// so that an unrelated failure is not retried with another effort. Asked for "max", a line ending
// in: has no "xhigh" effort (available: low, high) gives "high".
std::optional<std::string> effort_fallback(std::string_view effort, std::string_view output) {
  if (effort.empty() || effort == "default") return std::nullopt;
  // Must map "max" as effort_args does for agy and codex, since the refusal quotes the word the
  // tool was given.
  const std::string_view wanted = effort == "max" ? std::string_view("xhigh") : effort;
  std::string line;
  for (auto& candidate : system::lines_of(output))
    if (!system::trim(candidate).empty()) {
      line = std::move(candidate);
      break;
    }
  constexpr std::string_view kRefusal = "error: invalid model selection ";
  if (!line.starts_with(kRefusal)) return std::nullopt;
  const std::string needle = fmt::format(" has no \"{}\" effort", wanted);
  auto at = line.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view after = std::string_view(line).substr(at + needle.size());
  // The refusal names no alternatives, so the retry goes without effort arguments, which is what
  // "default" means to effort_args.
  if (after.empty()) return "default";
  constexpr std::string_view kAvailable = " (available: ";
  if (!after.starts_with(kAvailable) || !after.ends_with(')')) return std::nullopt;
  // Cuts off the opening words and the closing bracket: of the 23 characters in " (available: low,
  // high)" 13 and 1 go, which leaves the 9 of "low, high".
  std::string_view list = after.substr(kAvailable.size(), after.size() - kAvailable.size() - 1);
  std::vector<std::string_view> accepted;
  while (!list.empty()) {
    auto comma = list.find(',');
    accepted.push_back(system::trim(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  auto has = [&](std::string_view name) { return std::ranges::find(accepted, name) != accepted.end(); };
  // A tool that lists the very effort it refused gives no better one to try, and retrying with the
  // same word would only repeat the failure.
  if (has(wanted)) return std::nullopt;
  // The strongest accepted effort wins, whatever was asked for: a refused "low" with medium and
  // high on offer gives "high". A list with none of these four words ends in "default".
  for (std::string_view choice : {"xhigh", "high", "medium", "low"})
    if (has(choice)) return std::string(choice);
  return "default";
}

std::string agent_search_path(std::string_view search_path) {
  std::vector<std::string> entries;
  if (auto zor = agent::find_zor_binary()) entries.push_back(folder_of(*zor));
  std::error_code ec;
  // The link leads to the running program's file; when it cannot be read, that folder is simply
  // left out.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::string folder = folder_of(self);
    if (entries.empty() || entries.front() != folder) entries.push_back(folder);
  }
  // Marks the end of the entries put in front. Given entries are compared with those only, so
  // repeats among themselves stay: with /opt/b in front, /usr/bin:/opt/b::/usr/bin gives
  // /opt/b:/usr/bin:/usr/bin.
  const std::size_t own = entries.size();
  while (true) {
    auto colon = search_path.find(':');
    std::string_view entry = search_path.substr(0, colon);
    // Empty entries are dropped, because in a search path they stand for the current folder. The
    // iterators are taken anew for each entry, since adding to the vector may move its elements.
    if (!entry.empty() && std::find(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(own), entry) ==
                              entries.begin() + static_cast<std::ptrdiff_t>(own))
      entries.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    search_path.remove_prefix(colon + 1);
  }
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

}  // namespace bm::mission
