/*
 * Runs the polled sources of one look: the probe command, web addresses, the GitHub repository,
 * git refs and the fixed schedule. Apart from the schedule and local branches, a step checks its
 * marks in the mind, takes a stored result newer than its mark, and otherwise fetches. With
 * `probes_off_thread` set, fetching means putting a key into the snapshot's wanted set, raising
 * `fetch_pending` and leaving the mark alone, so that a later look can pick the result up. Without
 * it the work runs inside the call. Results then become lines, and the mind's marks move on.
 */
#include "bot/watch_tick_polls.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "bot/github_listing.h"
#include "bot/watch_command.h"
#include "bot/watch_poll.h"
#include "bot/watch_refs.h"
#include "bot/watch_stamp.h"
#include "bot/web_watch.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

// Stands in for a mark that was never set, so a result with any ordinary time counts as newer. It
// has to be lowest(), because min() of a double is the smallest positive normal value.
constexpr double kLowest = std::numeric_limits<double>::lowest();

std::optional<ProbeResult> shared_result(const SourceSnapshot& snapshot, const std::string& item) {
  if (!snapshot.background_results) return std::nullopt;
  const auto& results = **snapshot.background_results;
  auto it = results.find(item);
  if (it == results.end()) return std::nullopt;
  return it->second;
}

// Only records the wish; nothing is fetched here. The wanted set is shared through the snapshot,
// hence the lock.
void want_background(const SourceSnapshot& snapshot, const std::string& item) {
  std::lock_guard guard(snapshot.wanted_background->lock);
  snapshot.wanted_background->keys.insert(item);
}

// One fetch of `item` per pass, shared by every bot that watches it: the pass's result
// when a bot already fetched it, else `fetch`'s, kept for the others.
template <typename Fetch>
std::pair<double, std::string> fetched_once(const PollLook& look, const std::string& item, Fetch fetch) {
  auto& fetches = *look.snapshot.pass_fetches;
  {
    std::lock_guard guard(fetches.lock);
    if (auto it = fetches.results.find(item); it != fetches.results.end()) return it->second;
  }
  // Runs without the lock, so a slow fetch does not hold up bots asking for other items. Two bots
  // that miss at the same moment may therefore both fetch; the later one's result stays in the
  // map, and each returns its own.
  std::string json = fetch();
  std::lock_guard guard(fetches.lock);
  fetches.results.insert_or_assign(item, std::pair{look.now, json});
  return {look.now, std::move(json)};
}

// Text without a line break comes back whole; a trailing carriage return from Windows line ends is
// dropped.
std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

// Integer division steps the wait up every three quiet runs: 0 to 2 give the interval, 3 to 5
// twice it, 6 and more four times it.
double probe_wait_after(const BotWatch& watch, std::optional<std::uint32_t> quiet) {
  double interval = watch.probe_every ? std::max(static_cast<double>(*watch.probe_every), kSmallestProbeInterval)
                                      : kDefaultProbeInterval;
  std::uint32_t k = std::min<std::uint32_t>(quiet.value_or(0) / 3, 2);
  return std::min(interval * std::pow(2.0, k), 4 * interval);
}

