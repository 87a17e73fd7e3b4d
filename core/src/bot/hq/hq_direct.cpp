/*
 * Answers one order by running an engine's command-line tool once and taking what it prints as the
 * reply. The turn checks the usage limit, builds the prompt and the command line, confirms that
 * the program exists, prepares the child's environment and folder, then waits under a time limit
 * and gathers the output. The order is written only after the last failure return, so an error
 * leaves the caller's order untouched.
 */
#include "bot/hq/hq_direct.h"

#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/account_folders.h"
#include "agent/account_state.h"
#include "agent/engine_defaults.h"
#include "agent/grok_hub_route.h"
#include "agent/hub_config.h"
#include "agent/limit_status.h"
#include "agent/session_helpers.h"
#include "agent/session_ipc.h"
#include "bot/hq/hq_status.h"
#include "bot/hq_images.h"
#include "bot/hq_tav/engine_child.h"
#include "bot/hq_tav/tav_settings.h"
#include "bot/hq_tav/tav_workspace.h"
#include "mission/launch/approval.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t now_ms() { return std::max<std::int64_t>(system::unix_time_ms(), 0); }

// Blank text and "default" in any letter case both mean that no effort flag is passed to the tool.
bool is_default_effort(std::string_view effort) {
  auto trimmed = system::trim(effort);
  return trimmed.empty() || system::to_lower_ascii(trimmed) == "default";
}

// A name with a slash must be a regular file; a bare one a regular file in one entry of
// the search path.
bool program_found(const std::string& program, const std::string& path) {
  std::error_code error;
  if (program.find('/') != std::string::npos) return fs::is_regular_file(program, error);
  std::size_t start = 0;
  // The bound includes path.size() so that the entry after the last colon is still read; setting
  // start to size + 1 then ends the loop. For "/a:/b", of size 5, start goes 0, 3, 6 and stops.
  // Empty entries are skipped, not read as the current folder.
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    std::string entry = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    start = colon == std::string::npos ? path.size() + 1 : colon + 1;
    if (!entry.empty() && fs::is_regular_file(fs::path(entry) / program, error)) return true;
  }
  return false;
}

}  // namespace

std::string clean_hq_reply(std::string_view text) {
  std::string_view trimmed = system::trim(text);
  std::size_t count = system::utf8_char_count(trimmed);
  if (count <= 4000) return std::string(trimmed);
  // Counts characters, not bytes, so the cut does not fall inside a multi-byte character. With
  // 4,100 characters the first 100 are skipped and the last 4,000 follow the ellipsis.
  std::size_t skip = count - 4000, at = 0;
  while (skip > 0 && at < trimmed.size()) {
    // At least one byte per step keeps the walk moving even if a byte yields length 0; the
    // std::min below covers a last step that lands past the end.
    at += std::max<std::size_t>(1, system::utf8_sequence_length(static_cast<unsigned char>(trimmed[at])));
    --skip;
  }
  return "…" + std::string(trimmed.substr(std::min(at, trimmed.size())));
}

std::optional<std::vector<std::string>> direct_chat_command(std::string_view engine, std::string_view model,
                                                            std::string_view effort, std::string_view prompt,
                                                            std::string_view approval) {
  std::string chosen_model(system::trim(model));
  // A name that fails the check is dropped without an error, so no model flag is passed and the
  // tool picks its own default.
  if (!chosen_model.empty() && !agent::valid_model_name(chosen_model)) chosen_model.clear();
  std::string chosen_effort = is_default_effort(effort) ? std::string() : std::string(system::trim(effort));
  const bool all = approval == "all";
  std::vector<std::string> line;
  auto add_if = [&](bool when, std::initializer_list<std::string> words) {
    if (when) line.insert(line.end(), words);
  };
  if (engine == "claude" || engine == "antigravity") {
    line.emplace_back(engine == "claude" ? "claude" : "agy");
    add_if(!chosen_model.empty(), {"--model", chosen_model});
    add_if(!chosen_effort.empty(), {"--effort", chosen_effort});
    add_if(all, {"--dangerously-skip-permissions"});
    // The prompt stays a single list element, whatever quotes or line breaks it holds, and comes
    // last on the line.
    line.insert(line.end(), {"-p", std::string(prompt)});
  } else if (engine == "codex") {
    line.insert(line.end(), {"codex", "exec", "--skip-git-repo-check"});
    add_if(!chosen_model.empty(), {"-m", chosen_model});
    // codex takes the effort as a config override with the value in quotes: effort high gives
    // model_reasoning_effort="high".
    add_if(!chosen_effort.empty(), {"-c", fmt::format("model_reasoning_effort=\"{}\"", chosen_effort)});
    add_if(all, {"--dangerously-bypass-approvals-and-sandbox"});
    line.emplace_back(prompt);
  } else if (engine == "grok") {
    line.insert(line.end(), {"grok", "--trust"});
    add_if(!chosen_model.empty(), {"-m", chosen_model});
    add_if(!chosen_effort.empty(), {"--effort", chosen_effort});
    add_if(all, {"--always-approve"});
    line.insert(line.end(), {"-p", std::string(prompt)});
  } else {
    return std::nullopt;
  }
  return line;
}

