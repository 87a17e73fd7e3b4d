/*
 * Runs one order through the agent's command-line tool and turns its output into an answer.
 * `run_tav_turn` builds the command and environment, starts the child and hands each output line
 * to an `EventReader`, which gathers the turn's state, copies request, branch, commit and step
 * into the order, and reports progress as it goes. The turn ends in one of three ways: an answer,
 * an error text, or, once the deadline passes, a reply put together from what had arrived. The
 * functions before it choose effort and model settings for a provider and build that time-limit
 * reply.
 */
#include "bot/hq_tav/tav_turn.h"

#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/session_helpers.h"
#include "agent/session_ipc.h"
#include "agent/limit_detect.h"
#include "agent/tav_launch.h"
#include "bot/hq_images.h"
#include "bot/hq_tav/engine_child.h"
#include "git/main_guard.h"
#include "hub/hub_folders.h"
#include "mission/launch/approval.h"
#include "reliability/work_chatter.h"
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

std::string path_text(const fs::path& path) { return system::utf8_lossy(system::strip_verbatim_prefix(path).string()); }

// A missing key, a value that is not a string and blank text all come back empty, so callers need
// one test for nothing given.
std::string trimmed_string(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(system::trim(it->get_ref<const std::string&>()));
}

std::string first_text(const Json& object) {
  for (const char* key : {"text", "claim", "summary", "statement"})
    if (auto text = trimmed_string(object, key); !text.empty()) return text;
  return {};
}

// Makes a key for comparing texts whatever their spacing: `a`, a line break and `  b ` become `a
// b`.
std::string collapse(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // After trailing space no word is left, and this test keeps a stray blank from being added.
    if (at > start) out += (out.empty() ? "" : " ") + std::string(text.substr(start, at - start));
  }
  return out;
}

// The working state of one turn besides its outcome.
struct TurnState {
  TavTurnOutcome outcome;
  std::vector<std::string> claims;
  // Set only by an answer event of kind `final`; a later one replaces it.
  std::string final_answer;
  // The latest answer that was not final. It becomes the reply only when `done` was seen, or as
  // material at the time limit.
  std::string interim;
  // The last error event with a message; it is used only when the turn yields no reply.
  std::string error;
  bool done = false;
};

// Holds references, so the state, the order and the callback must outlive it. Most fields are
// written twice, to the outcome for the caller and to the order for whoever watches it, and the
// setters at the end keep the two in step.
class EventReader {
 public:
  EventReader(TurnState& state, Order& order, const OrderProgress& progress)
      : m_state(state), m_order(order), m_progress(progress) {}

  // False when the line is no event; the type of the event otherwise.
  std::optional<std::string> handle(std::string_view raw) {
    std::string_view line = system::trim(raw);
    // Output that is not an event, such as plain log text, is dropped here before any parsing.
    if (line.empty() || line.front() != '{') return std::nullopt;
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& event = *parsed;
    // A `claims` list may come with an event of any type, so it is read before the type is looked
    // at. Elements may be plain strings or objects.
    if (auto claims = event.find("claims"); claims != event.end() && claims->is_array())
      for (const auto& element : *claims) {
        if (element.is_string())
          push_unique_claim(m_state.claims, element.get_ref<const std::string&>());
        else if (element.is_object())
          for (const char* key : {"text", "claim", "summary", "statement"})
            if (auto it = element.find(key); it != element.end() && it->is_string()) {
              // The first key that holds a string settles the element; later keys are not looked
              // at.
              push_unique_claim(m_state.claims, it->get_ref<const std::string&>());
              break;
            }
      }
    std::string type = trimmed_string(event, "type");
    if (type == "ready") {
      m_state.outcome.llm = trimmed_string(event, "llm");
      m_state.outcome.model = trimmed_string(event, "model");
    } else if (type == "claim") {
      push_unique_claim(m_state.claims, first_text(event));
    } else if (type == "error") {
      if (auto message = trimmed_string(event, "message"); !message.empty()) m_state.error = message;
    } else if (type == "answer") {
      answer(event);
    } else if (type == "progress") {
      if (auto branch = trimmed_string(event, "branch"); !branch.empty()) set_branch(branch);
      // Text about a usage limit is kept out of the visible step, though the branch above is still
      // taken from the event.
      if (auto text = trimmed_string(event, "text"); !text.empty() && !mentions_usage_limit(text)) show_step(text);
    } else if (type == "step") {
      if (auto branch = trimmed_string(event, "branch"); !branch.empty()) set_branch(branch);
      if (auto subject = trimmed_string(event, "subject"); !subject.empty() && !mentions_usage_limit(subject)) {
        // Subjects are also collected, because the time-limit reply can list them; progress text
        // is only shown.
        m_state.outcome.steps.push_back(subject);
        show_step(subject);
      }
    } else if (type == "user") {
      // The number 3 becomes request `req.3`.
      if (auto n = event.find("n"); n != event.end() && n->is_number_integer())
        if (auto value = json_int64(&*n)) set_request(fmt::format("req.{}", *value));
    } else if (type == "done") {
      m_state.done = true;
      // Cleared first, so only a question in this event counts as pending.
      m_state.outcome.pending_question.reset();
      if (auto pending = event.find("pending"); pending != event.end() && pending->is_object())
        if (auto question = trimmed_string(*pending, "question"); !question.empty())
          m_state.outcome.pending_question = question;
    }
    // May be empty when the event names no type; the caller still sees it as an event.
    return type;
  }

