/*
 * Answers mail tool calls that arrive as IPC requests. `mail_ipc_worker` takes the request apart,
 * and `handle_mail_tool_request` checks the tool name, fills a `MailToolCall`, runs it and logs
 * the result. The text then goes back to the requester with a flag that tells an answer from a
 * refusal.
 */
#include "broker/mail_requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "mail/mail_tools.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::app::broker {
namespace fs = std::filesystem;
namespace {

// A tool missing from this list is refused before its arguments are looked at, so a new mail tool
// must be added here too.
constexpr std::array<std::string_view, 5> kMailTools = {"mail_list", "mail_read", "mail_send", "mail_mark",
                                                         "mail_attachment"};

std::string value_or_empty(const std::map<std::string, std::string>& request, const std::string& key) {
  auto it = request.find(key);
  return it == request.end() ? std::string() : it->second;
}

// Counts UTF-8 characters, not bytes, so the cut never splits one: bytes of the form 10xxxxxx are
// taken along with their lead byte. For "가a", which is four bytes, a count of 1 stops at byte 3
// and gives "가".
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size() && chars < count; ++chars) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

std::expected<std::string, std::string> handle_mail_tool_request(const fs::path& data, std::string_view tool,
                                                                 const std::map<std::string, std::string>& request,
                                                                 std::string_view default_author,
                                                                 const std::optional<fs::path>& project) {
  if (std::find(kMailTools.begin(), kMailTools.end(), tool) == kMailTools.end())
    return std::unexpected(fmt::format("Unknown tool \"{}\".", tool));
  mail::MailToolCall call;
  call.data = data;
  call.tool = std::string(tool);
  // Missing or malformed arguments, or JSON that is not an object, do not end the request; the
  // call goes on with its default arguments.
  if (auto parsed = parse_json(value_or_empty(request, "arguments")); parsed && parsed->is_object())
    call.arguments = std::move(*parsed);
  std::string author = value_or_empty(request, "author");
  call.caller = author.empty() ? std::string(default_author) : author;
  call.project_folder = project;
  // A folder outside the project, or one sent when no project is known, is dropped and logged, and
  // the tool still runs without it.
  if (std::string folder = value_or_empty(request, "folder"); !folder.empty()) {
    if (!project || !mail::folder_in_project_or_worktree(*project, folder))
      system::log_line("mail", fmt::format("{} by {}: working folder ignored, it is not inside the session's project",
                                           tool, call.caller));
    else
      call.working_folder = fs::path(folder);
  }
  auto answer = mail::mail_tool_call(call);
  if (answer)
    system::log_line("mail", fmt::format("{} by {} answered by the app", tool, call.caller));
  else
    system::log_line("mail", fmt::format("{} by {} refused by the app: {}", tool, call.caller,
                                         first_chars(answer.error(), 200)));
  return answer;
}

void mail_ipc_worker(const fs::path& data, const fs::path& ipc_dir, const Request& request,
                     const std::string& requester, const std::optional<std::string>& project) {
  // An empty project name counts as none; an empty path would otherwise pass for a project in the
  // folder check.
  std::optional<fs::path> project_folder;
  if (project && !project->empty()) project_folder = fs::path(*project);
  auto answer = handle_mail_tool_request(data, request.op, request.args, requester, project_folder);
  // Written for refusals as well, so the requester gets a reply either way.
  write_ipc_response(ipc_dir, request.id, answer.has_value(), answer ? *answer : answer.error());
}

}  // namespace bm::app::broker
