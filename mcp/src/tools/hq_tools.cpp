/*
 * Serves the HQ tools for an agent's session. A call enters through hq_tool, which finds the
 * session's record, turns away changes and sessions without approval "all", and only then lets
 * answer read the HQs or place an order. Everything is read from one data folder worked out from
 * the session's hub, so the approval check and the answer concern the same installation. The
 * remaining functions turn what was read into plain text for the agent.
 */
#include "tools/hq_tools.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "bot/hq/hq_hooks.h"
#include "bot/hq/hq_intake.h"
#include "bot/hq/hq_overview.h"
#include "mission/launch/approval.h"
#include "store/store_json.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/tool_argument.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using Reply = std::expected<std::string, std::string>;

// Limits for the order list in hq_list: how many orders it shows, and how many characters of each
// answer.
constexpr std::size_t kOrdersShown = 5;
constexpr std::size_t kReplyChars = 300;

// The folder that holds every hub: two above the session's hub folder.
fs::path hq_data_folder(const Pointer& record) {
  // For a hub at data/hub/shop the result is data. An empty or vanished directory cannot be
  // trusted to lead there, so the system's data folder is used; checks on the disk go through the
  // error code and do not throw.
  std::error_code ec;
  fs::path hub = record.directory;
  if (!record.directory.empty() && fs::exists(hub, ec) && hub.has_parent_path() && fs::exists(hub.parent_path(), ec))
    return hub.parent_path().parent_path();
  return system::data_dir();
}

// Tells reading from changing, since hq_memory does both. Any forget key counts as a change
// whatever its value, while remember counts only as a string with something in it: a remember of
// blanks is treated as a plain read.
bool asks_for_change(std::string_view name, const Json& arguments) {
  if (name == "hq_put" || name == "hq_remove") return true;
  if (name != "hq_memory") return false;
  if (arguments.contains("forget")) return true;
  auto remember = arguments.find("remember");
  return remember != arguments.end() && remember->is_string() &&
         !system::trim(remember->get_ref<const std::string&>()).empty();
}

// Each memo is shown with its id in brackets, so the agent can tell the user exactly which one is
// meant.
std::string memory_part(const std::vector<bot::Memo>& memos) {
  if (memos.empty()) return "The Zoderiz UD remembers nothing yet.";
  std::string lines;
  for (const auto& memo : memos) {
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("- [{}] {}", memo.id, memo.text);
  }
  return fmt::format("The Zoderiz UD remembers:\n{}", lines);
}

std::string hqs_part(const std::vector<bot::HqSection>& sections) {
  if (sections.empty()) return "No projects yet.";
  std::string blocks;
  for (const auto& section : sections) {
    // An empty id marks the section for projects that belong to no HQ; it has no name or purpose
    // of its own to print.
    std::string head = section.id.empty()
                           ? std::string("Zoderiz UD (projects in no HQ), commander @king")
                           : fmt::format("HQ {} \"{}\": {} (commander @{})", section.id, section.name,
                                         section.purpose.empty() ? "-" : section.purpose, section.commander);
    std::string projects;
    for (const auto& p : section.projects) {
      if (!projects.empty()) projects += '\n';
      projects += fmt::format("  - {} ({}): {} running, {} waiting for the user, {} blocked", p.name, p.key, p.running,
                              p.waiting, p.blocked);
    }
    if (!blocks.empty()) blocks += '\n';
    // A section without projects still shows its heading, so an empty HQ is not mistaken for a
    // missing one.
    blocks += projects.empty() ? fmt::format("{}\n  (no projects)", head) : fmt::format("{}\n{}", head, projects);
  }
  return blocks;
}

// Takes the first five orders as they come and does not sort them, so the list must already be
// newest first for the heading to be true.
std::string orders_part(const std::vector<bot::Order>& orders) {
  std::string lines;
  for (std::size_t i = 0; i < orders.size() && i < kOrdersShown; ++i) {
    const auto& order = orders[i];
    std::string run = order.run.empty() ? std::string() : fmt::format(" [run {}]", order.run);
    // An order that has no reply yet is described by its line instead.
    const std::string& answer = order.reply.empty() ? order.line : order.reply;
    if (!lines.empty()) lines += '\n';
    lines +=
        fmt::format("- order {}{}: {} -> {}", order.id, run, order.text, system::utf8_first_chars(answer, kReplyChars));
  }
  // The leading newline parts this block from the memory text that hq_list puts right before it.
  // With no orders the heading is dropped too.
  return lines.empty() ? std::string() : fmt::format("\nLast orders, newest first:\n{}", lines);
}

// A system clock set before 1970 would give a negative time; it is reported as 0.
std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

// Opens with a newline because it is added to the end of a finished answer.
constexpr std::string_view kRulesNote = "\n(decided by the rules: the engine failed or answered unreadably)";