 private:
  // Request, relation, branch and commit are taken from interim and final answers alike, before
  // the kind is looked at.
  void answer(const Json& event) {
    if (auto request = trimmed_string(event, "request"); !request.empty()) set_request(request);
    if (auto relation = trimmed_string(event, "relation_name"); !relation.empty()) {
      m_state.outcome.relation = relation;
      m_order.tav_relation = relation;
    }
    if (auto source = trimmed_string(event, "source"); !source.empty()) {
      // `req/3@abc` gives branch `req/3`. Without an `@`, find returns npos and the whole text is
      // the branch.
      std::string branch = source.substr(0, source.find('@'));
      if (!branch.empty()) set_branch(branch);
    }
    if (auto commit = trimmed_string(event, "commit"); !commit.empty()) {
      // A shorter commit is kept whole, as substr stops at the end of the text.
      m_state.outcome.commit = commit.substr(0, 7);
      m_order.tav_commit = m_state.outcome.commit;
    }
    std::string text = trimmed_string(event, "text");
    if (trimmed_string(event, "kind") == "final") {
      m_state.final_answer = text;
      return;
    }
    if (text.empty()) return;
    // Set before the duplicate test, so a repeated interim still becomes the latest one even
    // though it is not recorded again.
    m_state.interim = text;
    const std::string key = collapse(text);
    // Compares with the interims already on the order, including any it held before this turn, so
    // a retry that says the same thing adds no second entry.
    for (const auto& seen : m_order.tav_interims)
      if (collapse(seen.text) == key) return;
    const std::int64_t at = now_ms();
    m_order.tav_interims.push_back(TavInterim{at, text});
    system::log_line("hq", fmt::format("order {}: recorded TAV interim answer #{} ({} chars)", m_order.id,
                                       m_order.tav_interims.size(), text.size()));
    m_order.updated_at = at;
    // An empty callback is allowed and means nobody is told.
    if (m_progress) m_progress(m_order);
  }
  void set_request(const std::string& request) {
    m_state.outcome.request = request;
    m_order.tav_request = request;
  }
  void set_branch(const std::string& branch) {
    m_state.outcome.branch = branch;
    m_order.tav_branch = branch;
  }
  void show_step(const std::string& text) {
    m_order.tav_step = text;
    m_order.updated_at = now_ms();
    if (m_progress) m_progress(m_order);
  }

  TurnState& m_state;
  Order& m_order;
  const OrderProgress& m_progress;
};

// Returns the last line that is not blank, since a Python traceback ends with the exception
// itself. Blank lines after it do not hide it.
std::string last_error_line(std::string_view text) {
  std::string found;
  for (const auto& line : system::lines_of(text)) {
    std::string_view piece = line;
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (auto trimmed = system::trim(piece); !trimmed.empty()) found = std::string(trimmed);
  }
  return found;
}

