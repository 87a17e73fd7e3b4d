#include "shell/dispatcher.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "shell/work_pool.h"

namespace bm::app::shell {
namespace {

CommandResult run(const CommandRow& row, const Json& args) {
  try {
    return row.handler(args);
  } catch (const std::exception& e) {
    // A handler must answer with a sentence; a stray library exception still
    // becomes one instead of ending the program.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(WorkPool& pool) : m_pool(pool), m_in_order(std::make_unique<WorkPool>(1, "in-order")) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::add(std::span<const CommandRow> rows) {
  for (const auto& row : rows) {
    if (find(row.name)) {
      std::fprintf(stderr, "window command %.*s is declared twice\n", static_cast<int>(row.name.size()),
                   row.name.data());
      std::abort();
    }
    m_by_length[row.name.size()].push_back(row);
  }
}

const CommandRow* Dispatcher::find(std::string_view name) const {
  auto group = m_by_length.find(name.size());
  if (group == m_by_length.end()) return nullptr;
  for (const auto& row : group->second)
    if (row.name == name) return &row;
  return nullptr;
}

bool Dispatcher::has(std::string_view name) const { return find(name) != nullptr; }

std::vector<const CommandRow*> Dispatcher::rows() const {
  std::vector<const CommandRow*> all;
  for (const auto& [length, group] : m_by_length)
    for (const auto& row : group) all.push_back(&row);
  return all;
}

CommandResult Dispatcher::call(std::string_view name, const Json& args) const {
  const CommandRow* row = find(name);
  if (!row) return std::unexpected(command_not_found(name));
  return run(*row, args);
}

bool Dispatcher::invoke_handler(std::string_view name, Json args, Reply reply) const {
  const CommandRow* row = find(name);
  if (!row) return false;
  if (row->arm == Arm::in_place) {
    reply(run(*row, args));
    return true;
  }
  WorkPool& lane = row->arm == Arm::in_order ? *m_in_order : m_pool;
  // Both functions share the reply; exactly one of them runs.
  auto shared = std::make_shared<Reply>(std::move(reply));
  std::uint64_t task = next_task_number();
  // The job holds its own copy of the row: a call still running when the dispatcher goes
  // must not read the dispatcher's table.
  lane.post([row = *row, args = std::move(args), shared] { (*shared)(run(row, args)); },
            [shared, task] { (*shared)(std::unexpected(task_cancelled_text(task))); });
  return true;
}

}  // namespace bm::app::shell
