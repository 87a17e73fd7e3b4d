#include "bot/hq/hq_jobs.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/session_helpers.h"
#include "bot/channel_rules.h"
#include "bot/hq/hq_action.h"
#include "bot/hq/hq_digests.h"
#include "bot/hq/hq_direct.h"
#include "bot/hq/hq_handler.h"
#include "bot/hq/hq_manage.h"
#include "bot/hq_tav/tav_ask.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_records.h"
#include "bot/hq/hq_run_lock.h"
#include "bot/hq/hq_status.h"
#include "bot/hq_images.h"
#include "bot/message_polish.h"
#include "reliability/process.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "system/threads.h"
#include "system/time.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSettleMs = 3000;
constexpr std::int64_t kStaleMs = 21'600'000;
constexpr std::uint32_t kMaxRecoveries = 3;

std::string tr(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}

std::int64_t now_ms() { return std::max<std::int64_t>(system::unix_time_ms(), 0); }

std::string run_prompt(const fs::path& data, const Order& order) {
  std::string memory;
  auto memos = read_hq_memos(data);
  if (!memos.empty()) {
    std::string lines;
    for (const auto& memo : memos) lines += (lines.empty() ? "- " : "\n- ") + memo.text;
    memory = "\n\nWhat you remember of the user (follow it):\n" + quote_data(lines);
  }
  auto language = system::resolve_language(data);
  return fmt::format(
      "You are @king, the Zoderiz UD of the user's Brindlemor. You have every permission on this computer and every "
      "Brindlemor tool over every project: issues, missions, documents, channels, mail, calendar, CRM, bots, "
      "workflows, schedules, the vault, the browser and the apps on this computer. Do this now, yourself, to the end, "
      "without asking the user anything:\n{}\n\nThe user's words in the chat were:\n{}{}\n\nA project's main checkout "
      "and brindlemor work branch never commit changes automatically: any change or commit to a project's repository "
      "files (code, docs, config, scripts, MEMORY.md, etc.) must be created as a mission with mission_create "
      "automatically, without waiting for the user to mention creating a mission. End with a short answer for the "
      "chat, in the user's language: what you did and what came of it.\n{}",
      order.task, quote_data(order_text_with_pictures(data, order)), memory,
      channel_message_rules(language.code, language.english_name));
}

// The output's last 4,000 characters after "…" when it is longer.
std::string last_chars(std::string_view text, std::size_t limit) {
  std::size_t count = system::utf8_char_count(text);
  if (count <= limit) return std::string(text);
  std::size_t skip = count - limit, at = 0;
  while (skip > 0 && at < text.size()) {
    at += std::max<std::size_t>(1, system::utf8_sequence_length(static_cast<unsigned char>(text[at])));
    --skip;
  }
  return "…" + std::string(text.substr(std::min(at, text.size())));
}

std::optional<Order> find_order(const fs::path& data, std::int64_t id) {
  for (auto& order : read_hq_orders(data))
    if (order.id == id) return std::move(order);
  return std::nullopt;
}

bool considered_by_recovery(const Order& order) {
  return !order.agent && (order.kind == "thinking" || (order.kind == "run" && order.run == "running"));
}

void fail_order(Order& order, std::string reply) {
  if (order.kind == "run")
    order.run = "failed";
  else {
    order.kind = "reply";
    order.run.clear();
  }
  order.reply = std::move(reply);
  order.line = summary_line(order.reply);
}

}  // namespace