// Being set is enough, whatever the valid text is, even an empty one.
bool offline_allowed_by_env() {
  const char* value = std::getenv("BRINDLEMOR_HQ_TAV_LLM");
  return value != nullptr && system::is_valid_utf8(value);
}

}  // namespace

fs::path tav_ipc_dir(const fs::path& data) { return data / "hqs" / ".tav-ipc"; }
fs::path turn_missions_path(const fs::path& data) { return tav_ipc_dir(data) / "turn-missions.jsonl"; }

// Maps provider names to the engine names the chat choice uses: `openai` gives codex and
// `anthropic` gives claude. Others, `auto` among them, have no family.
std::optional<std::string> provider_engine_family(std::string_view provider) {
  std::string word = system::to_lower_ascii(system::trim(provider));
  if (word == "codex" || word == "openai") return "codex";
  if (word == "claude" || word == "anthropic" || word == "claude-code") return "claude";
  return std::nullopt;
}

// Compares only the part before the colon, so `codex:m` is of family codex. An empty family,
// meaning no engine was chosen, matches nothing.
bool same_engine_family(std::string_view llm, std::string_view family) {
  if (family.empty()) return false;
  auto family_of = provider_engine_family(llm.substr(0, llm.find(':')));
  return family_of && *family_of == family;
}

std::optional<std::string> tav_run_effort(std::string_view llm, const ChatModelChoice& choice) {
  std::string effort(system::trim(choice.effort));
  if (effort.empty() || system::to_lower_ascii(effort) == "default") return std::nullopt;
  std::string provider(system::trim(llm.substr(0, llm.find(':'))));
  auto family = provider_engine_family(provider);
  if (!choice.engine.empty()) {
    // An effort was picked for one engine and is passed on only to that engine's family, without
    // checking the word. With engine codex and effort `high`, a fallback to `claude-code` gets no
    // effort.
    if (family && *family == choice.engine) return effort;
    system::log_line("hq", fmt::format("omitting effort '{}' selected for {} while falling back to {}", effort,
                                       choice.engine, provider));
    return std::nullopt;
  }
  // With no engine chosen the word itself is checked. `xhigh` passes for `codex` but not for
  // `auto`, which has no known family. The lower-case copy is only for the test; the text goes out
  // as it was typed.
  const std::string lower = system::to_lower_ascii(effort);
  if (family) {
    for (const char* word : {"low", "medium", "high", "xhigh", "max"})
      if (lower == word) return effort;
  } else {
    for (const char* word : {"low", "medium", "high"})
      if (lower == word) return effort;
  }
  system::log_line("hq", fmt::format("omitting unsupported effort '{}' for TAV provider {}", effort, provider));
  return std::nullopt;
}

// The general effort variable goes with the one of the exact provider name: `codex:m` gets both,
// while `openai` gets only the general one.
std::vector<std::pair<std::string, std::string>> tav_provider_env(std::string_view llm, const ChatModelChoice& choice) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string provider(system::trim(llm.substr(0, llm.find(':'))));
  if (auto effort = tav_run_effort(llm, choice)) {
    pairs.emplace_back("TAV_EFFORT", *effort);
    if (provider == "codex") pairs.emplace_back("TAV_CODEX_EFFORT", *effort);
    if (provider == "claude-code") pairs.emplace_back("TAV_CLAUDE_CODE_EFFORT", *effort);
  }
  // A provider such as `codex:m` already names its model. For a bare one the chosen model is sent
  // only within the same family, so a codex model name never goes to `claude-code`.
  if (llm.find(':') == std::string_view::npos && !choice.model.empty() && same_engine_family(llm, choice.engine))
    pairs.emplace_back("TAV_MODEL", choice.model);
  return pairs;
}

bool mentions_usage_limit(std::string_view text) {
  const std::string lower = system::to_lower(text);
  return agent::mentions_usage_limit(lower, agent::LimitPhrases::broad) ||
         lower.find("rate limit") != std::string::npos || lower.find("rate_limit") != std::string::npos;
}

// Blank means the interface language decides. Otherwise the first two letters do, so `KO-kr` is
// Korean.
bool language_is_korean(std::string_view code) {
  std::string_view trimmed = system::trim(code);
  if (trimmed.empty()) return system::ui_is_korean();
  std::string lower = system::to_lower_ascii(trimmed);
  return lower.size() >= 2 && lower.starts_with("ko");
}