std::chrono::nanoseconds direct_turn_time_limit() {
  if (const char* text = std::getenv("BRINDLEMOR_HQ_DIRECT_TIMEOUT_SECS"))
    if (auto limit = parse_limit_seconds(text)) return *limit;
  return tav_time_limit(TavTurnOptions{});
}

std::string direct_chat_prompt(const fs::path& data, const Order& order) {
  std::vector<std::string> parts;
  if (auto rules = write_hq_agents_file(data, order.text)) {
    std::ifstream in(*rules, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set, so it is neither good nor at its end,
    // and the prompt goes on without the rules. Text that is not UTF-8 is left out too.
    if (in.good() || in.eof())
      if (system::is_valid_utf8(text)) parts.push_back(std::move(text));
  }
  std::vector<Order> recent;
  // Keeps the first eight orders, in list order, that have a smaller id than this one and are not
  // "thinking", so the order being answered never appears in its own history. The loop below
  // prints them in reverse.
  for (auto& earlier : read_orders_settled(data)) {
    if (recent.size() == 8) break;
    if (earlier.id < order.id && earlier.kind != "thinking") recent.push_back(std::move(earlier));
  }
  if (!recent.empty()) {
    std::string chat = "## Recent Zoderiz UD conversation";
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
      std::string_view text = system::trim(it->text);
      chat += it->images.empty() ? fmt::format("\nUser: {}", text)
                                 : fmt::format("\nUser: {} [{} picture(s)]", text, it->images.size());
      std::string_view answer = system::trim(it->reply);
      // An order with a blank reply is quoted by its one-line summary; if that is blank as well,
      // only the user's side appears.
      if (answer.empty()) answer = system::trim(it->line);
      if (!answer.empty()) chat += fmt::format("\nZoderiz UD: {}", system::utf8_first_chars(answer, 400));
    }
    parts.push_back(std::move(chat));
  }
  parts.push_back(fmt::format("## User message\n{}", order_text_with_pictures(data, order)));
  return fmt::format("{}", fmt::join(parts, "\n\n"));
}