void probe_step(const PollLook& look, BotMind& mind, WatchFindings& outcome, std::vector<WatchLine>& extra) {
  if (!look.watch.probe) return;
  std::string command(system::trim(*look.watch.probe));
  if (command.empty() || command == WATCH_PROBE_PLACEHOLDER) return;
  const std::string& name = look.bot.name;
  std::optional<ProbeResult> reusable;
  // The comparison is strict, so a result already taken, whose time became `probed_at`, is not
  // taken twice.
  if (look.snapshot.probes_off_thread)
    if (auto result = shared_result(look.snapshot, command); result && result->at > mind.probed_at.value_or(kLowest))
      reusable = result;
  // A new shared result or a forced look skips the wait, and so does a bot that has never probed.
  if (!look.forced && !reusable && mind.probed_at)
    if (look.now - *mind.probed_at < probe_wait_after(look.watch, mind.probe_quiet)) return;
  // Stands before both reuse and running, so a shared result is not reported either when the probe
  // is not allowed. Setting the mark makes the next attempt, and its log line, wait out the
  // interval.
  if (!probe_allowed(look.watch, look.approval_mode)) {
    mind.probed_at = look.now;
    system::log_line("bot", fmt::format("{} probe not run: an agent saved it and approval is {}, not all", name,
                                        look.approval_mode));
    return;
  }
  ProbeResult result;
  if (reusable) {
    result = *reusable;
    if (look.now - result.at >= 10)
      system::log_line("bot", fmt::format("{} takes its probe result from {}s ago", name,
                                          static_cast<std::int64_t>(look.now - result.at)));
  } else if (look.snapshot.probes_off_thread) {
    // `probed_at` stays as it is: the probe remains due, and the result will be newer than the
    // mark when it arrives.
    want_background(look.snapshot, command);
    outcome.fetch_pending = true;
    return;
  } else {
    ChildResult ran = run_with_time_limit(command, look.project_folder, {});
    result = ProbeResult{std::move(ran.output), ran.exit_code, look.now};
  }
  // A reused result leaves its own time as the mark, not this look's, so the next wait counts from
  // when the command really ran.
  mind.probed_at = reusable ? result.at : look.now;
  outcome.probe_exit = result.exit_code;
  system::log_line("bot", fmt::format("{} probe exited {} ({} chars out)", name, result.exit_code,
                                      system::utf8_char_count(result.output)));
  // Counted as quiet in advance; the value is stored below only if the run brings no news.
  std::uint32_t quiet = mind.probe_quiet.value_or(0) + 1;
  bool news = false;
  // Exit 0 is never news. Forgetting the hash means a failure that returns after a recovery is
  // reported again, even with the same output as before.
  if (result.exit_code == 0) {
    if (mind.probe_hash) system::log_line("bot", fmt::format("{} probe recovered (exit 0)", name));
    mind.probe_hash.reset();
  } else {
    // The hash below covers this cut text, so a change after the first 1,200 characters does not
    // count as news.
    std::string text(system::utf8_first_chars(system::trim(result.output), 1200));
    // 127 is the Unix shells' code for an unknown command and 9009 that of cmd.exe; the texts
    // catch shells that exit with another code. This adds a log entry once per bot and command,
    // and the result still goes on as a normal failure.
    if (result.exit_code == 127 || result.exit_code == 9009 || text.find("command not found") != std::string::npos ||
        text.find("is not recognized as an internal or external command") != std::string::npos)
      system::log_once("bot", fmt::format("probe-not-found|{}|{}", name, command),
                       fmt::format("error: {} probe command not found (exit {}): `{}`: {}", name, result.exit_code, command,
                                   first_line(text)));
    // The exit code is part of the hash, so the same text with exit 2 after exit 1 is news.
    std::string hash = system::fnv1a64_hex(fmt::format("{}:{}", result.exit_code, text));
    if (!look.forced && mind.probe_hash == hash) {
      system::log_line("bot", fmt::format("{} probe output unchanged (skipped)", name));
    } else {
      extra.push_back({fmt::format("probe exited {}{}", result.exit_code, text.empty() ? "" : ": " + text), std::nullopt,
                       look.now, false});
      news = true;
    }
    mind.probe_hash = hash;
  }
  if (news) {
    mind.probe_quiet.reset();
  } else {
    mind.probe_quiet = quiet;
    // Logs on every third quiet run, which is where the wait can step up; from the sixth on it
    // stays at four times the interval.
    if (quiet % 3 == 0) {
      double interval = probe_wait_after(look.watch, 0);
      system::log_line("bot", fmt::format("{} probe brought no news {} times in a row: next run in {}s (probe_every {}s)", name,
                                          quiet, static_cast<std::int64_t>(probe_wait_after(look.watch, quiet)),
                                          static_cast<std::int64_t>(interval)));
    }
  }
}

void web_step(const PollLook& look, BotMind& mind, WatchFindings& outcome, std::vector<WatchLine>& lines) {
  auto addresses = watch_urls_for_timing(look.watch);
  if (addresses.empty()) return;
  // An interval set below 300 s is raised to it, so 60 becomes 300; unset means an hour.
  std::uint64_t interval = look.watch.web_every ? std::max<std::uint64_t>(*look.watch.web_every, 300) : 3600;
  // Replaces `mind.web` at the end. Each address not evaluated in this look must copy its state
  // over, or it would start anew next time; addresses no longer watched drop out because nothing
  // copies them.
  std::map<std::string, MindWeb> next_states;
  for (const auto& address : addresses) {
    std::optional<MindWeb> state;
    if (mind.web)
      if (auto it = mind.web->find(address); it != mind.web->end()) state = it->second;
    std::string item = web_item(address);
    std::optional<std::pair<double, std::string>> result;
    if (look.snapshot.probes_off_thread)
      if (auto shared = shared_result(look.snapshot, item);
          shared && (!state || !state->at || shared->at > *state->at))
        result.emplace(shared->at, shared->output);
    if (!result && !look.forced && state && state->next && look.now < *state->next) {
      next_states.emplace(address, *state);
      continue;
    }
    if (!result) {
      if (look.snapshot.probes_off_thread) {
        want_background(look.snapshot, item);
        outcome.fetch_pending = true;
        if (state) next_states.emplace(address, *state);
        continue;
      }
      result = fetched_once(look, address, [&] {
        return serialize_web_outcome(fetch_web_outcome(look.snapshot.hub_text.value_or(""), address, state));
      });
    }
    // A result that cannot be parsed becomes an outcome with an error and takes the same path as a
    // failed fetch, so the state is still updated.
    WebOutcome web;
    if (auto parsed = parse_web_outcome(result->second)) web = std::move(*parsed);
    else web.error = "unreadable fetch result";
    auto news = evaluate_web_outcome(look.bot.name, address, web, result->first, look.now, state, interval);
    for (auto& line : news.lines) lines.push_back({std::move(line), std::nullopt, look.now, false});
    next_states.insert_or_assign(address, std::move(news.state));
  }
  mind.web = std::move(next_states);
}

