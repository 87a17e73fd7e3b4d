/*
 * Carries one judgment of a woken bot from its news to a saved result. `install_judgment_run`
 * registers a runner that hands each job, with a model call for the bot's engine, to
 * `run_judgment_job`, which takes either the watch summary or `judge_bot_wake`. The latter builds
 * the prompt, asks the engine, parses the answer, polishes a say, carries the decision out and
 * then records it in the bot's mind. The mind file is the state shared between wakes: it supplies
 * the memory for the prompt and receives timings, passes and channel marks afterwards.
 */
#include "bot/judgment_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "agent/agents_md.h"
#include "agent/engine.h"
#include "bot/bot_folders.h"
#include "bot/bot_mind.h"
#include "bot/bot_wake.h"
#include "bot/compose_memory.h"
#include "bot/judgment_prompt.h"
#include "bot/message_polish.h"
#include "bot/wake_runner.h"
#include "hub/app_events.h"
#include "hub/channel_post.h"
#include "hub/hub_folders.h"
#include "mission/adversary/adversary_command.h"
#include "project/project_ops.h"
#include "reliability/process.h"
#include "system/language.h"
#include "system/log.h"
#include "system/stock_phrases.h"
#include "system/text.h"
#include "workflow/workflow_file.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

// 135000 ms is 2 minutes 15 seconds. Reaching it only adds " (slow)" to the log line of a
// carried-out decision; nothing is cut off.
constexpr std::int64_t kSlowMs = 135000;
// An engine that never answers would hold the bot's in-flight key for good.
constexpr std::chrono::minutes kEngineLimit{10};

void log_bot(const std::string& message) { system::log_line("bot", message); }

// Appends the rules not yet present and keeps the existing order, so a rule applied in both polish
// passes is recorded once.
void add_rules(std::vector<std::string>& into, const std::vector<std::string>& rules) {
  for (const auto& rule : rules)
    if (std::find(into.begin(), into.end(), rule) == into.end()) into.push_back(rule);
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  auto took = std::chrono::steady_clock::now() - since;
  return took.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

// The series of judgment times the mind keeps: Codex apart, every other engine as Claude.
std::string_view engine_label(const Bot& bot) { return bot.engine == "codex" ? "codex" : "claude"; }

// Gives the channel whose mark may move after the action. Other decisions give an empty name,
// which makes `judge_bot_wake` leave the marks alone.
std::string channel_of(const BotDecision& decision) {
  if (auto* say = std::get_if<SayDecision>(&decision)) return say->channel;
  if (auto* mission = std::get_if<MissionDecision>(&decision)) return mission->channel;
  if (auto* run = std::get_if<WorkflowDecision>(&decision)) return run->channel;
  return {};
}

// The engine's text is polished before it is posted; stock phrases or an over-long draft
// get one rewrite pass, whose failure keeps the first polish.
void polish_say(SayDecision& say, const JudgmentJob& job, const Bot& described, const system::LanguageInfo& language,
                const ModelCall& call) {
  const std::string code(language.code);
  const std::string place = job.hub_dir.filename().string();
  // The engine's own draft is kept because the length test and the rewrite prompt both use it,
  // while stock phrases are looked for in the polished text.
  const std::string written = say.text;
  PolishedMessage first = polish_bot_message(written, code);
  std::vector<system::StockPhraseHit> hits = system::stock_phrases_doc(first.text, code);
  const bool over = is_over_limit(written);
  std::vector<std::string> flagged, rules;
  bool rewritten = false;
  for (const auto& hit : hits) flagged.push_back(hit.phrase);
  // A polish that leaves nothing keeps the original text in the say and skips the rewrite, so a
  // message is never emptied here.
  if (!first.text.empty()) {
    say.text = first.text;
    rules = first.rules;
    if (!hits.empty() || over) {
      log_bot(fmt::format("{} judged say had {} flagged phrase(s) (over_limit={}) in {}; running one polish rewrite "
                          "pass ({})",
                          job.bot.name, hits.size(), over, place, code));
      // The call runs as the job's own bot, but the prompt quotes the described one, whose role
      // includes its linked workflow's steps.
      auto second = call(job.bot,
                         rewrite_prompt(described.name, described.role, written, code,
                                        std::string(language.english_name), hits, over),
                         job.project_dir);
      if (second) {
        if (auto again = parse_polish_answer(*second)) {
          PolishedMessage polished = polish_bot_message(*again, code);
          // The second text replaces the first only if the call succeeded, its answer parsed and
          // something remained after polishing.
          if (!polished.text.empty()) {
            say.text = polished.text;
            add_rules(rules, polished.rules);
            rewritten = true;
          }
        }
      }
    }
  }
  std::string project = project::project_display_name(job.hub_dir).value_or(hub::hub_project_name(job.hub_dir));
  // An entry is recorded for each say, rewritten or not. The flagged phrases are those of the
  // first polish, even when the rewrite removed them.
  record_polish_entry(job.data_dir, project, job.bot.name, code, say.text, flagged, rules, rewritten);
}

}  // namespace

