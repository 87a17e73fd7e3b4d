#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/engine_defaults.h"
#include "bot/watch_record.h"
#include "system/json.h"
#include "workflow/workflow_file.h"

namespace bm::templates {

// A project's working system as one record: the template payload JSON, key for key.
// Every template text read or written is bounded at this many bytes ("4 MB").
inline constexpr std::size_t kTemplateMaxBytes = 4'194'304;

// The routine a workflow has when it has none.
inline workflow::Routine no_routine() {
  workflow::Routine routine;
  routine.kind = "none";
  return routine;
}

struct TemplateMeta {
  std::string id;
  std::string name;
  std::string description;
  std::string author;
  std::vector<std::string> tags;
  std::string language;
  std::string created_at;          // "createdAt", held as written
  std::string brindlemor_version;  // "brindlemorVersion", never compared
  bool operator==(const TemplateMeta&) const = default;
};

struct TemplateWorkflow {
  std::string name;
  std::optional<std::string> folder;
  std::vector<workflow::Step> steps;
  workflow::Routine routine = no_routine();
  std::optional<bool> suggests;
  std::optional<bool> retries;
  bool pin_time = false;
  std::optional<bot::BotWatch> trigger;
  bool trigger_paused = false;
  std::optional<std::string> notify;
  std::optional<std::string> on_fail;
  Json extra = Json::object();
  bool operator==(const TemplateWorkflow&) const = default;
};

struct TemplateBot {
  std::string name;
  std::string role;
  std::string engine = "claude";
  bool everywhere = false;
  std::optional<bool> autonomous;
  std::optional<std::int64_t> idle;
  std::optional<bool> muted;
  std::optional<bot::BotWatch> watch;
  // The template workflow the watch starts; its number exists only once applied.
  std::optional<std::string> watch_workflow_name;
  Json extra = Json::object();
  bool operator==(const TemplateBot&) const = default;
};

struct TemplateChannel {
  std::string name;
  std::optional<std::string> starter_message;
  bool operator==(const TemplateChannel&) const = default;
};

struct TemplateDoc {
  std::string name;
  std::string content;
  std::optional<std::string> parent;
  bool pinned = false;
  bool operator==(const TemplateDoc&) const = default;
};

struct TemplatePrd {
  std::string slug;
  std::string content;
  bool operator==(const TemplatePrd&) const = default;
};

struct TemplateInstructions {
  std::optional<std::string> claude_md;
  std::optional<std::string> agents_md;
  std::optional<std::string> memory_md;
  std::vector<TemplatePrd> prds;
  bool operator==(const TemplateInstructions&) const = default;
};

struct TemplateIssue {
  std::string title;
  std::string body;
  std::string status = "todo";
  std::vector<std::string> labels;
  bool operator==(const TemplateIssue&) const = default;
};

struct TemplateSettings {
  agent::ProjectAgentDefaults defaults;
  std::string finish = "merge";
  std::string pass_wait = "10m";
  std::uint64_t stack_depth = 4;
  std::optional<std::uint64_t> boost_target;
  bool operator==(const TemplateSettings&) const = default;
};

struct TemplateFolderGroup {
  std::string name;
  bool collapsed = false;
  bool operator==(const TemplateFolderGroup&) const = default;
};

struct TemplateFolderEntry {
  std::string kind;
  std::string target;
  std::string folder;
  bool operator==(const TemplateFolderEntry&) const = default;
};

struct TemplateFolders {
  std::vector<TemplateFolderGroup> groups;
  std::vector<TemplateFolderEntry> entries;
  bool operator==(const TemplateFolders&) const = default;
};

struct TemplateHq {
  std::string name;
  std::string purpose;
  std::optional<std::string> commander_name;
  std::optional<std::string> commander_role;
  std::optional<std::string> commander_engine;
  std::vector<std::string> projects;
  std::vector<std::string> memos;
  bool operator==(const TemplateHq&) const = default;
};

struct TemplateDeal {
  std::string title;
  std::string stage = "lead";
  double amount = 0;
  std::string topic;
  std::string note;
  bool operator==(const TemplateDeal&) const = default;
};

struct TemplateCrm {
  std::vector<std::string> topics;
  std::vector<TemplateDeal> starter_deals;
  bool operator==(const TemplateCrm&) const = default;
};

// Only the names of vault keys and their hints travel, never values.
struct TemplateVaultKey {
  std::string key;
  std::string hint;
  bool operator==(const TemplateVaultKey&) const = default;
};

struct SystemTemplate {
  std::uint32_t format = 2;
  std::string kind = "system-template";
  TemplateMeta meta;
  std::vector<TemplateWorkflow> workflows;
  std::vector<TemplateBot> bots;
  std::vector<TemplateChannel> channels;
  std::vector<TemplateDoc> docs;
  std::optional<TemplateInstructions> instructions;
  std::vector<TemplateIssue> issues;
  std::optional<TemplateSettings> settings;
  std::optional<TemplateFolders> folders;
  std::optional<TemplateHq> hq;
  std::optional<TemplateCrm> crm;
  std::vector<TemplateVaultKey> vault_keys;
  bool operator==(const SystemTemplate&) const = default;
};

// Payload text as a template; a workflow and bot share file becomes a one-workflow
// template. Touches no file.
[[nodiscard]] std::expected<SystemTemplate, std::string> parse_template_payload(std::string_view text);

// The payload document, keys in writing order, empty lists and absent sections left out.
Json template_json(const SystemTemplate& tmpl);
// The same document without white space (what a share code compresses).
[[nodiscard]] std::expected<std::string, std::string> template_compact_json(const SystemTemplate& tmpl);

// Indented JSON into the file, folders made on the way, an existing file replaced whole.
[[nodiscard]] std::expected<void, std::string> write_template_file(const std::filesystem::path& path,
                                                                   const SystemTemplate& tmpl);
[[nodiscard]] std::expected<SystemTemplate, std::string> load_template_file(const std::filesystem::path& path);

// The id form of a name: at most 48 characters, never empty.
std::string template_slug(std::string_view name);

// A template bot's watch: one that starts a workflow by name reads with a stand-in
// workflow number, since the real number exists only in the target project.
[[nodiscard]] std::expected<std::optional<bot::BotWatch>, std::string> parse_template_bot_watch(
    const Json& watch, const std::optional<std::string>& watch_workflow_name);

}  // namespace bm::templates