// Compares trimmed text exactly, so claims that differ only in case are both kept, in the order
// they arrived.
void push_unique_claim(std::vector<std::string>& claims, std::string_view text) {
  std::string_view trimmed = system::trim(text);
  if (trimmed.empty() || std::find(claims.begin(), claims.end(), trimmed) != claims.end()) return;
  claims.emplace_back(trimmed);
}

// The split loses no bytes: each piece keeps its ending mark, and the space after a mark opens the
// next piece, so pieces can be joined again as they were.
std::string drop_work_chatter(std::string_view text) {
  std::vector<std::string_view> sentences;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Moves by whole characters so that the three-byte `。` can be compared in one go. The minimum
    // of one keeps a bad byte from stopping the loop.
    std::size_t length = std::max<std::size_t>(1, system::utf8_sequence_length(static_cast<unsigned char>(text[at])));
    std::string_view ch = text.substr(at, length);
    bool ends = ch == "\n" || ch == "!" || ch == "?" || ch == "。";
    if (ch == ".") {
      std::size_t next = at + 1;
      // A full stop counts only before white space or the end, so `v1.2 is out.` stays one
      // sentence.
      ends = next >= text.size() || std::isspace(static_cast<unsigned char>(text[next]));
    }
    at += length;
    if (ends) {
      sentences.push_back(text.substr(start, at - start));
      start = at;
    }
  }
  // Text after the last mark is a piece too.
  if (start < text.size()) sentences.push_back(text.substr(start));
  std::size_t dropped = 0;
  std::string kept;
  for (auto sentence : sentences)
    if (reliability::is_work_chatter_sentence(dropped, sentence)) kept += sentence;
  if (dropped > 0)
    system::log_line("hq", fmt::format("timeout reply: left out {} sentence(s) of work under way or promised", dropped));
  return std::string(system::trim(kept));
}

// Builds the reply from the best material left: the first of final answer, interim and `say` that
// is not empty after `drop_work_chatter`, then the claims, then a closing line that says the limit
// was reached. The result is therefore never empty.
std::string time_limit_reply(std::string_view language, std::string_view final_answer, std::string_view interim,
                             std::string_view say, const std::vector<std::string>& claims,
                             const std::vector<std::string>& steps) {
  const bool korean = language_is_korean(language);
  std::vector<std::string> parts;
  std::string answer;
  for (auto source : {final_answer, interim, say})
    if (answer = drop_work_chatter(source); !answer.empty()) break;
  if (!answer.empty()) parts.push_back(answer);
  std::vector<std::string> listed;
  for (const auto& claim : claims) {
    std::string text = drop_work_chatter(claim);
    // A claim whose text already stands in the answer is not listed again.
    if (!text.empty() && answer.find(text) == std::string::npos) listed.push_back("- " + text);
  }
  if (!listed.empty()) parts.push_back(fmt::format("{}", fmt::join(listed, "\n")));
  // Steps are shown only when there is neither an answer nor a claim to give.
  if (parts.empty() && !steps.empty()) {
    std::string block = korean ? "지금까지 진행한 단계:" : "Steps completed so far:";
    for (const auto& step : steps) block += "\n- " + std::string(system::trim(step));
    parts.push_back(block);
  }
  if (!parts.empty())
    parts.emplace_back(korean ? "응답 시간 상한을 넘어 여기까지 정리하고 멈췄습니다."
                              : "Stopped at the turn time limit with the progress so far.");
  else
    parts.emplace_back(korean ? "응답 시간 상한을 넘어 답변을 끝까지 마치지 못했습니다."
                              : "Reached the turn time limit before an answer was ready.");
  return fmt::format("{}", fmt::join(parts, "\n\n"));
}