std::expected<Order, std::string> run_order_directly(
    const fs::path& data, std::int64_t id,
    const std::function<std::expected<std::string, std::string>(const Bot&, const std::string&, const std::string&)>&
        run_hook) {
  std::optional<Order> found;
  for (auto& order : read_orders_settled(data))
    if (order.id == id) found = std::move(order);
  if (!found) return std::unexpected(fmt::format("There is no order {}.", id));
  Order order = std::move(*found);
  if (order.run != "running") return order;
  if (order.agent) {
    system::log_line("hq", fmt::format("order {}: refused a direct run an agent session asked for", id));
    return order;
  }
  const auto started = std::chrono::steady_clock::now();
  Bot king = commander_bot(data);
  system::log_line("hq", fmt::format("order {}: direct run in {} by @{} on {} with every permission", id, order.place,
                                     king.name, king.engine));
  auto output = run_hook(king, run_prompt(data, order), order.place);
  if (!output) {
    order.run = "failed";
    order.reply = tr("The run failed:", "실행하지 못했습니다:") + " " + output.error();
  } else {
    order.run = "done";
    std::string text = last_chars(system::trim(*output), 4000);
    text = polish_multiline_message(text, system::resolve_language(data).code, 4000);
    order.reply = text.empty() ? tr("Done.", "끝냈습니다.") : text;
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  system::log_line("hq", fmt::format("order {}: direct run {} in {}s ({} chars)", id, order.run, seconds,
                                     system::utf8_char_count(order.reply)));
  order.updated_at = now_ms();
  save_hq_order(data, order);
  return order;
}

std::optional<std::expected<Order, std::string>> run_hq_order_legacy(const fs::path& data, std::int64_t id,
                                                                     const HqHooks& hooks) {
  auto lock = take_hq_run_lock(data, id);
  if (!lock) {
    system::log_line("hq", fmt::format("order {}: worker already active; not started twice", id));
    return std::nullopt;
  }
  lock->delete_on_release();
  auto order = find_order(data, id);
  if (!order) {
    system::log_line("hq", fmt::format("order {}: not found for worker", id));
    return std::nullopt;
  }
  if (order->kind == "thinking") {
    *order = handle_hq_order(data, std::move(*order), hooks.ask);
    save_hq_order(data, *order);
  }
  if (order->kind == "run" && order->run == "running" && !order->agent)
    return run_order_directly(data, id, hooks.run_workflow);
  return std::move(*order);
}

std::vector<ChatModelChoice> picture_turn_candidates(const ChatModelChoice& choice) {
  std::vector<ChatModelChoice> list;
  if (!choice.engine.empty()) list.push_back(choice);
  if (choice.engine != "claude") list.push_back(ChatModelChoice{"claude", "", ""});
  if (choice.engine != "codex") list.push_back(ChatModelChoice{"codex", "", ""});
  return list;
}

std::optional<std::expected<Order, std::string>> run_hq_order(const fs::path& data, std::int64_t id,
                                                              const TavTurnOptions& options, const HqHooks& hooks) {
  auto lock = take_hq_run_lock(data, id);
  if (!lock) {
    system::log_line("hq", fmt::format("order {}: worker already active; not started twice", id));
    return std::nullopt;
  }
  lock->delete_on_release();
  auto found = find_order(data, id);
  if (!found) {
    system::log_line("hq", fmt::format("order {}: not found for worker", id));
    return std::nullopt;
  }
  Order& order = *found;
  auto answer = [&]() {
    if (!order.agent) {
      const bool pictures = !order.images.empty();
      auto shortcut = [&](std::optional<HqAction> action) {
        auto hqs = list_hqs(data);
        auto digests = project_digests(data, hqs);
        order.fallback = order.held = false;
        order.updated_at = now_ms();
        apply_hq_action(data, order, action, hqs, digests);
        save_hq_order(data, order);
      };
      if (!pictures)
        if (auto fact = parse_remember_text(order.text)) return shortcut(HqAction{RememberAct{{*fact}}});
      if (!pictures)
        if (auto fact = parse_forget_text(order.text)) return shortcut(HqAction{ForgetAct{{*fact}}});
      const ChatModelChoice choice = read_chat_model(data);
      if (pictures) {
        for (const auto& candidate : picture_turn_candidates(choice)) {
          auto turn = run_direct_chat_turn(data, order, candidate);
          if (turn) return save_hq_order(data, order);
          system::log_line("hq", fmt::format("order {}: direct {} turn with pictures failed ({})", id, candidate.engine,
                                             turn.error()));
          order.backend.clear();
        }
      } else if (choice.engine == "grok" || choice.engine == "antigravity") {
        auto turn = run_direct_chat_turn(data, order, choice);
        if (turn) return save_hq_order(data, order);
        system::log_line("hq", fmt::format("order {}: direct {} turn failed ({}), falling back to TAV/legacy", id,
                                           choice.engine, turn.error()));
        order.backend.clear();
      }
      auto tav = answer_order_with_tav(data, order, options);
      if (tav) return save_hq_order(data, order);
      system::log_line("hq", fmt::format("order {}: tavelkin fallback to legacy engine ({})", id, tav.error()));
      order.backend.clear();
      order.tav_step = mentions_usage_limit(tav.error())
                           ? model_limit_notice(data, system::resolve_language(data).code, tav.error())
                           : std::string();
      order.updated_at = now_ms();
      save_hq_order(data, order);
    }
    order = handle_hq_order(data, std::move(order), hooks.ask);
    if (order.kind != "thinking") order.tav_step.clear();
    save_hq_order(data, order);
  };
  if (order.kind == "thinking") answer();
  if (order.kind == "run" && order.run == "running" && !order.agent)
    return run_order_directly(data, id, hooks.run_workflow);
  return std::move(order);
}

std::expected<void, std::string> run_hq_job(const fs::path& data, std::int64_t id) {
  const HqHooks hooks = default_hq_hooks(HqHookEnv{data, id});
  auto ran = hq_engine_setting() ? run_hq_order(data, id, TavTurnOptions{}, hooks) : run_hq_order_legacy(data, id, hooks);
  if (ran && !*ran) return std::unexpected(ran->error());
  return {};
}

bool spawn_hq_worker(const fs::path& data, std::int64_t id, const fs::path& program) {
  if (hq_job_running(data, id)) {
    system::log_line("hq", fmt::format("order {}: worker already active; skipping duplicate spawn", id));
    return true;
  }
  reliability::ChildCommand command;
  command.program = program.string();
  command.args = {"hq-worker", std::to_string(id)};
  command.env_set = {{"BRINDLEMOR_HOME", data.string()}, {"BRINDLEMOR_LANGUAGE", system::configured_language()}};
  command.stdin_mode = reliability::ChildCommand::Stdin::null;
  command.stdout_mode = reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::null;
  command.new_session = true;
  auto child = reliability::start_child(command);
  if (!child) {
    system::log_line(
        "hq", fmt::format("order {}: detached hq-worker {} could not start: {}", id, program.string(), child.error()));
    return false;
  }
  pid_t pid = child->pid;
  // The worker outlives this program: only its exit status is collected here.
  child->owned.reset();
  if (auto reaper = reliability::start_reaper_thread("hq-worker-reap", std::move(*child)); !reaper)
    system::log_line("process-reap", fmt::format("failed to spawn reaper thread hq-worker-reap: {}", reaper.error()));
  system::log_line("hq", fmt::format("order {}: detached hq-worker started (pid {}, {})", id, pid, program.string()));
  return true;
}

void start_hq_job(const fs::path& data, std::int64_t id) {
  if (hq_job_running(data, id)) return;
  if (auto program = agent::find_zor_binary(); program && spawn_hq_worker(data, id, *program)) return;
  auto started = system::spawn_detached("hq-worker", 0, [data, id] {
    if (auto ran = run_hq_job(data, id); !ran)
      system::log_line("hq", fmt::format("order {}: in-process worker failed: {}", id, ran.error()));
  });
  if (!started)
    system::log_line("hq", fmt::format("order {}: in-process worker thread not started: {}", id, started.error()));
}

std::vector<std::int64_t> recover_hq_orders(const fs::path& data, bool draining) {
  return recover_hq_orders_at(data, now_ms(), draining);
}

std::vector<std::int64_t> recover_hq_orders_at(const fs::path& data, std::int64_t now, bool draining) {
  if (draining) return {};
  std::vector<std::int64_t> ids;
  auto orders = read_hq_orders(data);
  for (auto it = orders.rbegin(); it != orders.rend(); ++it)
    if (considered_by_recovery(*it)) ids.push_back(it->id);

  std::vector<std::int64_t> restarted;
  for (auto id : ids) {
    if (hq_job_running(data, id)) continue;
    bool restart = false;
    {
      auto lock = lock_hq_state(data);
      if (hq_job_running(data, id)) continue;
      auto current = read_hq_orders(data);
      auto found = std::find_if(current.begin(), current.end(), [&](const Order& o) { return o.id == id; });
      if (found == current.end() || !considered_by_recovery(*found)) continue;
      Order& order = *found;
      const char* label = order.kind == "thinking" ? "thinking" : "running";
      std::int64_t last = std::max(order.at, order.updated_at);
      std::int64_t idle = 0;
      if (__builtin_sub_overflow(now, last, &idle)) idle = now < last ? INT64_MIN : INT64_MAX;
      if (idle < kSettleMs) continue;
      if (idle <= kStaleMs && order.attempts < kMaxRecoveries) {
        ++order.attempts;
        order.updated_at = now;
        write_hq_orders(data, current, id);
        system::log_line("hq", fmt::format("order {}: recovering interrupted {} order (attempt {}/{})", id, label,
                                           order.attempts, kMaxRecoveries));
        restart = true;
      } else if (idle <= kStaleMs) {
        fail_order(order, tr("The task was interrupted too many times. Give the order again.",
                             "작업이 여러 번 중단되어 멈췄습니다. 다시 명령하세요."));
        order.updated_at = now;
        write_hq_orders(data, current, id);
        system::log_line("hq", fmt::format("order {}: {} order reached max recoveries ({}); marked failed", id, label,
                                           kMaxRecoveries));
      } else {
        std::string reply = order.reply.empty() ? tr("The app quit and cut the run off. Give the order again.",
                                                     "앱이 꺼져 실행이 끊겼습니다. 다시 명령하세요.")
                                                : order.reply;
        fail_order(order, std::move(reply));
        order.updated_at = now;
        write_hq_orders(data, current, id);
        system::log_line("hq", fmt::format("order {}: stale {} order marked failed after {}s", id, label, idle / 1000));
      }
    }
    if (restart) {
      start_hq_job(data, id);
      restarted.push_back(id);
    }
  }
  return restarted;
}

}  // namespace bm::bot
