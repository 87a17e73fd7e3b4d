/*
 * Fills one mail::MailToolCall from an agent's tool call and returns the core's answer or error
 * unchanged.
 */
#include "tools/mail_tools.h"

#include <filesystem>
#include <optional>

#include "mail/mail_tools.h"
#include "system/paths.h"

namespace bm::mcp {
namespace fs = std::filesystem;

std::expected<std::string, std::string> run_mail_tool(std::string_view name, const Json& arguments,
                                                      std::string_view who,
                                                      const std::optional<std::string>& project) {
  mail::MailToolCall call;
  call.data = system::data_dir();
  call.tool = std::string(name);
  // Arguments that are not a JSON object become an empty object, so the call is always handed on
  // with an object.
  call.arguments = arguments.is_object() ? arguments : Json::object();
  call.caller = std::string(who);
  if (project && !project->empty()) call.project_folder = fs::path(*project);
  // With the error code, an unreadable current folder raises no exception; the call just goes on
  // without a working folder.
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (!ec && (!call.project_folder || mail::folder_in_project_or_worktree(*call.project_folder, here)))
    call.working_folder = here;
  return mail::mail_tool_call(call);
}

}  // namespace bm::mcp
