/*
 * Turns template commands from the window into calls on the template library and shapes the
 * results as JSON. A handler reads its arguments first and returns an error string if a required
 * one is missing, then does the slow work inside run_blocking and answers with JSON or the first
 * failure. Applying and creating load a template from a kind and a source, while the export
 * commands share one argument reader and one builder and differ in where the result goes. Commands
 * that need a file chooser run it as a step of its own and end with null when nothing was picked.
 * The handlers share no state; a table pairs them with their command names.
 */
#include "commands/templates.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "bodies/file_picker.h"
#include "bodies/mission_services.h"
#include "commands/command_support.h"
#include "mission/setup/add_project.h"
#include "project/shared_reads.h"
#include "shell/args.h"
#include "system/paths.h"
#include "system/text.h"
#include "task_frame.h"
#include "template/template_apply.h"
#include "template/template_export.h"
#include "template/template_library.h"
#include "template/template_preview.h"
#include "template/template_service.h"
#include "template/template_share_code.h"
#include "template/shared_import.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::required_arg;

// The pointer refers into args, so it is good only while args lives; callers hand it straight to
// an options parser. A missing key and an explicit null both give nullptr, while a value of
// another type is passed on for the parser to judge.
const Json* options_of(const Json& args) {
  auto it = args.find("options");
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

CommandResult list_system_templates(const Json&) {
  return run_blocking("list_system_templates", []() -> CommandResult {
    Json list = Json::array();
    for (const auto& entry : templates::list_templates(system::data_dir()))
      list.push_back(templates::template_summary_json(entry));
    return list;
  });
}

// Here the project is optional, so anything but a string counts as absent: {"project": 5} gives
// nullopt, where required_arg would end the command with an error.
std::optional<std::string> project_of(const Json& args) {
  auto it = args.find("project");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

CommandResult preview_system_template(const Json& args) {
  constexpr std::string_view kName = "preview_system_template";
  auto kind = required_arg<std::string>(args, "sourceKind", kName);
  if (!kind) return std::unexpected(kind.error());
  auto source = required_arg<std::string>(args, "source", kName);
  if (!source) return std::unexpected(source.error());
  const auto project = project_of(args);
  // The body captures the arguments by reference. That holds because run_blocking hands back the
  // body's own result, so the body has finished before these locals go away.
  return run_blocking(kName, [&]() -> CommandResult {
    const auto data = system::data_dir();
    auto tmpl = templates::load_template_from_source(data, *kind, *source);
    if (!tmpl) return std::unexpected(tmpl.error());
    return templates::template_preview_json(templates::preview_template(data, project, *tmpl));
  });
}

// The desktop's file chooser, then the chosen file's preview; null when none was chosen.
CommandResult pick_template_file(const Json& args) {
  constexpr std::string_view kName = "pick_template_file";
  const auto project = project_of(args);
  const std::string title = mission::pick_text("Brindlemor 시스템 템플릿(.brindlemor) 파일을 고르세요.",
                                               "Pick a Brindlemor system template (.brindlemor) file.");
  // The choice and the preview are two separate blocking steps. The path travels between them as a
  // JSON string because a body can only answer with a CommandResult.
  auto picked = run_blocking(kName, [&]() -> CommandResult {
    auto chosen = bodies::pick_file_dialog(title, false);
    if (!chosen) return std::unexpected(chosen.error());
    // Two layers are unwrapped here: the outer one holds a failure of the dialog, handled above,
    // and the inner one is empty when the user chose nothing, which becomes null.
    return *chosen ? Json(**chosen) : Json(nullptr);
  });
  // A dialog error and a cancelled choice both leave here unchanged, so the get<std::string>()
  // below only meets a string.
  if (!picked || picked->is_null()) return picked;
  const std::string path = picked->get<std::string>();
  return run_blocking(kName, [&]() -> CommandResult {
    auto tmpl = templates::load_template_file(path);
    if (!tmpl) return std::unexpected(tmpl.error());
    Json answer = Json::object();
    // The path goes back with the preview because the user chose it in the dialog and the page has
    // not seen it yet.
    answer["filePath"] = path;
    answer["preview"] =
        templates::template_preview_json(templates::preview_template(system::data_dir(), project, *tmpl));
    return answer;
  });
}

CommandResult delete_saved_template(const Json& args) {
  constexpr std::string_view kName = "delete_saved_template";
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto removed = templates::remove_saved_template(system::data_dir(), *id);
    if (!removed) return std::unexpected(removed.error());
    return Json(*removed);
  });
}

