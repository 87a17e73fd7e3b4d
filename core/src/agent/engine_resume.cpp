/*
 * Clears both the engine's own limit mark and those of its accounts, and reports whether there was
 * one.
 */
#include "agent/engine_resume.h"

#include <fmt/format.h>

#include "agent/account_folders.h"
#include "agent/account_limits.h"
#include "agent/limit_records.h"
#include "system/log.h"

namespace bm::agent {

bool resume_engine_now(const std::filesystem::path& data_folder, std::string_view engine) {
  EngineLimitsStore store(data_folder);
  // Asked before forgetting, as the mark can't be found afterwards.
  bool had = engine_has_limit_mark(store, engine);
  forget_engine_limit(store, engine);
  // The call stands left of ||, so account marks are cleared even when had is already true.
  if (!engine.empty())
    if (auto handle = account_dir_env(engine, data_folder)) had = forget_account_limits(*handle) || had;
  system::log_line("limits", fmt::format("resume now asked for {}: {}", engine,
                                         had ? "its limit mark is forgotten" : "it had no limit mark"));
  return had;
}

}  // namespace bm::agent
