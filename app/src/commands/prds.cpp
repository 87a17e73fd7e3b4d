/*
 * Serves the window's commands on requirement documents. A command reads its arguments, finds the
 * folder that holds the document, and leaves the file work to the mission module. A project has
 * two possible places for a document, so commands on an existing slug go through prd_folder_of,
 * while listing and creating pass the project folder and its work branch on. Most file work runs
 * inside run_blocking; starting a planning session runs directly and ends with the id of the new
 * session.
 */
#include "commands/prds.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agents_md.h"
#include "agent/cmdline.h"
#include "agent/session_helpers.h"
#include "agent/session_start.h"
#include "commands/command_support.h"
#include "git/protected.h"
#include "mission/launch/approval.h"
#include "mission/prd/prd_files.h"
#include "mission/prd/prd_session.h"
#include "shell/args.h"
#include "system/input_checks.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "task_frame.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;
namespace fs = std::filesystem;

// Declares var as the result of expr and leaves the enclosing function with its error if it
// failed. Inside a lambda that means leaving the lambda, whose result then becomes the command's.
// It expands to several statements, so it needs a braced block and cannot be the sole body of an
// if or a for. The value is read as *var afterwards.
#define BM_TRY(var, expr) \
  auto var = (expr);      \
  if (!var) return std::unexpected(std::move(var).error())

// The list form of a document: it has the size but not the text, which keeps the answer to prds
// small. The keys are what the window reads, so a rename here has to be matched there.
Json summary_json(const mission::PrdSummary& prd) {
  return Json{{"slug", prd.slug},   {"title", prd.title},       {"path", prd.path},         {"updated", prd.updated},
              {"bytes", prd.bytes}, {"agentsMd", prd.agents_md}, {"claudeMd", prd.claude_md}};
}

// The same keys as summary_json plus content. A field added to one form usually belongs in the
// other too.
Json document_json(const mission::PrdDocument& prd) {
  return Json{{"slug", prd.slug},       {"title", prd.title},         {"path", prd.path},
              {"content", prd.content}, {"updated", prd.updated},     {"bytes", prd.bytes},
              {"agentsMd", prd.agents_md}, {"claudeMd", prd.claude_md}};
}

// Shared ending of the commands that answer with a whole document: an error passes through, and a
// document becomes JSON.
CommandResult document_result(const std::expected<mission::PrdDocument, std::string>& doc) {
  if (!doc) return std::unexpected(doc.error());
  return document_json(*doc);
}

// The language code is resolved anew on each call, so a changed setting applies to the next
// command without a restart.
std::string language() { return std::string(system::resolve_language(system::data_dir()).code); }

// The folder that holds the slug: of the project folder and the work-branch checkout,
// the one whose copy was modified last.
std::expected<fs::path, std::string> prd_folder_of(std::string_view project, std::string_view slug) {
  // An unknown project fails here with the lookup's own error, before any document folder is
  // examined.
  BM_TRY(folder, find_project_folder(project));
  return mission::prd_home_folder(mission::prd_folders(*folder, git::project_work_branch(*folder)), slug);
}

// Maps the window's target text to the kind of instruction file; text that names no kind comes
// back as an error.
std::expected<mission::InstructionFile, std::string> instruction_file(std::string_view text) {
  return system::instruction_file_kind(text);
}

CommandResult prds_command(const Json& args) {
  BM_TRY(project, shell::required_arg<std::string>(args, "project", "prds"));
  BM_TRY(folder, find_project_folder(*project));
  // The lambda captures by reference. That works because the arguments and the folder live in this
  // function, which returns the lambda's result.
  return run_blocking("prds", [&]() -> CommandResult {
    BM_TRY(listed, mission::list_prd_documents(mission::prd_folders(*folder, git::project_work_branch(*folder))));
    // Starts as an array, so a project without documents answers [] and not null.
    Json out = Json::array();
    for (const auto& prd : *listed) out.push_back(summary_json(prd));
    return out;
  });
}

CommandResult read_prd_command(const Json& args) {
  BM_TRY(project, shell::required_arg<std::string>(args, "project", "read_prd"));
  BM_TRY(slug, shell::required_arg<std::string>(args, "slug", "read_prd"));
  // The folder is chosen per call, since the copy modified last can change between two calls.
  BM_TRY(folder, prd_folder_of(*project, *slug));
  return run_blocking("read_prd", [&] { return document_result(mission::read_prd_document(*folder, *slug)); });
}

CommandResult create_prd_command(const Json& args) {
  constexpr std::string_view kName = "create_prd";
  BM_TRY(project, shell::required_arg<std::string>(args, "project", kName));
  BM_TRY(title, shell::required_arg<std::string>(args, "title", kName));
  BM_TRY(idea, shell::required_arg<std::string>(args, "idea", kName));
  BM_TRY(targets, shell::required_arg<std::vector<std::string>>(args, "targets", kName));
  BM_TRY(folder, find_project_folder(*project));
  const std::string lang = language();
  return run_blocking(kName, [&]() -> CommandResult {
    // Every target is converted before the document is created. With two targets of which the
    // second is unknown, the command fails and no document has been made. An empty list of targets
    // is passed on as an empty list.
    std::vector<mission::InstructionFile> files;
    for (const std::string& target : *targets) {
      BM_TRY(file, instruction_file(target));
      files.push_back(*file);
    }
    return document_result(
        mission::create_prd_in_project(*folder, git::project_work_branch(*folder), *title, *idea, files, lang));
  });
}