CommandResult apply_system_template(const Json& args) {
  constexpr std::string_view kName = "apply_system_template";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto kind = required_arg<std::string>(args, "sourceKind", kName);
  if (!kind) return std::unexpected(kind.error());
  auto source = required_arg<std::string>(args, "source", kName);
  if (!source) return std::unexpected(source.error());
  // Options are parsed before the blocking work starts; when the page sent none, the parser
  // receives nullptr and decides what that means.
  const templates::ApplyOptions options = templates::apply_options_from_json(options_of(args));
  return run_blocking(kName, [&]() -> CommandResult {
    const auto data = system::data_dir();
    auto tmpl = templates::load_template_from_source(data, *kind, *source);
    if (!tmpl) return std::unexpected(tmpl.error());
    auto report = templates::apply_template(data, *project, *tmpl, options);
    if (!report) return std::unexpected(report.error());
    // Reached only after apply_template succeeded, so whoever reacts to the new token or the
    // notice reads the project with the template already in it.
    project::bump_change_token(std::nullopt, {});
    // The list names the parts of the project that listeners should read again. When a template
    // can change another part, add it here and in create_project_from_template.
    bodies::notify_missions_changed(*project, {"workflows", "bots", "channels", "docs", "issues", "settings"});
    return templates::apply_summary_json(*report);
  });
}

// Works like apply_system_template, except that the project is made on the way: load the template,
// create the project, apply the one to the other. The order matters, since a bad source must end
// the command while there is still no new project.
CommandResult create_project_from_template(const Json& args) {
  constexpr std::string_view kName = "create_project_from_template";
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto kind = required_arg<std::string>(args, "sourceKind", kName);
  if (!kind) return std::unexpected(kind.error());
  auto source = required_arg<std::string>(args, "source", kName);
  if (!source) return std::unexpected(source.error());
  const templates::ApplyOptions options = templates::apply_options_from_json(options_of(args));
  return run_blocking(kName, [&]() -> CommandResult {
    const auto data = system::data_dir();
    // The template is read before anything is made on disk.
    auto tmpl = templates::load_template_from_source(data, *kind, *source);
    if (!tmpl) return std::unexpected(tmpl.error());
    // The key returned here, not the typed name, identifies the project from now on: it is used
    // for applying, for the notice and in the answer.
    auto key = mission::create_new_project(system::trim(*name), mission::projects_root(), data);
    if (!key) return std::unexpected(key.error());
    auto report = templates::apply_template(data, *key, *tmpl, options);
    if (!report) return std::unexpected(report.error());
    project::bump_change_token(std::nullopt, {});
    bodies::notify_missions_changed(*key, {"settings", "workflows", "bots", "channels", "docs", "issues"});
    Json answer = Json::object();
    // The page knows only the name it sent, so the answer carries the key it needs to address the
    // new project.
    answer["projectKey"] = *key;
    answer["report"] = templates::apply_summary_json(*report);
    return answer;
  });
}

CommandResult inspect_project_template(const Json& args) {
  constexpr std::string_view kName = "inspect_project_template";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto seen = templates::inspect_project_for_export(system::data_dir(), *project);
    if (!seen) return std::unexpected(seen.error());
    // The inspection result is already in the form the page receives, so unlike the exports it
    // passes through no summary function.
    return *seen;
  });
}

// Every export command starts the same way: the project and its options, then the template.
struct ExportArgs {
  std::string project;
  templates::ExportOptions options;
};

// The name is that of the calling command and goes to required_arg, so the four export commands
// can share this reader and still report errors as their own.
std::expected<ExportArgs, std::string> export_args(const Json& args, std::string_view name) {
  auto project = required_arg<std::string>(args, "project", name);
  if (!project) return std::unexpected(project.error());
  return ExportArgs{*project, templates::export_options_from_json(options_of(args))};
}

CommandResult export_project_template_code(const Json& args) {
  constexpr std::string_view kName = "export_project_template_code";
  auto given = export_args(args, kName);
  if (!given) return std::unexpected(given.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto out = templates::export_project_template(system::data_dir(), given->project, given->options);
    if (!out) return std::unexpected(out.error());
    // The code is made from the template alone. The summary below takes the whole export result,
    // which holds more than the template.
    auto code = templates::make_share_code(out->tmpl);
    if (!code) return std::unexpected(code.error());
    Json answer = Json::object();
    answer["shareCode"] = *code;
    answer["summary"] = templates::export_summary_json(*out);
    return answer;
  });
}

// A chosen path without either template extension gets ".brindlemor"; the test is exact.
std::string with_template_extension(std::string path) {
  // For example, "plan" becomes "plan.brindlemor" and "plan.json" stays as it is, but "plan.JSON"
  // becomes "plan.JSON.brindlemor" because case counts.
  if (!path.ends_with(".brindlemor") && !path.ends_with(".json")) path += ".brindlemor";
  return path;
}