// A turn that runs out of time is returned as a value with `timed_out` set; the error side is for
// turns that could not start or gave no usable answer. The order is written while the turn runs,
// and those changes stay on it when the turn fails.
std::expected<TavTurnOutcome, std::string> run_tav_turn(const TavTurnInput& input, Order& order,
                                                        const OrderProgress& progress) {
  const fs::path data = system::strip_verbatim_prefix(input.data);
  const fs::path missions = turn_missions_path(data);
  std::error_code ignored;
  // The missions file has one fixed path per data folder and is emptied here, so a turn does not
  // see entries of an earlier one. Two turns at once in one folder would wipe each other's
  // entries.
  fs::create_directories(missions.parent_path(), ignored);
  { std::ofstream empty(missions, std::ios::trunc); }
  // Removes the file on each way out, the early error returns included.
  struct RemoveMissions {
    fs::path path;
    ~RemoveMissions() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_missions{missions};

  // Must come before `front()`, which is undefined on an empty list.
  if (input.command_prefix.empty()) return std::unexpected(std::string("could not start tav: no command"));
  reliability::ChildCommand command;
  command.program = input.command_prefix.front();
  command.args.assign(input.command_prefix.begin() + 1, input.command_prefix.end());
  for (std::string word : {"ask", "--json", "--repo"}) command.args.push_back(word);
  command.args.push_back(path_text(input.repo));
  command.args.insert(command.args.end(), {"--lang", input.language, "--llm", input.llm});
  // Tests presence, not content, so an empty decision is still passed, as an empty argument.
  if (input.decision) command.args.insert(command.args.end(), {"--decision", *input.decision});
  if (input.mock) command.args.push_back("--mock");
  // Ends the options, so an order that starts with a dash is read as text.
  command.args.push_back("--");
  command.args.push_back(order_text_with_pictures(data, order));
  // The child finds its input at an end at once and cannot sit waiting for someone to type.
  command.stdin_mode = reliability::ChildCommand::Stdin::null;

  // The PYTHON entries make the tool read and write UTF-8 whatever the system locale is. Repeated
  // names are sorted out further down.
  std::vector<std::pair<std::string, std::string>> env = {
      {"AGY_CLI_DISABLE_AUTO_UPDATE", "true"},  {"PYTHONIOENCODING", "utf-8"},
      {"PATH", agent::agent_path()},            {"PYTHONUTF8", "1"},
      {"PYTHONIOENCODING", "utf-8"},            {"BRINDLEMOR_HOME", path_text(data)},
      {"BRINDLEMOR_LANGUAGE", input.language},  {"TAV_TURN_MISSIONS_FILE", path_text(missions)}};
  for (auto& pair : tav_provider_env(input.llm, read_chat_model(data))) env.push_back(std::move(pair));
  std::vector<std::string> removed;
  // Replaces earlier values and cancels a removal, so one name is never both set and removed.
  auto set = [&](const std::string& name, std::string value) {
    std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
    std::erase(removed, name);
    env.emplace_back(name, std::move(value));
  };
  // An empty value means the child must not have the variable, even if this process has it. The
  // calls to `set` below come later and can bring the name back.
  if (input.extra) {
    if (input.extra->second.empty()) {
      std::erase_if(env, [&](const auto& pair) { return pair.first == input.extra->first; });
      removed.push_back(input.extra->first);
    } else {
      set(input.extra->first, input.extra->second);
    }
  }
  if (input.global_rules) set("TAV_GLOBAL_AGENTS_MD", path_text(*input.global_rules));
  if (input.workspace) {
    set("BRINDLEMOR_IPC_TOKEN", agent::ipc_token());
    fs::path folder;
    if (input.workspace->project_folder) {
      folder = *input.workspace->project_folder;
    } else {
      // Without a project the turn works in one shared folder under `hqs`, made when needed.
      folder = data / "hqs" / "tav-workspace";
      fs::create_directories(folder, ignored);
    }
    std::string approval = mission::approval_mode(data);
    // Outside a project folder the mode `all` is lowered to `tools`; other modes pass unchanged.
    if (approval == "all" && !input.workspace->project_folder) approval = "tools";
    // A project's main checkout is only ever written under the edit guard, never openly.
    std::optional<fs::path> main_checkout;
    if (input.workspace->project_folder && git::is_main_checkout(folder)) main_checkout = folder;
    for (auto& [name, value] :
         agent::tav_launch_env(folder, input.workspace->mcp_config, approval, main_checkout,
                               input.workspace->companion_program, tav_ipc_dir(data)))
      set(name, std::move(value));
  }
  // Later changes of one name win: keep each name's last value.
  for (auto it = env.begin(); it != env.end(); ++it)
    if (std::any_of(it + 1, env.end(), [&](const auto& later) { return later.first == it->first; })) it->first.clear();
  // The loop above blanked the name of each pair that has a later twin, and those pairs go here.
  // PYTHONIOENCODING, listed twice above, thus reaches the child at most once.
  std::erase_if(env, [](const auto& pair) { return pair.first.empty(); });
  command.env_set = std::move(env);
  command.env_remove = std::move(removed);

  auto started = reliability::start_child(command);
  if (!started) return std::unexpected(fmt::format("could not start tav: {}", started.error()));
  reliability::RunningChild child = std::move(*started);
  if (!child.out) {
    // The child is already running, so it has to be stopped before returning.
    kill_child_tree(child);
    return std::unexpected(std::string("tav stdout pipe missing"));
  }
  PipeText errors(std::move(child.err));
  PipeLines lines(std::move(child.out));
  // Set only once a child runs; a failed start leaves the order's backend as it was.
  order.backend = "tav";
  // One deadline covers both reading the output and waiting for the exit. The steady clock keeps
  // it unmoved when the system time is changed.
  const auto deadline = Clock::now() + input.time_limit;

  TurnState state;
  EventReader reader(state, order, progress);
  // The wait for error output has its own two-second limit, since a leftover process could hold
  // that pipe open.
  auto collect = [&] { return errors.take(Clock::now() + std::chrono::seconds(2)); };
  auto timed_out = [&]() -> std::expected<TavTurnOutcome, std::string> {
    // The processes are stopped first, so nothing works on after the reply has been written.
    kill_child_tree(child);
    collect();
    state.outcome.timed_out = true;
    state.outcome.reply =
        time_limit_reply(input.language, state.final_answer, state.interim, order.say, state.claims, state.outcome.steps);
    return state.outcome;
  };
  for (;;) {
    // Checked before each read, so a child that keeps printing lines cannot outlast the limit.
    if (Clock::now() >= deadline) return timed_out();
    auto next = lines.next(deadline);
    if (std::holds_alternative<PipeLines::TimedOut>(next)) return timed_out();
    if (std::holds_alternative<PipeLines::Closed>(next)) break;
    auto type = reader.handle(std::get<std::string>(next));
    // When `auto` finds no provider the tool falls back to offline mode; this ends the turn with
    // an error rather than take that output as the answer. Mock mode, or the variable being set,
    // lets it go on.
    if (type && *type == "ready" && state.outcome.llm == "offline" && input.llm == "auto" && !input.mock &&
        !offline_allowed_by_env()) {
      kill_child_tree(child);
      collect();
      return std::unexpected(std::string("tavelkin resolved to offline demo mode with no LLM ready"));
    }
  }
  // The output has ended; the child's exit is awaited no longer than the turn's deadline.
  auto waited = wait_child_until(child, deadline);
  if (auto* error = std::get_if<std::string>(&waited)) {
    kill_child_tree(child);
    collect();
    return std::unexpected(fmt::format("tav process wait failed: {}", *error));
  }
  // The child had not exited by the deadline. Even a final answer that already came then goes
  // through the time-limit reply.
  if (std::holds_alternative<std::monostate>(waited)) return timed_out();
  ChildEnd end = std::get<ChildEnd>(waited);
  std::string stderr_text = collect();
  // An interim stands in for the final answer only after `done`; without it the output broke off
  // and the turn counts as failed.
  std::string reply = !state.final_answer.empty()          ? state.final_answer
                      : (state.done && !state.interim.empty()) ? state.interim
                                                           : std::string();
  // Both are needed: a reply from a child that exited with a failure is not used.
  if (!reply.empty() && end.success()) {
    state.outcome.reply = reply;
    return state.outcome;
  }
  // The tool's own error event says more than its error output, whose last line is the second
  // choice.
  std::string message = !state.error.empty() ? state.error : last_error_line(stderr_text);
  if (message.empty()) message = "no answer returned";
  return std::unexpected(fmt::format("tav exited {}: {}", child_end_text(end), message));
}

}  // namespace bm::bot