CommandResult save_prd_command(const Json& args) {
  constexpr std::string_view kName = "save_prd";
  BM_TRY(project, shell::required_arg<std::string>(args, "project", kName));
  BM_TRY(slug, shell::required_arg<std::string>(args, "slug", kName));
  BM_TRY(content, shell::required_arg<std::string>(args, "content", kName));
  BM_TRY(folder, prd_folder_of(*project, *slug));
  const std::string lang = language();
  // The answer is the document as the save returned it, so the window can take the new updated and
  // bytes values from it.
  return run_blocking(kName, [&] { return document_result(mission::save_prd_document(*folder, *slug, *content, lang)); });
}

CommandResult delete_prd_command(const Json& args) {
  constexpr std::string_view kName = "delete_prd";
  BM_TRY(project, shell::required_arg<std::string>(args, "project", kName));
  BM_TRY(slug, shell::required_arg<std::string>(args, "slug", kName));
  BM_TRY(folder, prd_folder_of(*project, *slug));
  const std::string lang = language();
  return run_blocking(kName, [&]() -> CommandResult {
    // Only success or failure matters here; the variable exists because the macro needs a name.
    BM_TRY(deleted, mission::delete_prd_document(*folder, *slug, lang));
    return Json(nullptr);
  });
}

CommandResult set_prd_reference_command(const Json& args) {
  constexpr std::string_view kName = "set_prd_reference";
  BM_TRY(project, shell::required_arg<std::string>(args, "project", kName));
  BM_TRY(slug, shell::required_arg<std::string>(args, "slug", kName));
  BM_TRY(target, shell::required_arg<std::string>(args, "target", kName));
  BM_TRY(enabled, shell::required_arg<bool>(args, "enabled", kName));
  BM_TRY(folder, prd_folder_of(*project, *slug));
  const std::string lang = language();
  return run_blocking(kName, [&]() -> CommandResult {
    // The target is checked before the reference is changed, so an unknown target leaves the
    // instruction files as they are.
    BM_TRY(file, instruction_file(*target));
    return document_result(mission::change_prd_reference(*folder, *file, *slug, *enabled, lang));
  });
}

// A planning session on the PRD: the agent works in the PRD's folder and starts from a
// prompt that asks it to refine the document with the user.
CommandResult start_prd_session_command(const Json& args) {
  constexpr std::string_view kName = "start_prd_session";
  BM_TRY(project, shell::required_arg<std::string>(args, "project", kName));
  BM_TRY(slug, shell::required_arg<std::string>(args, "slug", kName));
  BM_TRY(engine, shell::required_arg<std::string>(args, "engine", kName));
  // The idea is optional, so this holds an optional inside the expected result. A missing idea is
  // not an error and becomes an empty text in the session request below.
  BM_TRY(idea, shell::optional_arg<std::string>(args, "idea", kName));
  BM_TRY(folder, prd_folder_of(*project, *slug));
  BM_TRY(hub, hub_dir_of_project(*project));
  // Checked before the document is read and the request is built, so a missing binary ends the
  // command with a message in the user's interface language.
  auto zor = agent::find_zor_binary();
  if (!zor)
    return std::unexpected(std::string(system::ui_is_korean() ? "터미널 세션을 시작할 brindlemor-zor가 앱에 없습니다."
                                                              : "The app has no brindlemor-zor to start terminal sessions with."));
  BM_TRY(doc, mission::read_prd_document(*folder, *slug));
  // Only the effort is taken from the resolved choice; the engine is the one the window asked for.
  const std::string effort = agent::resolve_agent_choice(*hub, *engine, std::nullopt).effort;
  mission::PrdSessionRequest request =
      mission::prd_session_request(*folder, *hub, *engine, "", *doc, idea->value_or(""));

  agent::SessionLaunch launch;
  launch.engine = request.engine;
  launch.effort = effort;
  // The agent's working folder and the session's project are the same folder here, the one that
  // holds the PRD.
  launch.cwd = request.folder;
  launch.project = request.folder;
  launch.hub = request.hub;
  launch.name = request.name;
  launch.request = request.prompt;
  const fs::path data = system::data_dir();
  // Approval mode and rules are computed once, as the builder is made, and stored in it by value.
  // The builder can then be called later without reading the settings again.
  agent::CommandBuilder builder = [approval = mission::approval_mode(data), rules = agent::deliver_agent_rules(data)](
                                      const std::string& tool, const std::string& prompt,
                                      const agent::ToolContext& context) {
    return agent::interactive_agent_argv(tool, prompt, approval, context, rules);
  };
  // On success this holds the new session's id, which is both logged and answered.
  BM_TRY(started, agent::start_agent_session(data, *zor, launch, std::nullopt, false, builder));
  system::log_line("prd", fmt::format("started PRD session {} ({}) for {} in {}", *started, *engine, *slug, *project));
  return Json(*started);
}

#undef BM_TRY

const shell::CommandRow kRows[] = {
    {"prds", "project", prds_command},
    {"read_prd", "project,slug", read_prd_command},
    {"create_prd", "project,title,idea,targets", create_prd_command},
    {"save_prd", "project,slug,content", save_prd_command},
    {"delete_prd", "project,slug", delete_prd_command},
    {"set_prd_reference", "project,slug,target,enabled", set_prd_reference_command},
    {"start_prd_session", "project,slug,engine,idea", start_prd_session_command},
};

}  // namespace

std::span<const shell::CommandRow> prd_commands() { return kRows; }

}  // namespace bm::app::commands
