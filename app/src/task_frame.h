// What every blocking command body shares: the failure report under the command's
// name, and the memory release after the work.
#pragma once
#include <functional>
#include <string_view>

#include "shell/dispatcher.h"
#include "system/memory_release.h"

namespace bm::app {

// Reports the body's error under the command's name (never in smoke or measuring
// runs) and gives the outcome back unchanged.
shell::CommandResult report_body_failure(std::string_view command, shell::CommandResult outcome);
struct BodyTraits {
  bool reports = true;
  bool releases_memory = false;
};

// Runs a body: a failure that escapes it as an exception is rejected with its text and,
// for a reporting body, reported once under the command's name.
shell::CommandResult run_body(std::string_view command, BodyTraits traits,
                              const std::function<shell::CommandResult()>& body);

// The frame of a pooled, recorded command, run on the pool thread that carries the
// command: the work's failure text is recorded under the command's name (not in smoke
// or measuring runs) and handed on unchanged; work that throws ends as the task text
// "task {} panicked with message {}" (or "task {} panicked"), recorded the same way.
shell::CommandResult run_blocking(std::string_view name, const std::function<shell::CommandResult()>& work);

}  // namespace bm::app