// A project without a workflows folder gives an empty list, which the prompt shows as "(none)".
std::vector<std::pair<std::int64_t, std::string>> list_workflow_names(const fs::path& data, std::string_view hub_name) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  auto folder = workflow::workflows_dir_in(data, hub_name);
  if (!folder) return out;
  for (const auto& each : workflow::list_workflows(*folder)) out.emplace_back(each.id, each.name);
  return out;
}

std::optional<BotDecision> run_judgment_job(JudgmentJob job, const ModelCall& call) {
  // The job owns its in-flight key: it goes back when the job does, whatever happens.
  if (job.summary) {
    auto said = say_watch_summary(job.data_dir, job.hub_dir, job.bot, job.lines, job.now, job.channel, job.project_dir, call);
    if (!said) return std::nullopt;
    return BotDecision(std::move(*said));
  }
  // Workflows are listed only on the judgment path; the summary path above returns before this.
  auto workflows = list_workflow_names(job.data_dir, job.hub_dir.filename().string());
  return judge_bot_wake(job.data_dir, job.hub_dir, job, workflows, call);
}

std::optional<BotDecision> judge_bot_wake(const fs::path& data, const fs::path& hub, const JudgmentJob& job,
                                          const std::vector<std::pair<std::int64_t, std::string>>& workflows,
                                          const ModelCall& call) {
  const Bot& bot = job.bot;
  const std::string place = hub.filename().string();
  const std::string channel = job.channel.empty() ? std::string("general") : job.channel;

  std::vector<std::string> memory;
  if (auto mind = load_bot_mind(hub, bot.name); mind && mind->memory) memory = *mind->memory;
  const std::string_view label = engine_label(bot);
  const system::LanguageInfo language = system::resolve_language(data);

  std::vector<std::pair<std::string, std::string>> peers;
  // Names are compared in ASCII lower case, so the bot is not offered itself as a peer under
  // another spelling.
  const std::string own = system::to_lower_ascii(bot.name);
  for (const auto& other : list_bots(hub_bots_location(hub)))
    if (system::to_lower_ascii(other.name) != own) peers.emplace_back(other.name, other.role);

  // The measured time covers reading the linked workflow, building the prompt and the first model
  // call. A polish rewrite and the action itself come after the reading and are not counted.
  const auto started = std::chrono::steady_clock::now();
  JudgmentPromptInputs inputs;
  inputs.bot = bot_linked_workflow(hub, bot);
  inputs.lines = job.lines;
  inputs.channel = channel;
  inputs.memory = memory;
  inputs.workflows = workflows;
  inputs.peers = peers;
  inputs.language_code = std::string(language.code);
  inputs.language_name = std::string(language.english_name);
  // An empty `call` becomes an ordinary error, so it is recorded in the mind like an engine
  // failure instead of throwing.
  std::expected<std::string, std::string> answer =
      call ? call(bot, bot_judgment_prompt(inputs), job.project_dir) : std::unexpected(std::string("no engine"));
  const std::int64_t ms = elapsed_ms(started);

  if (!answer) {
    // The mind is loaded again because the call can take minutes, and saving the earlier copy
    // would undo what was stored meanwhile. A failure leaves the count of passes as it was: the
    // bot made no choice.
    BotMind mind = load_bot_mind(hub, bot.name).value_or(BotMind{});
    mind.last = fmt::format("{} {}", system::ui_is_korean() ? "판단 실패:" : "Judgment failed:", answer.error());
    mind.last_took_ms = ms;
    record_judgment_time(mind, label, ms);
    (void)save_bot_mind(hub, bot.name, mind);
    log_bot(fmt::format("{} could not decide in {} after {}ms: {}", bot.name, place, ms, answer.error()));
    return std::nullopt;
  }

  std::optional<BotDecision> decision = parse_bot_decision(*answer, channel);
  if (!decision) {
    BotMind mind = load_bot_mind(hub, bot.name).value_or(BotMind{});
    // An unreadable answer lengthens the run of passes, unlike an engine failure, and is
    // remembered as a pass. The function still returns none, since no decision was carried out.
    mind.passes = mind.passes.value_or(0) + 1;
    record_judgment_time(mind, label, ms);
    remember_in_mind(mind, "pass", "its answer could not be read", job.now);
    (void)save_bot_mind(hub, bot.name, mind);
    log_bot(fmt::format("{} gave no judgment in {} after {}ms ({} chars): treated as pass, {} in a row", bot.name,
                        place, ms, system::utf8_char_count(*answer), *mind.passes));
    return std::nullopt;
  }

  // Polishing must come before the action, which posts the text, and before the description that
  // goes into memory, so both use the final wording.
  if (auto* say = std::get_if<SayDecision>(&*decision)) polish_say(*say, job, inputs.bot, language, call);

  const std::string mark_channel = channel_of(*decision);
  // The size is taken before the action so that text added to the channel from here on can be told
  // from what was there already.
  const std::uint64_t before = mark_channel.empty() ? 0 : hub::channel_message_file_size(hub, mark_channel);

  const std::string result = run_bot_wake(hub, data, bot, *decision, job.lines);

  // Loaded once more after the action, so that anything saved to the mind during the polish or the
  // action is kept.
  BotMind mind = load_bot_mind(hub, bot.name).value_or(BotMind{});
  mind.last = result;
  mind.last_took_ms = ms;
  record_judgment_time(mind, label, ms);
  const bool pass = std::holds_alternative<PassDecision>(*decision);
  if (pass)
    mind.passes = mind.passes.value_or(0) + 1;
  else
    mind.passes.reset();
  remember_in_mind(mind, decision_word(*decision), describe_decision(*decision), job.now);
  if (!mark_channel.empty()) {
    auto stored = mind.channels.find(mark_channel);
    // The mark moves past the new text only if it had already reached the old end. With a size of
    // 500 before and 620 after, a mark of 500 becomes 620, but a mark of 300 stays, because moving
    // it would skip the 200 bytes before the action. A channel without a mark counts as 0.
    if ((stored == mind.channels.end() ? 0 : stored->second) >= before)
      mind.channels[mark_channel] = hub::channel_message_file_size(hub, mark_channel);
  }
  (void)save_bot_mind(hub, bot.name, mind);

  std::string streak;
  if (pass) {
    const std::uint32_t n = *mind.passes;
    // The wait doubles with each pass up to 1800 seconds: 360 after one pass, 720 after two, 1440
    // after three, then 1800, since four would give 2880. Limiting the shift to 16 keeps a very
    // long streak from shifting out of the 64-bit range. The figure is only logged here.
    const std::uint64_t wait = std::min<std::uint64_t>(180ull << std::min<std::uint32_t>(n, 16), 1800);
    streak = fmt::format(", {} passes in a row, next look without talk waits {}s", n, wait);
  }
  log_bot(fmt::format("{} decided {} in {} after {}ms{}{}", bot.name, decision_word(*decision), place, ms,
                      ms >= kSlowMs ? " (slow)" : "", streak));
  return decision;
}

