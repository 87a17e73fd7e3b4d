#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "system/json.h"

namespace bm::app::shell {

class WorkPool;

// A window command's answer: its JSON result, or the one sentence the page shows.
using CommandResult = std::expected<Json, std::string>;
using CommandHandler = std::function<CommandResult(const Json& args)>;
// Settles one window call exactly once.
using Reply = std::function<void(CommandResult)>;

// Most commands run as tasks on the worker pool; a few answer at once on the
// thread that delivered the call. Keys and sizes for a terminal must reach it in the
// order the page sent them, which a pool of several workers does not keep: those run
// one after another on a lane of their own.
enum class Arm { spawned, in_place, in_order };

struct CommandRow {
  std::string_view name;
  // The argument keys the handler reads, comma-separated as in the page's command
  // tables ("project,id"); empty for a command without arguments.
  std::string_view keys;
  CommandHandler handler;
  Arm arm = Arm::spawned;
};

// Window commands by name. It knows nothing of the carrier: the WebKit channel and
// the loopback test transport hand it the same name and argument object.
class Dispatcher {
 public:
  explicit Dispatcher(WorkPool& pool);
  ~Dispatcher();

  // Adds a command area's rows; a name given twice is a programming error and aborts.
  void add(std::span<const CommandRow> rows);

  // Starts the named command and returns true, or returns false for a name that is
  // no command (the carrier then answers "Command {} not found").
  bool invoke_handler(std::string_view name, Json args, Reply reply) const;

  // Runs the command on the calling thread.
  CommandResult call(std::string_view name, const Json& args) const;

  bool has(std::string_view name) const;
  // The command's row, or none.
  const CommandRow* find(std::string_view name) const;
  // Every row, in no set order.
  std::vector<const CommandRow*> rows() const;

 private:
  WorkPool& m_pool;
  std::unique_ptr<WorkPool> m_in_order;  // one worker: calls run in arrival order
  // Names grouped by byte length, so a lookup compares only names of its own
  // length and allocates nothing. Filled before any call.
  std::unordered_map<size_t, std::vector<CommandRow>> m_by_length;
};

// What a carrier calls for each window call: the consent gate in front of the
// dispatcher. False means the name is no command.
using Invoker = std::function<bool(std::string_view name, Json args, Reply reply)>;

// The framework's answer to a name outside the table.
std::string command_not_found(std::string_view name);

}  // namespace bm::app::shell
