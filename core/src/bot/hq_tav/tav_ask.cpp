/*
 * Answers an order by running tavelkin turns over a list of LLM providers, and over several
 * accounts where a provider has them. ask_supreme_hq takes the turn lock for the data folder,
 * prepares the files the turn needs, then tries one provider after another until one gives a
 * result. Progress reaches the caller through changes to the order followed by the save callback.
 * answer_order_with_tav wraps this and turns the outcome into the order's final reply fields. The
 * lock has two layers: a registry of paths for threads of this process, and a flock on a file for
 * other processes.
 */
#include "bot/hq_tav/tav_ask.h"

#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

#include "agent/account_folders.h"
#include "agent/account_limits.h"
#include "agent/account_state.h"
#include "agent/limit_reset.h"
#include "agent/limit_status.h"
#include "agent/session_helpers.h"
#include "bot/hq/hq_direct.h"
#include "bot/hq_tav/tav_workspace.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/temp_path.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t now_ms() { return std::max<std::int64_t>(system::unix_time_ms(), 0); }
double now_seconds() {
  return std::max(0.0, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}
std::int64_t millis(std::chrono::nanoseconds span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// Lock paths held by turns of this process. The path is the key, so turns on different data
// folders do not wait for each other.
struct TurnRegistry {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string> held;
};
TurnRegistry& registry() {
  static TurnRegistry instance;
  return instance;
}

// Setting posted keeps the notice to one per turn and tells ask_supreme_hq that the line has to be
// cleared again.
void post_wait_notice(bool& posted, Order& order, std::string_view language, const OrderProgress& save) {
  posted = true;
  order.line = language_is_korean(language) ? "앞 질문을 처리하고 있어 순서를 기다립니다."
                                            : "Waiting for the previous question to finish.";
  order.updated_at = now_ms();
  if (save) save(order);
  system::log_line("hq", fmt::format("order {}: waiting for {} held by an earlier turn", order.id, ".tav.lock"));
}

std::string engine_name(std::string_view engine) {
  if (engine == "codex") return "Codex";
  if (engine == "claude") return "Claude";
  return std::string(engine);
}

// The agent engine whose accounts a provider runs on.
std::optional<std::string> provider_engine(std::string_view key) {
  // Provider and engine names differ for "claude-code", whose accounts are filed under "claude".
  // Any other provider gets none and runs without account switching.
  if (key == "codex") return "codex";
  if (key == "claude-code") return "claude";
  return std::nullopt;
}

std::optional<double> account_reset(const agent::EngineAccounts& handle, double now) {
  return agent::all_signed_in_spent(agent::read_account_state(handle), now);
}

// The text goes to a temporary file that is then renamed over the target, so a reader finds the
// old snapshot or the whole new one. A failure is only logged, because the turn's answer does not
// depend on it.
void write_snapshot(const fs::path& data, const TavTurnOutcome& outcome) {
  TavStatusSnapshot snapshot{outcome.llm, outcome.model, outcome.pending_question, now_ms()};
  const fs::path target = tav_status_path(data);
  std::error_code ignored;
  fs::create_directories(target.parent_path(), ignored);
  const fs::path temp = system::temp_path_beside(target);
  std::string text = tav_status_json(snapshot);
  std::string failure;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    failure = std::strerror(errno);
  } else {
    std::size_t done = 0;
    // write may take fewer bytes than offered, so done advances by what was really written, and an
    // interrupted call is repeated.
    while (done < text.size()) {
      ssize_t wrote = ::write(fd, text.data() + done, std::min<std::size_t>(8192, text.size() - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        failure = std::strerror(errno);
        break;
      }
      done += static_cast<std::size_t>(wrote);
    }
    // close can still report a write error. The first failure is the one kept, and the rename runs
    // only when there was none.
    if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
    if (failure.empty() && std::rename(temp.c_str(), target.c_str()) != 0) failure = std::strerror(errno);
  }
  if (!failure.empty()) {
    fs::remove(temp, ignored);
    system::log_line("hq", fmt::format("tav status snapshot not saved: {}", failure));
  }
}

// Makes texts comparable that differ only in spacing: each run of whitespace becomes one space and
// the ends are trimmed, so " a \n b " gives "a b".
std::string repeated_key(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : system::trim(text)) {
    // The cast matters: isspace is undefined for negative values, which bytes of non-ASCII text
    // can be where char is signed.
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

// The file lock goes first. A waiter of this process woken by the notification then does not meet
// this turn's own flock.
TavTurnLock::~TavTurnLock() {
  m_fd.reset();
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.held.erase(m_path.string());
  reg.released.notify_all();
}

// Blocks until earlier turns on the same folder are over. The result is never null: if the file
// cannot be opened or locked, it holds the registry entry alone. waited comes back true when the
// notice was posted.
std::unique_ptr<TavTurnLock> take_tav_turn_lock(const fs::path& data, Order& order, std::string_view language,
                                                const OrderProgress& save, bool& waited) {
  const fs::path path = data / "hqs" / ".tav.lock";
  auto& reg = registry();
  {
    std::unique_lock lock(reg.mutex);
    if (reg.held.contains(path.string())) {
      // The callback runs without the mutex, so it does not hold up other turns. A release in that
      // gap is not missed, because wait tests the predicate before it sleeps.
      lock.unlock();
      post_wait_notice(waited, order, language, save);
      lock.lock();
      reg.released.wait(lock, [&] { return !reg.held.contains(path.string()); });
    }
    // Inserted under the same lock as the test, so two threads cannot both find the path free and
    // take it.
    reg.held.insert(path.string());
  }
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  system::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (fd) {
    // The attempt without blocking only shows whether there will be a wait, so that the notice can
    // go out before the blocking call. A turn that already waited in the registry does not post a
    // second one.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK && !waited) post_wait_notice(waited, order, language, save);
      int rc;
      do rc = ::flock(fd.get(), LOCK_EX);
      while (rc != 0 && errno == EINTR);
      if (rc != 0) fd.reset();
    }
  }
  return std::make_unique<TavTurnLock>(path, std::move(fd));
}

// "Codex:abc" gives "codex". Without a colon find returns npos, and substr then keeps the whole
// text.
std::string provider_key(std::string_view provider) {
  return system::to_lower_ascii(system::trim(provider.substr(0, provider.find(':'))));
}

// Falls back to a sentence without a time when reset is missing or cannot be turned into a date.
std::string engine_limit_notice(std::string_view language, std::string_view engine, std::optional<double> reset) {
  const bool korean = language_is_korean(language);
  const std::string name = engine_name(engine);
  std::optional<std::tm> when;
  // Checked before the cast, since converting NaN, infinity or a number beyond the integer's range
  // is undefined.
  if (reset && std::isfinite(*reset) && std::abs(*reset) < 253402300799.0) {
    auto seconds = static_cast<std::int64_t>(*reset);
    // Adding the local offset and then splitting as UTC yields local clock fields: with an offset
    // of 3600 seconds, 00:00 UTC reads 1:00 AM. The offset is asked for the reset moment, not for
    // now.
    std::time_t local = static_cast<std::time_t>(seconds + system::local_utc_offset(seconds));
    std::tm parts{};
    if (::gmtime_r(&local, &parts)) when = parts;
  }
  if (!when)
    return korean ? fmt::format("{} 계정이 모두 사용 한도에 걸렸습니다. 한도가 풀리면 다시 쓸 수 있습니다.", name)
                  : fmt::format("Every {} account is at its usage limit. Usable again once the limit resets.", name);
  // Hours 0 and 12 both read 12, and 13 reads 1.
  int hour12 = when->tm_hour % 12 == 0 ? 12 : when->tm_hour % 12;
  if (korean) {
    std::string time = fmt::format("{}월 {}일 {} {}시", when->tm_mon + 1, when->tm_mday,
                                   when->tm_hour < 12 ? "오전" : "오후", hour12);
    // Korean leaves out zero minutes, while the English form below keeps two digits, as in 3:05.
    if (when->tm_min != 0) time += fmt::format(" {}분", when->tm_min);
    return fmt::format("{} 계정이 모두 사용 한도에 걸렸습니다. {}부터 다시 쓸 수 있습니다.", name, time);
  }
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("Every {} account is at its usage limit. Usable again from {} {}, {}:{:02} {}.", name,
                     kMonths[when->tm_mon], when->tm_mday, hour12, when->tm_min, when->tm_hour < 12 ? "AM" : "PM");
}

std::string account_switch_notice(std::string_view language, std::string_view engine) {
  const std::string name = engine_name(engine);
  return language_is_korean(language) ? fmt::format("{} 계정 한도에 걸려 다른 계정으로 이어서 답합니다.", name)
                                      : fmt::format("This {} account is at its limit: continuing on another account.", name);
}

// The engine is read from the error text: "codex" in any case selects it, and everything else
// counts as "claude". The reset time comes from the engine's limit status if that says limited,
// else from the error itself.
std::string model_limit_notice(const fs::path& data, std::string_view language, std::string_view error) {
  const std::string engine = system::to_lower(error).find("codex") != std::string::npos ? "codex" : "claude";
  const double now = now_seconds();
  std::optional<double> reset;
  auto status = agent::engine_limit_status(data, engine, agent::cached_engine_limits(data, engine, now), now);
  if (status.limited)
    reset = status.until;
  else
    reset = agent::limit_reset_time(engine, error, now);
  return engine_limit_notice(language, engine, reset);
}

// The first result wins. A usage limit rules out the provider's remaining entries, while another
// failure just moves on to the next entry. When none succeeds, the error of the last one tried is
// returned. Launcher and providers are checked before the lock, so a setup that cannot run fails
// without queueing.
std::expected<TavTurnOutcome, std::string> ask_supreme_hq(const fs::path& data, Order& order,
                                                          const TavTurnOptions& options, const OrderProgress& save) {
  auto launcher = find_tav_launcher(data, options.root);
  if (!launcher) return std::unexpected(std::string("tavelkin (tav) is not available"));
  auto providers = tav_providers(data, options);
  if (providers.empty()) return std::unexpected(std::string("no ready LLM provider for tavelkin"));
  const std::string language(system::resolve_language(data).code);

  bool waited = false;
  auto lock = take_tav_turn_lock(data, order, language, save, waited);
  // Also clears a line the order brought along, so old text does not stand beside the running
  // turn.
  if (waited || !order.line.empty()) {
    order.line.clear();
    order.updated_at = now_ms();
    if (save) save(order);
    if (waited) system::log_line("hq", fmt::format("order {}: acquired {}; starting tavelkin turn", order.id, ".tav.lock"));
  }
  std::error_code ignored;
  fs::create_directories(data / "hqs", ignored);
  const fs::path repo = data / "hqs" / ".tav";
  // Both calls work on the data folder, not on a folder of this order, so they belong after the
  // lock is taken.
  auto rules = write_hq_agents_file(data, order.text);
  auto workspace = prepare_tav_workspace(data);

  const char* mock_env = std::getenv("BRINDLEMOR_HQ_TAV_MOCK");
  const bool mock = options.mock || (mock_env != nullptr && std::string_view(mock_env) == "1");
  // A decision in the options wins over the environment, and a blank variable counts as unset.
  std::optional<std::string> decision = options.decision;
  if (!decision)
    if (const char* env = std::getenv("BRINDLEMOR_HQ_TAV_DECISION"); env && !system::trim(env).empty()) decision = env;
  const auto limit = tav_time_limit(options);
  const auto limit_ms = millis(limit);

  // Holds what every attempt shares. Each run copies it and sets its own llm and account folder,
  // so nothing carries over from a failed one.
  TavTurnInput base;
  base.data = data;
  base.command_prefix = *launcher;
  base.repo = repo;
  base.language = language;
  base.decision = decision;
  base.mock = mock;
  base.time_limit = limit;
  base.global_rules = rules;
  base.workspace = workspace;

  // Holds provider keys, not full entries: after a limit on "codex:a", the entry "codex:b" is
  // passed over too.
  std::vector<std::string> skipped;
  std::optional<std::string> last_error;
  for (const auto& p : providers) {
    const std::string key = provider_key(p);
    if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) continue;
    const auto started = Clock::now();
    system::log_line("hq", fmt::format("order {}: starting tavelkin turn (llm={}, mock={}, timeout_ms={}, repo={})",
                                       order.id, p, mock, limit_ms, repo.string()));
    auto engine = provider_engine(key);
    std::optional<agent::EngineAccounts> handle;
    // Without a handle the provider gets a single run and no account is chosen for it.
    if (engine && agent::agent_home_env(*engine)) handle = agent::account_dir_env(*engine, data);

    // Only a placeholder: each path below assigns a real result or error before it is read.
    std::expected<TavTurnOutcome, std::string> result = std::unexpected(std::string());
    if (!handle) {
      TavTurnInput input = base;
      input.llm = p;
      result = run_tav_turn(input, order, save);
    } else {
      const double now = now_seconds();
      (void)agent::switch_spent_account(data, *engine, now);
      // Read after the call above, so that a switch made there is seen.
      auto state = agent::read_account_state(*handle);
      auto usable = agent::next_usable_account(state, now);
      agent::Account account = agent::active_account(state);
      // The usable account can be another than the active one; its full record is then taken from
      // the list by id.
      if (usable && *usable != account.id)
        for (const auto& listed : state.accounts)
          if (listed.id == *usable) account = listed;
      // No run is started here. The order shows the notice, and the error goes down the same
      // failure path as that of a real run.
      if (!usable) {
        std::optional<double> back;
        auto status = agent::engine_limit_status(data, *engine, agent::cached_engine_limits(data, *engine, now), now);
        // The engine's status is preferred for the reset time; the accounts' own state is asked
        // only when that status is not limited.
        back = status.limited ? std::optional<double>(status.until) : account_reset(*handle, now);
        system::log_line("hq", fmt::format("order {}: every {} account is at its usage limit; TAV does not start llm={}",
                                           order.id, *engine, p));
        order.tav_step = engine_limit_notice(language, *engine, back);
        order.updated_at = now_ms();
        if (save) save(order);
        result = std::unexpected(fmt::format("every {} account is at its usage limit", *engine));
      } else {
        // Pairs of account and llm text already run. The same account may run again with another
        // model, but a pair never runs twice, which is what ends the loop.
        std::vector<std::pair<std::string, std::string>> tried;
        std::string text = p;
        for (;;) {
          tried.emplace_back(account.id, text);
          system::log_line("hq",
                           fmt::format("order {}: TAV runs llm={} on {} account {}", order.id, text, *engine, account.id));
          TavTurnInput input = base;
          input.llm = text;
          // Hands the run the engine's home variable together with this account's folder, so each
          // attempt uses its own login.
          input.extra = std::pair(std::string(*agent::agent_home_env(*engine)), agent::user_account_dir(*handle, account));
          result = run_tav_turn(input, order, save);
          // Only a usage limit is a reason to change accounts; a result or another error leaves
          // the loop as it is.
          if (result || !mentions_usage_limit(result.error())) break;
          // Records the limit and decides what comes next: another account with the same llm text,
          // an account with another model, or staying put.
          auto next = agent::record_account_limit(*handle, account, result.error(), now_seconds());
          agent::Account next_account;
          std::string next_text = text;
          if (auto* other = std::get_if<agent::Switch>(&next)) {
            next_account = other->account;
          } else if (auto* model = std::get_if<agent::SwitchModel>(&next)) {
            next_account = model->account;
            // The entry is rebuilt from the key, so key "codex" and model "b" give "codex:b".
            next_text = key + ":" + model->model;
          } else {
            system::log_line("hq", fmt::format("order {}: every {} account is at its usage limit after llm={}",
                                               order.id, *engine, text));
            // With both kinds of switch ruled out, Stay is the one left to read. result still
            // holds the limit error, which the code after the loop needs.
            order.tav_step = engine_limit_notice(language, *engine, std::get<agent::Stay>(next).back_at);
            order.updated_at = now_ms();
            if (save) save(order);
            break;
          }
          // The suggestion can lead back to a pair that has already failed. Running it again could
          // go round without end, so the turn stops with the notice.
          if (std::find(tried.begin(), tried.end(), std::pair(next_account.id, next_text)) != tried.end()) {
            order.tav_step = engine_limit_notice(language, *engine, account_reset(*handle, now_seconds()));
            order.updated_at = now_ms();
            if (save) save(order);
            break;
          }
          system::log_line("hq", fmt::format("order {}: {} account hit its usage limit; TAV goes on with llm={} on account {}",
                                             order.id, *engine, next_text, next_account.id));
          // Saved before the next run starts, so the reader learns why the answer takes longer.
          order.tav_step = account_switch_notice(language, *engine);
          order.updated_at = now_ms();
          if (save) save(order);
          account = next_account;
          text = next_text;
        }
      }
    }
    // A timed-out turn is a result as well: it is returned and no further provider is tried. The
    // lock is released as the function returns.
    if (result) {
      // An outcome that names neither llm nor model would tell the status nothing, so the earlier
      // snapshot stays.
      if (!result->llm.empty() || !result->model.empty()) write_snapshot(data, *result);
      const auto took = millis(Clock::now() - started);
      if (result->timed_out)
        system::log_line("hq", fmt::format("order {}: tavelkin timed out after {}ms (limit={}ms, llm={}, steps={}); "
                                           "releasing lock",
                                           order.id, took, limit_ms, result->llm.empty() ? p : result->llm,
                                           result->steps.size()));
      else
        system::log_line("hq", fmt::format("order {}: tavelkin finished in {}ms (llm={}, req={}, branch={}, commit={}, "
                                           "steps={})",
                                           order.id, took, result->llm, result->request, result->branch,
                                           result->commit, result->steps.size()));
      return result;
    }
    const std::string error = result.error();
    last_error = error;
    system::log_line("hq", fmt::format("order {}: tavelkin failed on llm={}: {}", order.id, p, error));
    // With "codex:a", "claude-code" and "codex:b", a limit on the first still lets "claude-code"
    // run and skips "codex:b".
    if (mentions_usage_limit(error)) {
      std::vector<std::string> later;
      bool after = false;
      for (const auto& other : providers) {
        // Compares addresses, not texts, so an equal entry further down the list is still counted
        // as later.
        if (&other == &p) {
          after = true;
          continue;
        }
        if (after && provider_key(other) == key) later.push_back(other);
      }
      skipped.push_back(key);
      system::log_line("hq", fmt::format("order {}: skipped provider {} ({}) for this turn: TAV's login hit a usage "
                                         "limit on llm={}",
                                         order.id, key, fmt::join(later, ", "), p));
    }
  }
  // An error without text is replaced, so the caller gets something to show.
  return std::unexpected(last_error && !last_error->empty() ? *last_error : std::string("tavelkin failed"));
}

// On failure the reply fields stay as they were, though line and tav_step may have changed on the
// way. The callback saves only during the turn; the final fields set below are left for the caller
// to save.
std::expected<void, std::string> answer_order_with_tav(const fs::path& data, Order& order,
                                                       const TavTurnOptions& options) {
  // Read before the turn, which may wait long for the lock, so a choice saved meanwhile does not
  // alter what is recorded here.
  const ChatModelChoice choice = read_chat_model(data);
  auto outcome = ask_supreme_hq(data, order, options, [&](const Order& changed) { save_hq_order(data, changed); });
  if (!outcome) return std::unexpected(outcome.error());
  order.kind = "reply";
  order.backend = "tav";
  // A model the turn reports is used as it is. Without one the chosen model is recorded only if
  // the llm is unknown or of the same family, because under another engine its name would be
  // wrong.
  if (!outcome->model.empty())
    order.model = outcome->model;
  else if (outcome->llm.empty() || same_engine_family(outcome->llm, choice.engine))
    order.model = choice.model;
  else
    order.model.clear();
  order.effort = !outcome->llm.empty() ? tav_run_effort(outcome->llm, choice).value_or("") : choice.effort;
  order.reply = clean_hq_reply(outcome->reply);
  // From here on the reply is never empty, which the summary line and the comparison with the
  // interims rely on.
  if (order.reply.empty()) order.reply = system::ui_is_korean() ? "끝냈습니다." : "Done.";
  order.line = summary_line(order.reply);
  order.tav_request = outcome->request;
  order.tav_branch = outcome->branch;
  order.tav_commit = outcome->commit;
  order.tav_relation = outcome->relation;
  order.tav_pending = outcome->pending_question;
  order.tav_step.clear();
  // Drops interim messages from the end while they repeat the reply, and stops at the first that
  // differs. With "A", "B", "B" and the reply "B" only "A" is left, but in "B", "A" the earlier
  // "B" stays.
  while (!order.tav_interims.empty()) {
    const std::string& last = order.tav_interims.back().text;
    std::string cleaned = clean_hq_reply(last);
    // Compared cleaned, then raw but trimmed, then with spacing evened out, so "One.\n\nTwo."
    // still matches "One. Two."
    bool repeats = cleaned == order.reply || system::trim(last) == system::trim(order.reply) ||
                   (!repeated_key(cleaned).empty() && repeated_key(cleaned) == repeated_key(order.reply));
    if (!repeats) break;
    order.tav_interims.pop_back();
  }
  order.run.clear();
  order.fallback = false;
  order.updated_at = now_ms();
  return {};
}

}  // namespace bm::bot
