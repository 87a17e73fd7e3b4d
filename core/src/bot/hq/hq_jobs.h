#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bot/hq/hq_decide.h"
#include "bot/hq/hq_hooks.h"
#include "bot/hq/hq_order.h"
#include "bot/hq_model.h"
#include "bot/hq_tav/tav_settings.h"

namespace bm::bot {

// The Zoderiz UD's own run of an order it decided to carry out itself, through the run
// hook, with the outcome recorded on the order and saved. An order whose run is not
// "running", or that an agent gave, comes back unchanged.
[[nodiscard]] std::expected<Order, std::string> run_order_directly(
    const std::filesystem::path& data, std::int64_t id,
    const std::function<std::expected<std::string, std::string>(const Bot&, const std::string&, const std::string&)>&
        run_hook);

// One order carried to its answer under its run lock: a "thinking" order goes to the
// order handler, and a run it decided follows at once. None when another job holds the
// order or the order is gone.
[[nodiscard]] std::optional<std::expected<Order, std::string>> run_hq_order_legacy(const std::filesystem::path& data,
                                                                                   std::int64_t id,
                                                                                   const HqHooks& hooks);

// The same through the ontology agent: remember and forget orders at once, pictures and
// the grok and antigravity engines through a direct chat turn, then the ontology agent,
// and the order handler when all of those fail.
[[nodiscard]] std::optional<std::expected<Order, std::string>> run_hq_order(const std::filesystem::path& data,
                                                                            std::int64_t id,
                                                                            const TavTurnOptions& options,
                                                                            const HqHooks& hooks);
// The engines a picture order's direct turn tries, in order.
std::vector<ChatModelChoice> picture_turn_candidates(const ChatModelChoice& choice);

// The body of an order's job, in a worker process or thread: the order run with the
// commander's two hooks, through the ontology agent unless it is turned off. The error is the direct run's.
[[nodiscard]] std::expected<void, std::string> run_hq_job(const std::filesystem::path& data, std::int64_t id);

// Starts the order's job unless one runs: a detached `hq-worker` process of the
// companion program, else a thread of this process.
void start_hq_job(const std::filesystem::path& data, std::int64_t id);
// True when the worker process started or a job runs already.
bool spawn_hq_worker(const std::filesystem::path& data, std::int64_t id, const std::filesystem::path& program);
// Restarts the orders whose job died (at most three times within six hours of their
// last change) and fails the rest; the ids restarted, oldest first. `draining` is true
// while an update restart drains, and then nothing is done.
std::vector<std::int64_t> recover_hq_orders(const std::filesystem::path& data, bool draining = false);
std::vector<std::int64_t> recover_hq_orders_at(const std::filesystem::path& data, std::int64_t now_ms, bool draining);

}  // namespace bm::bot