void github_step(const PollLook& look, BotMind& mind, WatchFindings& outcome, std::vector<WatchLine>& lines) {
  // Dropping the state when the source is switched off makes a later switch-on begin without old
  // marks.
  if (!watch_sources_include_github(look.watch)) {
    mind.github.reset();
    return;
  }
  const std::string hub_text = look.snapshot.hub_text.value_or("");
  std::optional<std::string> repo = look.project_folder ? github_repo_of(*look.project_folder) : std::nullopt;
  if (!repo) {
    system::log_once("bot", fmt::format("github|{}|{}", hub_text, look.bot.name),
                     fmt::format("bot: {} watches github, but the project's origin is no GitHub repository", look.bot.name));
    return;
  }
  std::uint64_t interval = look.watch.web_every ? std::max<std::uint64_t>(*look.watch.web_every, 300) : 300;
  std::optional<MindGithub> state;
  // State kept for another repository is ignored, so a changed origin starts fresh instead of
  // being compared with the old one's marks and etag.
  if (mind.github && (!mind.github->repo || *mind.github->repo == *repo)) state = mind.github;
  const std::string item = github_item(*repo);
  std::optional<std::pair<double, std::string>> result;
  if (look.snapshot.probes_off_thread)
    if (auto shared = shared_result(look.snapshot, item); shared && (!state || !state->at || shared->at > *state->at))
      result.emplace(shared->at, shared->output);
  if (!result && !look.forced && state && state->next && look.now < *state->next) return;
  if (!result) {
    if (look.snapshot.probes_off_thread) {
      want_background(look.snapshot, item);
      outcome.fetch_pending = true;
      return;
    }
    result = fetched_once(look, item, [&] {
      return serialize_github_outcome(
          fetch_github_watch(hub_text, *repo, state ? state->etag : std::optional<std::string>()));
    });
  }
  GithubListing listing;
  if (auto parsed = parse_github_outcome(result->second)) listing = std::move(*parsed);
  else listing.error = "unreadable GitHub result";
  // No states named lets every event through; else the kind or the item's state must be one.
  auto wants = [&](std::string_view kind, std::string_view item_state) {
    // Entries match regardless of ASCII case and outer spaces. `kind` is compared as given, so it
    // has to arrive in lower case.
    if (!look.watch.states || look.watch.states->empty()) return true;
    for (const auto& entry : *look.watch.states) {
      std::string named = system::to_lower_ascii(system::trim(entry));
      if (named == kind || named == system::to_lower_ascii(item_state)) return true;
    }
    return false;
  };
  auto news = evaluate_github_outcome(look.bot.name, *repo, listing, result->first, look.now, state, interval, wants);
  for (auto& line : news.lines) lines.push_back({std::move(line), std::nullopt, look.now, false});
  mind.github = std::move(news.state);
}

