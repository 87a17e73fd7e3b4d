#pragma once
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "system/json.h"

namespace bm::app::shell {

class WorkPool;

// A window command's answer: its JSON result, or the one sentence the page shows.
using CommandResult = std::expected<Json, std::string>;
using CommandHandler = std::function<CommandResult(const Json& args)>;

struct CommandRow {
  std::string_view name;
  CommandHandler handler;
};

// Window commands by name. It knows nothing of the carrier: the WebKit channel and
// the loopback test transport hand it the same name and argument object.
class Dispatcher {
 public:
  explicit Dispatcher(WorkPool& pool);

  // Adds a command area's rows; a name given twice is a programming error and aborts.
  void add(std::span<const CommandRow> rows);

  // Runs the command on the work pool and calls `done` there with its answer.
  void invoke(std::string name, Json args, std::function<void(CommandResult)> done) const;

  // Runs the command on the calling thread.
  CommandResult call(std::string_view name, const Json& args) const;

  bool has(std::string_view name) const;

 private:
  WorkPool& m_pool;
  std::unordered_map<std::string, CommandHandler> m_commands;  // filled before any invoke
};

}  // namespace bm::app::shell