// Runs in three steps: build the template, ask where to save it, write it. Building comes first
// because the suggested file name needs the template's id, and because a project that cannot be
// exported should fail before the user is asked for a path.
CommandResult export_project_template_file(const Json& args) {
  constexpr std::string_view kName = "export_project_template_file";
  auto given = export_args(args, kName);
  if (!given) return std::unexpected(given.error());
  // Lives outside the bodies because the first one fills it and the last one writes it. It is
  // empty until the first step succeeds, so nothing may dereference it before the check on that
  // step.
  std::optional<templates::ExportedTemplate> built;
  auto first = run_blocking(kName, [&]() -> CommandResult {
    auto out = templates::export_project_template(system::data_dir(), given->project, given->options);
    if (!out) return std::unexpected(out.error());
    built = std::move(*out);
    // Null only signals success here; the real result has been moved into built.
    return Json(nullptr);
  });
  if (!first) return first;
  const std::string title =
      mission::pick_text("Brindlemor 시스템 템플릿 저장", "Save Brindlemor system template");
  // A template with the id "team-setup" is offered as "team-setup.brindlemor".
  const std::string suggested = built->tmpl.meta.id + ".brindlemor";
  auto picked = run_blocking(kName, [&]() -> CommandResult {
    auto chosen = bodies::pick_save_dialog(title, suggested);
    if (!chosen) return std::unexpected(chosen.error());
    return *chosen ? Json(**chosen) : Json(nullptr);
  });
  // After a cancelled dialog nothing is written, and the built template is simply dropped.
  if (!picked || picked->is_null()) return picked;
  const std::string path = with_template_extension(picked->get<std::string>());
  return run_blocking(kName, [&]() -> CommandResult {
    if (auto written = templates::write_template_file(path, built->tmpl); !written)
      return std::unexpected(written.error());
    Json answer = Json::object();
    // This is the path after the extension was added, so it can differ from the one the dialog
    // returned.
    answer["path"] = path;
    answer["summary"] = templates::export_summary_json(*built);
    return answer;
  });
}

CommandResult upload_project_template_web(const Json& args) {
  constexpr std::string_view kName = "upload_project_template_web";
  auto given = export_args(args, kName);
  if (!given) return std::unexpected(given.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto out = templates::export_project_template(system::data_dir(), given->project, given->options);
    if (!out) return std::unexpected(out.error());
    // Uploads the same template the file and code exports would produce; only an upload that
    // succeeded reaches the answer below.
    auto share = templates::upload_template(out->tmpl);
    if (!share) return std::unexpected(share.error());
    Json answer = Json::object();
    answer["share"] = templates::uploaded_share_json(*share);
    answer["summary"] = templates::export_summary_json(*out);
    return answer;
  });
}

CommandResult save_project_template(const Json& args) {
  constexpr std::string_view kName = "save_project_template";
  auto given = export_args(args, kName);
  if (!given) return std::unexpected(given.error());
  return run_blocking(kName, [&]() -> CommandResult {
    const auto data = system::data_dir();
    auto out = templates::export_project_template(data, given->project, given->options);
    if (!out) return std::unexpected(out.error());
    auto saved = templates::save_template_to_library(data, out->tmpl);
    if (!saved) return std::unexpected(saved.error());
    // Answers with the summary of the stored entry, in the same shape as the rows of
    // list_system_templates, so the page can treat both alike.
    return templates::template_summary_json(*saved);
  });
}

// A workflow or bot file someone sent: chosen in the desktop's file chooser, then
// imported into the project; null when the user cancelled.
CommandResult import_project_shared(const Json& args) {
  constexpr std::string_view kName = "import_project_shared";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  std::error_code ec;
  // Checked before the dialog opens, so nobody picks a file for a project that is not there. The
  // error_code overload does not throw: a path that cannot be examined counts as no directory and
  // gives the same message.
  if (!std::filesystem::is_directory(*hub, ec)) return std::unexpected(std::string("There is no such project."));
  const std::string title = mission::pick_text("다른 Brindlemor에서 보낸 워크플로나 봇 파일을 고르세요.",
                                               "Pick a workflow or bot file sent from another Brindlemor.");
  auto picked = run_blocking(kName, [&]() -> CommandResult {
    auto chosen = bodies::pick_file_dialog(title, false);
    if (!chosen) return std::unexpected(chosen.error());
    return *chosen ? Json(**chosen) : Json(nullptr);
  });
  if (!picked || picked->is_null()) return picked;
  const std::string path = picked->get<std::string>();
  return run_blocking(kName, [&]() -> CommandResult {
    // The project is passed by its key; the directory found above served only for the existence
    // check.
    auto imported = templates::import_workflow_or_bot_file(system::data_dir(), *project, path);
    if (!imported) return std::unexpected(imported.error());
    return templates::import_outcome_json(*imported);
  });
}

// A row holds the command name, its argument names separated by commas, and the handler. Optional
// arguments such as options are listed too, so a handler that starts reading a new argument needs
// its row changed as well.
const shell::CommandRow kRows[] = {
    {"list_system_templates", "", list_system_templates},
    {"preview_system_template", "sourceKind,source,project", preview_system_template},
    {"pick_template_file", "project", pick_template_file},
    {"delete_saved_template", "id", delete_saved_template},
    {"apply_system_template", "project,sourceKind,source,options", apply_system_template},
    {"create_project_from_template", "name,sourceKind,source,options", create_project_from_template},
    {"inspect_project_template", "project", inspect_project_template},
    {"export_project_template_code", "project,options", export_project_template_code},
    {"export_project_template_file", "project,options", export_project_template_file},
    {"upload_project_template_web", "project,options", upload_project_template_web},
    {"save_project_template", "project,options", save_project_template},
    {"import_project_shared", "project", import_project_shared},
};

}  // namespace

// The span points at a table with static storage, so callers may keep it for the life of the
// program.
std::span<const shell::CommandRow> templates_commands() { return kRows; }

}  // namespace bm::app::commands