// An agent's order, decided and stored at once; the answer says what became of it.
Reply give_order(const Json& arguments, const fs::path& data, std::string_view author) {
  // A missing order, one that is not a string and one of blanks all end in the same argument
  // error, before anything is stored. The text is a view into the arguments, which must stay alive
  // until the order has been taken.
  auto it = arguments.find("order");
  std::string_view text;
  if (it != arguments.end() && it->is_string()) text = system::trim(it->get_ref<const std::string&>());
  if (text.empty()) return std::unexpected(system::argument_problem(arguments, "order", system::ArgumentKind::text));
  // Logs the length and not the words, so the order's content stays out of this log line.
  system::log_line("hq", fmt::format("hq_order by {} ({} chars)", author, system::utf8_char_count(text)));
  // The engine hook reads only the commander bot and the folder it is handed.
  bot::HqHooks hooks = bot::default_hq_hooks(bot::HqHookEnv{data, 0});
  auto order = bot::take_hq_order(data, text, hooks.ask, true);
  if (!order) return std::unexpected(order.error());
  // An agent's order never becomes a direct run (the handler lowers it to a mission),
  // so there is no worker to start for it here.
  return hq_order_summary(*order);
}

// Expects a call that hq_tool has already screened: hq_memory simply reads here, because its
// changing forms were refused earlier.
Reply answer(std::string_view name, const Json& arguments, const fs::path& data, std::string_view author) {
  if (name == "hq_order") return give_order(arguments, data, author);
  if (name == "hq_memory") return memory_part(bot::read_hq_memos(data));
  // Sections, memory and orders come from a single overview built at one moment, so the three
  // parts belong together.
  if (name == "hq_list") {
    auto overview = bot::build_hq_overview(data, now_ms());
    return fmt::format("{}\n\n{}{}", hqs_part(overview.sections), memory_part(overview.memory),
                       orders_part(overview.orders));
  }
  return std::unexpected(fmt::format("Unknown tool \"{}\".", name));
}

}  // namespace

// Words the result by the order's kind; a kind not named here is reported as routed, with its
// missions listed.
std::string hq_order_summary(const bot::Order& order) {
  if (order.kind == "memory" || order.kind == "reply") {
    std::string_view note;
    // Held is tested before fallback, so an order with both marks is reported as waiting, not as
    // decided by the rules.
    if (order.held)
      note =
          "\n(held: no engine could decide it and the rules could not tell which project it is for, so it went "
          "nowhere; the Zoderiz UD decides it again once an engine has usage left)";
    else if (order.fallback)
      note = kRulesNote;
    return fmt::format("order {} answered: {}{}", order.id, order.reply, note);
  }
  if (order.kind == "run") {
    // While the run goes on there is no answer to show, so the task and its place are given.
    // Afterwards the run's state and reply take their place.
    if (order.run == "running")
      return fmt::format(
          "order {} is being done now by an agent with every permission in {}: {}\nIts answer lands in the Zoderiz "
          "UD's chat; hq_list shows it when it ends.",
          order.id, order.place, order.task);
    return fmt::format("order {} run {}: {}", order.id, order.run, order.reply);
  }
  std::string text =
      fmt::format("order {} {}: {}", order.id, order.kind == "manage" ? "managed HQs" : "routed", order.line);
  for (const auto& route : order.routes) {
    // The mission is tested first, because a ticket is worth showing only with its mission. Ticket
    // AB-1 with mission 7 gives "AB-1 (mission:7)", mission 7 alone gives "mission:7", and no
    // mission gives the failure text.
    std::string outcome = !route.mission  ? std::string("no mission could be made")
                          : route.ticket ? fmt::format("{} (mission:{})", *route.ticket, *route.mission)
                                         : fmt::format("mission:{}", *route.mission);
    text += fmt::format("\n- {} \u203a {} ({}): {}", route.hq.empty() ? "Zoderiz UD" : route.hq, route.place,
                        route.project, outcome);
  }
  if (order.fallback) text += kRulesNote;
  return text;
}

// Checks, runs and logs one HQ tool call.
Reply hq_tool(std::string_view name, const Json& arguments, const IpcClient& client) {
  auto record = session_pointer(client, system::data_dir(), true).record;
  // Without a session record there is no author to log and no approval to check, so the call ends
  // here.
  if (!record) {
    system::log_line("tool", fmt::format("{} refused: no hub pointer", name));
    return std::unexpected("HQs can only be read by agents inside the Brindlemor app.");
  }
  const fs::path data = hq_data_folder(*record);
  Reply reply;
  // Changes are refused before approval is looked at, so even a session with approval "all" cannot
  // make them. For the rest, "all" on either the session's record or the data folder's approval
  // mode is enough.
  if (asks_for_change(name, arguments)) {
    system::log_line("hq", fmt::format("{} by {} refused: agent sessions cannot change HQs or memos", name,
                                       record->author));
    reply = std::unexpected(
        "Only the user can change the HQs and what the Zoderiz UD remembers, on the HQ page or the phone. Tell the "
        "user what to change instead.");
  } else if (record->approval != "all" && mission::approval_mode(data) != "all") {
    system::log_line("hq", fmt::format("{} by {} refused: cross-project HQ access requires approval=all", name,
                                       record->author));
    reply = std::unexpected("HQ tools span multiple projects and require approval level \"all\".");
  } else {
    // An unknown tool name also gets this far and comes back as an error from answer.
    reply = answer(name, arguments, data, record->author);
  }
  if (reply) {
    system::log_line("tool", fmt::format("{} by {}", name, record->author));
  } else {
    // The error is cut to 200 characters for the log only; the agent gets it whole.
    system::log_line("tool", fmt::format("{} by {} refused: {}", name, record->author,
                                         system::utf8_first_chars(reply.error(), 200)));
  }
  return reply;
}

}  // namespace bm::mcp
