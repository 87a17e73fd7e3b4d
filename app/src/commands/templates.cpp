#include "commands/templates.h"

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
#include "template/template_library.h"
#include "template/template_preview.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::required_arg;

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
  auto picked = run_blocking(kName, [&]() -> CommandResult {
    auto chosen = bodies::pick_file_dialog(title, false);
    if (!chosen) return std::unexpected(chosen.error());
    return *chosen ? Json(**chosen) : Json(nullptr);
  });
  if (!picked || picked->is_null()) return picked;
  const std::string path = picked->get<std::string>();
  return run_blocking(kName, [&]() -> CommandResult {
    auto tmpl = templates::load_template_file(path);
    if (!tmpl) return std::unexpected(tmpl.error());
    Json answer = Json::object();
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
  const templates::ApplyOptions options = templates::apply_options_from_json(options_of(args));
  return run_blocking(kName, [&]() -> CommandResult {
    const auto data = system::data_dir();
    auto tmpl = templates::load_template_from_source(data, *kind, *source);
    if (!tmpl) return std::unexpected(tmpl.error());
    auto report = templates::apply_template(data, *project, *tmpl, options);
    if (!report) return std::unexpected(report.error());
    project::invalidate_sidebar_state(std::nullopt, {});
    bodies::notify_missions_changed(*project, {"workflows", "bots", "channels", "docs", "issues", "settings"});
    return templates::apply_summary_json(*report);
  });
}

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
    auto key = mission::create_new_project(system::trim(*name), mission::projects_root(), data);
    if (!key) return std::unexpected(key.error());
    auto report = templates::apply_template(data, *key, *tmpl, options);
    if (!report) return std::unexpected(report.error());
    project::invalidate_sidebar_state(std::nullopt, {});
    bodies::notify_missions_changed(*key, {"settings", "workflows", "bots", "channels", "docs", "issues"});
    Json answer = Json::object();
    answer["projectKey"] = *key;
    answer["report"] = templates::apply_summary_json(*report);
    return answer;
  });
}

const shell::CommandRow kRows[] = {
    {"list_system_templates", "", list_system_templates},
    {"preview_system_template", "sourceKind,source,project", preview_system_template},
    {"pick_template_file", "project", pick_template_file},
    {"delete_saved_template", "id", delete_saved_template},
    {"apply_system_template", "project,sourceKind,source,options", apply_system_template},
    {"create_project_from_template", "name,sourceKind,source,options", create_project_from_template},
};

}  // namespace

std::span<const shell::CommandRow> templates_commands() { return kRows; }

}  // namespace bm::app::commands
