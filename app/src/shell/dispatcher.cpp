#include "shell/dispatcher.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "shell/work_pool.h"

namespace bm::app::shell {

Dispatcher::Dispatcher(WorkPool& pool) : m_pool(pool) {}

void Dispatcher::add(std::span<const CommandRow> rows) {
  for (const auto& row : rows) {
    if (!m_commands.emplace(std::string(row.name), row.handler).second) {
      std::fprintf(stderr, "window command %.*s is declared twice\n", static_cast<int>(row.name.size()),
                   row.name.data());
      std::abort();
    }
  }
}

bool Dispatcher::has(std::string_view name) const { return m_commands.contains(std::string(name)); }

CommandResult Dispatcher::call(std::string_view name, const Json& args) const {
  auto it = m_commands.find(std::string(name));
  if (it == m_commands.end()) return std::unexpected(fmt::format("Command {} not found", name));
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    // A handler must answer with a sentence; a stray library exception still
    // becomes one instead of ending the program.
    return std::unexpected(std::string(e.what()));
  }
}

void Dispatcher::invoke(std::string name, Json args, std::function<void(CommandResult)> done) const {
  m_pool.post([this, name = std::move(name), args = std::move(args), done = std::move(done)] {
    done(call(name, args));
  });
}

}  // namespace bm::app::shell