ModelCall engine_model_call(const fs::path& data) {
  // The data path is captured by value, so the returned call stays usable after the caller's path
  // is gone.
  return [data](const Bot& bot, const std::string& prompt,
                const std::optional<fs::path>& folder) -> std::expected<std::string, std::string> {
    const std::string engine = bot.engine.empty() ? std::string("claude") : bot.engine;
    auto args = mission::compact_agent_invocation(engine, prompt, "ask", agent::RulesDelivery{});
    // The emptiness test also protects `front()` below, where the first argument is taken off as
    // the program and the rest become its arguments.
    if (!args || args->empty()) return std::unexpected(fmt::format("{} cannot judge: no command line", engine));
    std::string program = args->front();
    args->erase(args->begin());
    reliability::ChildCommand command = agent::command_with_agent_path(program, *args);
    command.cwd = folder.value_or(data);
    command.env_set.emplace_back("BRINDLEMOR_HOME", data.string());
    auto ended = reliability::wait_with_timeout(command, kEngineLimit, true);
    if (!ended) return std::unexpected(ended.error());
    // A timeout is tested before the exit status, so it is reported as such and not as a plain
    // failure.
    if (ended->timed_out) return std::unexpected(fmt::format("{} gave no answer within {} minutes", engine,
                                                             kEngineLimit.count()));
    if (!ended->success) {
      // Standard error explains a failure best; a tool that wrote nothing there has its standard
      // output quoted instead. The text is brought to one line to fit the mind and the log.
      std::string why(system::trim(ended->stderr_bytes.empty() ? ended->stdout_bytes : ended->stderr_bytes));
      return std::unexpected(fmt::format("{} failed: {}", engine, hub::one_line_text(why, 200)));
    }
    return ended->stdout_bytes;
  };
}

void install_judgment_run(const fs::path& data) {
  // The job is moved out of the caller's reference, so its contents belong to the run from then
  // on. The runner answers "nothing" when no decision came back.
  set_judgment_runner([data](JudgmentJob& job) {
    auto decision = run_judgment_job(std::move(job), engine_model_call(data));
    return decision ? std::string(decision_word(*decision)) : std::string("nothing");
  });
}

}  // namespace bm::bot