std::expected<void, std::string> run_direct_chat_turn(const fs::path& data, Order& order,
                                                      const ChatModelChoice& choice) {
  const std::string& engine = choice.engine;
  {
    const double now =
        std::max(0.0, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    // Checked before the prompt is built or a process started, so a limited engine costs nothing.
    // The words "usage limit" in this error are also what hq_hold_reply searches for in an engine
    // error.
    if (agent::engine_limit_status(data, engine, agent::cached_engine_limits(data, engine, now), now).limited)
      return std::unexpected(fmt::format("{} is currently at its usage limit", engine));
  }
  const std::string path = agent::agent_path();
  const std::string approval = mission::approval_mode(data);
  const std::string prompt = direct_chat_prompt(data, order);
  auto line = direct_chat_command(engine, choice.model, choice.effort, prompt, approval);
  if (!line) return std::unexpected(fmt::format("unsupported direct chat engine: {}", engine));
  // Pictures are named in the prompt, so claude is also given their folder. Inserting right behind
  // the program name keeps the prompt last.
  if (engine == "claude" && !order.images.empty())
    line->insert(line->begin() + 1, {"--add-dir", (data / "hqs" / "images").string()});
  // Searches the same path that the child receives as PATH below, so the check and the child agree
  // on where programs are.
  if (!program_found(line->front(), path)) return std::unexpected(fmt::format("{} CLI is not installed", line->front()));

  const auto started = Clock::now();
  const auto limit = direct_turn_time_limit();
  system::log_line("hq", fmt::format("order {}: starting direct chat turn (engine={}, model={}, effort={})", order.id,
                                     engine, choice.model.empty() ? "default" : choice.model,
                                     is_default_effort(choice.effort) ? "default" : system::trim(choice.effort)));

  reliability::ChildCommand command;
  command.program = line->front();
  command.args.assign(line->begin() + 1, line->end());
  // With no input to read, a tool that asks a question gets end of file instead of waiting for an
  // answer until the time limit.
  command.stdin_mode = reliability::ChildCommand::Stdin::null;
  command.env_set = {{"AGY_CLI_DISABLE_AUTO_UPDATE", "true"},
                     {"PYTHONIOENCODING", "utf-8"},
                     {"PATH", path},
                     {"BRINDLEMOR_HOME", data.string()},
                     {"BRINDLEMOR_LANGUAGE", std::string(system::resolve_language(data).code)}};
  if (auto variable = agent::agent_home_env(engine))
    if (auto handle = agent::account_dir_env(engine, data)) {
      auto state = agent::read_account_state(*handle);
      agent::Account account = agent::active_account(state);
      // An active account without a folder gives way to the first listed account, if that is a
      // different one. When that has no folder either, the variable is not set here.
      if (account.dir.empty() && !state.accounts.empty() && state.accounts.front().id != account.id)
        account = state.accounts.front();
      if (!account.dir.empty()) command.env_set.emplace_back(std::string(*variable), account.dir);
    }
  // Without a workspace the turn still runs, but with no IPC variables and no working folder
  // chosen here.
  if (auto workspace = prepare_tav_workspace(data)) {
    command.env_set.emplace_back("ZOR_IPC_DIR", tav_ipc_dir(data).string());
    command.env_set.emplace_back("BRINDLEMOR_IPC_TOKEN", agent::ipc_token());
    command.env_set.emplace_back("ZOR_ENGINE", engine);
    command.env_set.emplace_back("BRINDLEMOR_ZOR", workspace->companion_program.string());
    std::error_code error;
    // The project folder is used only if it exists at this moment; otherwise the child works in
    // the shared tav-workspace folder under the data folder.
    if (workspace->project_folder && fs::is_directory(*workspace->project_folder, error)) {
      command.cwd = *workspace->project_folder;
    } else {
      fs::path folder = data / "hqs" / "tav-workspace";
      fs::create_directories(folder, error);
      command.cwd = folder;
    }
  }
  if (engine == "grok") {
    // An empty GROK_HOME counts as unset, so the config path falls back to .grok in the home
    // folder. The route is written before the child starts, as the tool reads its config on
    // startup.
    const char* grok_home = std::getenv("GROK_HOME");
    fs::path config = (grok_home && *grok_home ? fs::path(grok_home) : system::home_dir() / ".grok") / "config.toml";
    agent::route_velmora_via_hub_bridge(config, data, agent::velmora_mcp_home());
  }
  if (engine == "grok" || engine == "antigravity")
    if (auto hub = agent::hub_serve_command(data)) command.env_set.emplace_back("BRINDLEMOR_HUB_CMD", *hub);

  auto started_child = reliability::start_child(command);
  if (!started_child) return std::unexpected(fmt::format("could not start {}: {}", engine, started_child.error()));
  reliability::RunningChild child = std::move(*started_child);
  // The pipes go to their readers before the wait: a child that fills a pipe nobody drains would
  // block and run into the time limit.
  PipeText out(std::move(child.out));
  PipeText err(std::move(child.err));
  // Both readers share one 2-second allowance once the tool has ended.
  auto collect = [&] {
    // One deadline serves both calls: if the output takes 1.5 seconds, the error text has 0.5
    // left.
    auto deadline = Clock::now() + std::chrono::seconds(2);
    std::string o = out.take(deadline), e = err.take(deadline);
    return std::pair(std::move(o), std::move(e));
  };
  const auto deadline = Clock::now() + limit;
  auto waited = wait_child_until(child, deadline);
  if (auto* error = std::get_if<std::string>(&waited)) {
    // The kill comes before collect, because a living child would hold the pipes open and the
    // readers could use up their whole allowance.
    kill_child_tree(child);
    collect();
    return std::unexpected(fmt::format("{} process wait failed: {}", engine, *error));
  }
  // An empty result means that the deadline passed with the child still running.
  if (std::holds_alternative<std::monostate>(waited)) {
    kill_child_tree(child);
    collect();
    return std::unexpected(fmt::format("{} timed out after {}ms", engine,
                                       std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
  }
  ChildEnd end = std::get<ChildEnd>(waited);
  auto [stdout_text, stderr_text] = collect();
  // A failed exit is an error only when nothing was printed: exit code 1 with text on standard
  // output still counts as an answer. The -1 stands in when the child left no exit code.
  if (!end.success() && system::trim(stdout_text).empty())
    return std::unexpected(fmt::format("{} exited with {}: {}", engine, end.code.value_or(-1), summary_line(stderr_text)));
  // Only a successful run can get here with blank standard output; its error text then becomes the
  // answer, and if that is blank too, a fixed word is used.
  std::string answer = clean_hq_reply(system::trim(stdout_text).empty() ? stderr_text : stdout_text);
  if (answer.empty()) answer = system::ui_is_korean() ? "끝냈습니다." : "Done.";

  order.kind = "reply";
  order.backend = engine;
  order.model = choice.model;
  order.effort = choice.effort;
  order.reply = answer;
  order.line = summary_line(answer);
  order.run.clear();
  order.fallback = false;
  order.held = false;
  order.updated_at = now_ms();
  system::log_line("hq", fmt::format("order {}: direct {} turn finished in {}ms ({} chars)", order.id, engine,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(),
                                     system::utf8_char_count(answer)));
  return {};
}

}  // namespace bm::bot
