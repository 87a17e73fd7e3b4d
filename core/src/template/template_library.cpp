#include "template/template_library.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "mission/setup/add_project.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "template/template_builtin.h"
#include "template/template_service.h"
#include "template/template_share_code.h"

namespace bm::templates {
namespace fs = std::filesystem;
using mission::pick_text;

namespace {

bool counts_text(const std::optional<std::string>& text) { return text && !system::trim(*text).empty(); }

bool regular_file_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool korean_catalogue(const fs::path& data) {
  std::string code(system::resolve_language(data).code);
  return code.size() == 2 && system::to_lower_ascii(code) == "ko";
}

std::string saved_not_found() { return pick_text("저장된 템플릿을 찾지 못했습니다.", "Saved template not found."); }

}  // namespace

std::uint64_t count_shell_commands(const SystemTemplate& t) {
  std::uint64_t count = 0;
  for (const auto& wf : t.workflows) {
    for (const auto& step : wf.steps) {
      if (step.kind == "shell" && counts_text(step.command)) ++count;
      if (counts_text(step.unless)) ++count;
    }
    if (wf.trigger && counts_text(wf.trigger->probe)) ++count;
  }
  for (const auto& bot : t.bots)
    if (bot.watch && counts_text(bot.watch->probe)) ++count;
  return count;
}

Json template_counts(const SystemTemplate& t) {
  Json out = Json::object();
  out["workflows"] = t.workflows.size();
  out["bots"] = t.bots.size();
  out["channels"] = t.channels.size();
  out["docs"] = t.docs.size();
  std::uint64_t instructions = 0;
  if (t.instructions)
    instructions =
        (t.instructions->claude_md ? 1 : 0) + (t.instructions->agents_md ? 1 : 0) + (t.instructions->memory_md ? 1 : 0);
  out["instructions"] = instructions;
  out["prds"] = t.instructions ? t.instructions->prds.size() : 0;
  out["issues"] = t.issues.size();
  out["settings"] = t.settings.has_value();
  out["folders"] = t.folders ? t.folders->groups.size() : 0;
  out["hq"] = t.hq.has_value();
  out["crmDeals"] = t.crm ? t.crm->starter_deals.size() : 0;
  out["vaultKeys"] = t.vault_keys.size();
  return out;
}

std::expected<std::string, std::string> validate_template_id(std::string_view raw) {
  std::string id = template_slug(raw);
  if (id.empty() || id.find_first_of("/\\.") != std::string::npos)
    return std::unexpected(pick_text("잘못된 템플릿 ID입니다.", "Invalid template ID."));
  return id;
}

TemplateSummary template_summary(const SystemTemplate& t, bool builtin, std::optional<fs::path> path) {
  return {t.meta, builtin, template_counts(t), count_shell_commands(t), std::move(path)};
}

Json template_summary_json(const TemplateSummary& s) {
  Json out = Json::object();
  out["id"] = s.meta.id;
  out["name"] = s.meta.name;
  out["description"] = s.meta.description;
  out["author"] = s.meta.author;
  Json tags = Json::array();
  for (const auto& tag : s.meta.tags) tags.push_back(tag);
  out["tags"] = std::move(tags);
  out["language"] = s.meta.language;
  out["createdAt"] = s.meta.created_at;
  out["builtin"] = s.builtin;
  out["counts"] = s.counts;
  out["shellCommandCount"] = s.shell_command_count;
  if (s.file_path) out["filePath"] = system::utf8_lossy(s.file_path->string());
  return out;
}

fs::path saved_templates_dir(const fs::path& data) { return data / "templates"; }

std::vector<TemplateSummary> list_templates(const fs::path& data) {
  std::vector<TemplateSummary> out;
  for (const auto& t : system_templates(korean_catalogue(data))) out.push_back(template_summary(t, true, std::nullopt));
  std::vector<TemplateSummary> saved;
  std::error_code ec;
  fs::directory_iterator entries(saved_templates_dir(data), ec);
  if (!ec) {
    for (const auto& entry : entries) {
      const fs::path& path = entry.path();
      if (!regular_file_at(path)) continue;
      std::string name = path.filename().string();
      std::size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0) continue;
      std::string extension = system::to_lower_ascii(std::string_view(name).substr(dot + 1));
      if (extension != "brindlemor" && extension != "json") continue;
      auto read = load_template_file(path);
      if (!read) continue;
      saved.push_back(template_summary(*read, false, path));
    }
  }
  std::stable_sort(saved.begin(), saved.end(), [](const TemplateSummary& a, const TemplateSummary& b) {
    if (a.meta.created_at != b.meta.created_at) return a.meta.created_at > b.meta.created_at;
    return a.meta.name < b.meta.name;
  });
  out.insert(out.end(), std::make_move_iterator(saved.begin()), std::make_move_iterator(saved.end()));
  return out;
}

std::expected<SystemTemplate, std::string> load_saved_template(const fs::path& data, std::string_view raw_id) {
  auto id = validate_template_id(raw_id);
  if (!id) return std::unexpected(id.error());
  fs::path path = saved_templates_dir(data) / (*id + ".brindlemor");
  if (!regular_file_at(path)) return std::unexpected(saved_not_found());
  return load_template_file(path);
}

std::expected<TemplateSummary, std::string> save_template_to_library(const fs::path& data, const SystemTemplate& t) {
  auto id = validate_template_id(t.meta.id);
  if (!id) return std::unexpected(id.error());
  SystemTemplate copy = t;
  copy.meta.id = *id;
  fs::path path = saved_templates_dir(data) / (*id + ".brindlemor");
  if (auto written = write_template_file(path, copy); !written) return std::unexpected(written.error());
  return template_summary(copy, false, path);
}

std::expected<bool, std::string> remove_saved_template(const fs::path& data, std::string_view raw_id) {
  auto id = validate_template_id(raw_id);
  if (!id) return std::unexpected(id.error());
  fs::path path = saved_templates_dir(data) / (*id + ".brindlemor");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(ec.message());
  system::log_line("template", fmt::format("deleted saved template '{}'", *id));
  return true;
}

std::expected<SystemTemplate, std::string> load_template_from_source(const fs::path& data, std::string_view kind,
                                                                     std::string_view source) {
  const std::string word = system::to_lower_ascii(system::trim(kind));
  if (word == "builtin") {
    std::string_view id = system::trim(source);
    for (auto& t : system_templates(korean_catalogue(data)))
      if (t.meta.id == id) return std::move(t);
    return std::unexpected(pick_text("기본 템플릿을 찾지 못했습니다.", "Built-in template not found."));
  }
  if (word == "saved" || word == "library") return load_saved_template(data, source);
  if (word == "file") return load_template_file(fs::path(std::string(source)));
  if (word == "code" || word == "json") {
    std::string_view text = system::trim(source);
    // A link pasted where a code belongs is fetched like one given as a link.
    if (text.starts_with("https://") || text.starts_with("http://") ||
        system::to_lower_ascii(text).starts_with("brindlemor://template"))
      return download_template(text);
    return parse_share_code(text);
  }
  if (word == "url" || word == "web" || word == "deeplink") return download_template(source);
  return std::unexpected(fmt::format("Unknown template source kind: {}", word));
}

}  // namespace bm::templates