void refs_step(const PollLook& look, BotMind& mind, WatchFindings& outcome, std::vector<WatchLine>& lines) {
  auto names = watch_refs(look.watch);
  if (names.empty()) return;
  const std::string hub_text = look.snapshot.hub_text.value_or("");
  std::map<std::string, std::string> seen = mind.refs.value_or(std::map<std::string, std::string>{});
  // Forgets the heads of refs the watch no longer names.
  std::erase_if(seen, [&](const auto& entry) { return std::find(names.begin(), names.end(), entry.first) == names.end(); });
  // `seen` holds the heads from before this look, and `keep` is the copy that becomes the new
  // record. A ref that cannot be read now keeps its last head, because `note` is not called for
  // it.
  std::map<std::string, std::string> keep = seen;
  auto note = [&](const std::string& name, const std::string& id) {
    if (auto line = note_ref_head(look.bot.name, name, id, seen, keep)) lines.push_back({*line, std::nullopt, look.now, false});
  };
  if (look.project_folder)
    if (auto git = resolve_git_dir(*look.project_folder))
      for (const auto& name : names) {
        if (name.starts_with("origin/")) continue;
        if (auto id = read_branch_head(git->git_dir, name)) note(name, *id);
        else
          system::log_once("bot", fmt::format("refs|{}|{}|{}", hub_text, look.bot.name, name),
                           fmt::format("bot: {} watches ref {}, which is not in the repository", look.bot.name, name));
      }
  bool remote = std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.starts_with("origin/"); });
  if (remote && look.snapshot.remote_plan) {
    const RemoteFetchPlan& plan = **look.snapshot.remote_plan;
    auto result = background_result(hub_text, plan.item);
    // After a failure `remote_next` holds back new fetches until its time, unless the look is
    // forced. A newer stored result is still evaluated below.
    if (look.forced || !mind.remote_next || *mind.remote_next <= look.now) {
      // A stored result serves while it is younger than the plan's interval; a forced look accepts
      // none from before its own time.
      bool fresh = result && look.now - result->at < static_cast<double>(plan.interval) && !(look.forced && result->at < look.now);
      if (!fresh) {
        if (look.snapshot.probes_off_thread) {
          // A fetch already running is not asked for again, but the look still counts as pending.
          if (!background_running_key(hub_text, plan.item)) want_background(look.snapshot, plan.item);
          outcome.fetch_pending = true;
        } else if (look.project_folder) {
          std::vector<std::string> branches;
          std::string_view listed = plan.item;
          // The item is this prefix followed by the branch names, separated by white space. It
          // must begin with the prefix, since remove_prefix does not check the length.
          listed.remove_prefix(std::string_view("\x01refs ").size());
          for (auto word : system::white_space_words(listed)) branches.emplace_back(word);
          ChildResult ran = list_remote_heads(*look.project_folder, branches);
          // Stored under the shared key and read back, so other bots that look within the interval
          // find it there.
          record_background_result(hub_text, plan.item, ProbeResult{ran.output, ran.exit_code, look.now});
          result = background_result(hub_text, plan.item);
        }
      }
    }
    // Each result counts once. Without this test, looks that see the same failed result would keep
    // raising the fail count and the wait.
    if (result && result->at > mind.remote_at.value_or(kLowest)) {
      mind.remote_at = result->at;
      if (result->exit_code == 0) {
        auto heads = parse_remote_heads(result->output);
        for (const auto& name : names) {
          if (!name.starts_with("origin/")) continue;
          if (auto it = heads.find(name); it != heads.end()) note(name, it->second);
          else
            system::log_once("bot", fmt::format("refs|{}|{}|{}", hub_text, look.bot.name, name),
                             fmt::format("bot: {} watches ref {}, which the remote does not have", look.bot.name, name));
        }
        mind.remote_fails.reset();
        mind.remote_next.reset();
      } else {
        std::uint32_t fails = mind.remote_fails.value_or(0) + 1;
        // Doubles once per failure in a row: with an interval of 300 s the first waits 600 s, the
        // second 1,200 and the eighth 76,800; from the ninth on it is a day, or the interval if
        // that is longer. The floor of 1 is needed because 0 would never grow, and from there 17
        // rounds reach the cap, so 20 are enough.
        double wait = std::max<double>(static_cast<double>(plan.interval), 1);
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(fails, 20); ++i) {
          if (wait >= 43200) {
            wait = std::max(86400.0, static_cast<double>(plan.interval));
            break;
          }
          wait *= 2;
        }
        mind.remote_fails = fails;
        mind.remote_next = look.now + wait;
        system::log_line("bot", fmt::format("bot: {} refs: git ls-remote exited {} ({} fail(s) in a row, next try in {}s): {}",
                                            look.bot.name, result->exit_code, fails, static_cast<std::int64_t>(wait),
                                            system::utf8_first_chars(result->output, 200)));
      }
    }
  }
  mind.refs = std::move(keep);
}

// Unset or 0 turns the schedule off, and anything below 60 s is raised to 60. A bot without an
// earlier mind gets the line on its first look. The next interval counts from the look that fired,
// not from the due time: due at 100 but looked at 130 with 60 s means 190.
void every_step(const PollLook& look, const std::optional<BotMind>& had_mind, BotMind& mind, std::vector<WatchLine>& extra) {
  if (look.watch.every.value_or(0) == 0) return;
  double interval = std::max(static_cast<double>(*look.watch.every), 60.0);
  if (had_mind && !look.forced && mind.every_at && look.now - *mind.every_at < interval) return;
  mind.every_at = look.now;
  extra.push_back({fmt::format("scheduled check (every {}s)", static_cast<std::int64_t>(interval)), std::nullopt, look.now, false});
}

}  // namespace bm::bot
