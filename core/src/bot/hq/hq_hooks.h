#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "bot/bot_record.h"

namespace bm::bot {

// The two hooks the order handler and runner are handed by whoever starts them: one
// question to the commander's engine, and an order's task run as a one-step agent
// workflow in a project. Both read only the bot's engine.

struct HqHookEnv {
  std::filesystem::path data;
  std::int64_t order_id = 0;
};

// Workflow runs of orders are numbered after the order, above every workflow's own.
inline constexpr std::int64_t kHqWorkflowBase = 900000000;

[[nodiscard]] std::expected<std::string, std::string> ask_hq_engine(const HqHookEnv& env, const Bot& bot,
                                                                    const std::string& prompt,
                                                                    const std::filesystem::path& root);
[[nodiscard]] std::expected<std::string, std::string> run_hq_workflow(const HqHookEnv& env, const Bot& bot,
                                                                      const std::string& prompt,
                                                                      const std::string& project);

// The hooks as the handler and the runner take them.
struct HqHooks {
  std::function<std::expected<std::string, std::string>(const Bot&, const std::string& prompt,
                                                        const std::filesystem::path& root)>
      ask;
  std::function<std::expected<std::string, std::string>(const Bot&, const std::string& prompt,
                                                        const std::string& project)>
      run_workflow;
};
HqHooks default_hq_hooks(const HqHookEnv& env);

}  // namespace bm::bot
