/*
 * Brings a shared file into a project as new bots and a new workflow. The text takes one of two
 * paths: a template payload goes whole to the template code, while the smaller share form is read
 * strictly into plain structs and merged here. In that merge the bots come first, because the
 * workflow's bot steps are rewritten to the names those bots ended up with. A match already in the
 * project is reused, and a name clash gets a number instead of replacing anything.
 */
#include "template/shared_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "bot/bot_folders.h"
#include "system/json_reader.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "template/template_apply.h"
#include "template/template_payload.h"
#include "workflow/workflow_file.h"
#include "workflow/workflow_store.h"

namespace bm::templates {
namespace {

namespace fs = std::filesystem;
using system::JsonReader;

// Chooses by the UI language at the moment of the call, and returns an owned string so that
// callers can append details to it.
std::string say(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}

// An engine named in a share file is kept only if it is listed here; the import gives the bot
// "claude" otherwise.
constexpr std::array<std::string_view, 6> kShareEngines = {"claude", "codex", "antigravity", "grok", "muse", "tav"};

// Name and role are held as the file spells them; trimming waits until the import.
struct ShareBot {
  std::string name, role;
  std::optional<std::string> engine;
};

struct ShareWorkflow {
  std::string name;
  std::vector<workflow::Step> steps;
  workflow::Routine routine;  // kind "none" unless the file gives one
};

// A missing format is accepted just like 0 or 1. The bots list is empty both when the key is
// absent and when it is null.
struct ShareFile {
  std::optional<std::uint64_t> format;
  std::optional<ShareWorkflow> workflow;
  std::vector<ShareBot> bots;
};

// One object's keys, each at most once; keys this form does not know are passed over.
template <typename OnKey>
JsonReader::Result<void> read_object(JsonReader& reader, OnKey&& on_key) {
  if (auto begin = reader.begin_object(); !begin) return begin;
  std::vector<std::string> seen;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    std::string name(**key);
    // Checked before the value is read. Passed-over keys are recorded too, so an unknown key given
    // twice also fails the whole read.
    if (std::find(seen.begin(), seen.end(), name) != seen.end())
      return std::unexpected(system::duplicate_field(name));
    seen.push_back(name);
    // The callback has to consume exactly one value, or the next call to next_key would start in
    // the wrong place.
    if (auto read = on_key(name); !read) return read;
  }
}

JsonReader::Result<ShareBot> read_share_bot(JsonReader& reader) {
  ShareBot bot;
  // Flags, not a test for empty text: "role": "" counts as given, and only an absent key is an
  // error.
  bool named = false, roled = false;
  auto read = read_object(reader, [&](const std::string& key) -> JsonReader::Result<void> {
    if (key == "name" || key == "role") {
      auto text = reader.read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      (key == "name" ? bot.name : bot.role) = std::move(*text);
      (key == "name" ? named : roled) = true;
      return {};
    }
    if (key == "engine") {
      auto text = reader.read_opt_string();
      if (!text) return std::unexpected(std::move(text.error()));
      bot.engine = std::move(*text);
      return {};
    }
    return reader.skip_value();
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!named) return std::unexpected(system::missing_field("name"));
  if (!roled) return std::unexpected(system::missing_field("role"));
  return bot;
}

// No key is required here. A workflow without a name gets a default one at import.
JsonReader::Result<ShareWorkflow> read_share_workflow(JsonReader& reader) {
  ShareWorkflow flow;
  flow.routine.kind = "none";
  auto read = read_object(reader, [&](const std::string& key) -> JsonReader::Result<void> {
    if (key == "name") {
      auto text = reader.read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      flow.name = std::move(*text);
    } else if (key == "steps") {
      auto steps = workflow::read_step_list(reader);
      if (!steps) return std::unexpected(std::move(steps.error()));
      flow.steps = std::move(*steps);
    } else if (key == "routine") {
      auto routine = workflow::read_routine(reader);
      if (!routine) return std::unexpected(std::move(routine.error()));
      flow.routine = std::move(*routine);
    } else {
      return reader.skip_value();
    }
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return flow;
}

JsonReader::Result<ShareFile> read_share_file(std::string_view text) {
  JsonReader reader(text);
  ShareFile file;
  auto read = read_object(reader, [&](const std::string& key) -> JsonReader::Result<void> {
    if (key == "format") {
      auto format = reader.read_u64();
      if (!format) return std::unexpected(std::move(format.error()));
      file.format = *format;
    } else if (key == "workflow") {
      // A null is consumed and treated as if the key were absent.
      if (reader.take_null()) return {};
      auto flow = read_share_workflow(reader);
      if (!flow) return std::unexpected(std::move(flow.error()));
      file.workflow = std::move(*flow);
    } else if (key == "bots") {
      if (reader.take_null()) return {};
      auto bots = system::read_array_of(reader, read_share_bot);
      if (!bots) return std::unexpected(std::move(bots.error()));
      file.bots = std::move(*bots);
    } else {
      return reader.skip_value();
    }
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Anything left after the closing brace makes the file invalid.
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return file;
}

// Either mark is enough: {"format": 2} passes, and so does {"format": 1, "kind":
// "system-template"}. A format written as the string "2" does not count, and a top-level array is
// turned down at once.
bool is_template_payload(const Json& doc) {
  if (!doc.is_object()) return false;
  auto format = doc.find("format");
  if (format != doc.end() && format->is_number_integer() && format->get<std::int64_t>() == 2) return true;
  auto kind = doc.find("kind");
  return kind != doc.end() && kind->is_string() && kind->get<std::string>() == "system-template";
}

// Parses the text afresh into a template, then reduces the result to the outcome shape used for
// share files. If several workflows were added, only the first one's name is reported.
std::expected<ImportOutcome, std::string> import_template(const fs::path& data, std::string_view key,
                                                          std::string_view text) {
  auto tmpl = parse_template_payload(text);
  if (!tmpl) return std::unexpected(tmpl.error());
  // A file sent by someone else adds to the project and starts nothing by itself:
  // no overwrites, schedules and triggers left off.
  ApplyOptions options;
  auto applied = apply_template(data, key, *tmpl, options);
  if (!applied) return std::unexpected(applied.error());
  ImportOutcome out;
  out.workflow_id = applied->first_workflow_id;
  out.workflow_added = !applied->workflows_added.empty();
  if (out.workflow_added) out.workflow_name = applied->workflows_added.front();
  out.bots_added = applied->bots_added;
  return out;
}

// Strips outer space, then every leading @, then the space behind them: " @@ ana " becomes "ana",
// and "@" alone becomes empty. Bot entries and workflow steps both go through this, so their names
// meet in the rename map.
std::string trimmed_bot_name(std::string_view name) {
  std::string_view t = system::trim(name);
  while (t.starts_with('@')) t.remove_prefix(1);
  return std::string(system::trim(t));
}

bool same_ascii(std::string_view a, std::string_view b) { return system::to_lower_ascii(a) == system::to_lower_ascii(b); }

}  // namespace

std::expected<ImportOutcome, std::string> import_workflow_or_bot_file(const fs::path& data,
                                                                      std::string_view project_key,
                                                                      const fs::path& path) {
  std::string text;
  {
    // Binary mode keeps the bytes as stored, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    if (in) buffer << in.rdbuf();
    if (!in || in.bad()) {
      // A stream can fail without setting errno; EIO then stands in so the message does not report
      // success.
      std::error_code ec(errno ? errno : EIO, std::generic_category());
      return std::unexpected(say("The file could not be read", "파일을 읽지 못했습니다") + ": " + ec.message());
    }
    text = std::move(buffer).str();
  }

  // Parsing without exceptions lets malformed JSON fall through to the share reader, which rejects
  // it with the readable message below. This test must precede the format check, which would
  // refuse a template's format 2.
  if (Json doc = Json::parse(text, nullptr, false); !doc.is_discarded() && is_template_payload(doc))
    return import_template(data, project_key, text);

  auto share = read_share_file(text);
  if (!share)
    return std::unexpected(say("This is not a Brindlemor workflow or bot file.",
                               "Brindlemor 워크플로우나 봇 파일이 아닙니다."));
  if (share->format && *share->format > 1)
    return std::unexpected(say("This file was made by a newer version of Brindlemor.",
                               "더 새 버전의 Brindlemor에서 만든 파일입니다."));
  if (!share->workflow && share->bots.empty())
    return std::unexpected(say("There is no workflow or bot in this file to import.",
                               "가져올 워크플로우나 봇이 들어 있지 않습니다."));

  ImportOutcome out;
  std::map<std::string, std::string> renamed;  // the file's bot name -> the name in this project
  // Each entry is either matched to a bot the project has or written as a new one; both ways
  // record the resulting name for the workflow steps.
  if (!share->bots.empty()) {
    auto location = bot::project_bots_location(data, project_key);
    if (!location) return std::unexpected(location.error());
    std::vector<bot::Bot> existing = bot::list_bots(*location);
    for (const auto& shared : share->bots) {
      std::string name = trimmed_bot_name(shared.name);
      // An entry with a blank name is passed over without failing the import.
      if (name.empty()) continue;
      std::string engine = shared.engine && std::ranges::find(kShareEngines, *shared.engine) != kShareEngines.end()
                               ? *shared.engine
                               : std::string("claude");
      std::string role(system::trim(shared.role));
      // Reuse needs the same name, ignoring ASCII case, plus the same role and engine. A bot that
      // differs in role is therefore added beside the existing one.
      auto same = std::ranges::find_if(existing, [&](const bot::Bot& b) {
        return same_ascii(b.name, name) && system::trim(b.role) == role && b.engine == engine;
      });
      if (same != existing.end()) {
        // The project's spelling wins: if the file says "Ana" and the project has "ana", steps
        // will name "ana".
        renamed[name] = same->name;
        continue;
      }
      std::string free = name;
      // With "ana" and "ana-2" both taken, the loop stops at "ana-3".
      for (int n = 2; bot::find_bot(*location, free); ++n) free = fmt::format("{}-{}", name, n);
      auto written = bot::write_bot(*location, free, role, engine, false);
      if (!written) return std::unexpected(written.error());
      // Later entries are compared with this one too, so a bot listed twice in the file is written
      // once.
      existing.push_back(*written);
      renamed[name] = written->name;
      out.bots_added.push_back(written->name);
    }
  }

  if (share->workflow) {
    auto dir = workflow::workflows_dir_in(data, project_key);
    if (!dir) return std::unexpected(dir.error());
    std::vector<workflow::Workflow> flows = workflow::list_workflows(*dir);
    ShareWorkflow& flow = *share->workflow;
    // Bot steps name the bots as this project has them, before they are compared: a
    // workflow imported earlier was stored that way.
    for (auto& step : flow.steps) {
      if (step.kind != "bot" || !step.bot) continue;
      // A step whose bot is not in the map keeps its name as written.
      if (auto it = renamed.find(trimmed_bot_name(*step.bot)); it != renamed.end()) step.bot = it->second;
    }
    // The routine is not compared. When name and steps match, the stored workflow stays as it is
    // and the routine from the file is dropped.
    auto same = std::ranges::find_if(flows, [&](const workflow::Workflow& w) {
      return w.name == flow.name && w.steps == flow.steps;
    });
    if (same != flows.end()) {
      out.workflow_id = same->id;
      out.workflow_name = same->name;
    } else {
      std::string chosen(system::trim(flow.name));
      if (chosen.empty()) chosen = "Imported workflow";
      auto taken = [&](const std::string& name) {
        return std::ranges::any_of(flows, [&](const workflow::Workflow& w) { return w.name == name; });
      };
      std::string name = chosen;
      // Reached with a taken name when the steps differ: "Daily" becomes "Daily 2", then "Daily
      // 3". Unlike bot names, these are compared with case.
      for (int n = 2; taken(name); ++n) name = fmt::format("{} {}", chosen, n);
      // Steps and routine are moved out here, so flow must not be read for them afterwards.
      auto written = workflow::write_new_workflow(*dir, name, std::move(flow.steps), std::move(flow.routine), std::nullopt);
      if (!written) return std::unexpected(written.error());
      out.workflow_id = written->id;
      out.workflow_name = written->name;
      out.workflow_added = true;
    }
  }

  // Logged only when the import succeeds. "kept/none" covers both a reused workflow and a file
  // without one; the id tells them apart.
  system::log_line("share", fmt::format("imported {} into {}: workflow {} ({}), {} bot(s) added", path.string(),
                                        project_key, out.workflow_added ? "added" : "kept/none",
                                        out.workflow_id ? std::to_string(*out.workflow_id) : std::string("none"),
                                        out.bots_added.size()));
  return out;
}

// The id and name keys are left out when there is no workflow, while workflowAdded and botsAdded
// are present in every result. An id with workflowAdded false means an existing workflow was
// matched.
Json import_outcome_json(const ImportOutcome& outcome) {
  Json out = Json::object();
  if (outcome.workflow_id) {
    out["workflowId"] = *outcome.workflow_id;
    if (outcome.workflow_name) out["workflowName"] = *outcome.workflow_name;
  }
  out["workflowAdded"] = outcome.workflow_added;
  out["botsAdded"] = outcome.bots_added;
  return out;
}

}  // namespace bm::templates
