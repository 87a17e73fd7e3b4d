/*
 * Answers a polish call with the lightly corrected text, the stock phrases found in it, and the
 * rules and tools for its language. The language is settled first, since the phrase search, the
 * rules and the tool list all depend on it. The call is then written to the log and the polish
 * log, under placeholder names when no session record is available. Last, the result replaces the
 * session's last polish record, which holds the phrases a later text is checked for.
 */
#include "writing/polish_tool.h"

#include <fmt/format.h>
#include <optional>

#include "writing/polish_gate.h"
#include "server/server.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/polish_log.h"
#include "system/stock_phrases.h"
#include "system/text.h"
#include "writing/writing_rules.h"
#include "writing/writing_tools.h"
#include "system/tool_argument.h"

namespace bm::mcp {
namespace {

// Upper limit of tools listed in one answer.
constexpr std::size_t kToolsShown = 3;

// A missing, blank or non-text language falls back to the configured one. A language that was
// named but has no rules gets English instead, not the configured one.
const WritingRules& chosen_language(const Json& arguments) {
  auto it = arguments.find("language");
  if (it != arguments.end() && it->is_string()) {
    const auto& asked = it->get_ref<const std::string&>();
    if (!system::trim(asked).empty()) {
      if (const auto* row = find_writing_rules(system::normalize_language(asked).code)) return *row;
      // Dereferenced without a test, so the rules table must keep its "en" row.
      return *find_writing_rules("en");
    }
  }
  return language_entry(system::configured_language());
}

// The language's own tools, else the ones good for any language.
std::string writing_tools_part(const WritingRules& language) {
  // The shape of the catalog is checked at each level, so a missing or malformed part shortens the
  // answer or leaves this section out instead of failing the call.
  const Json& catalog = writing_tools_catalog();
  const Json* tools = nullptr;
  if (catalog.is_object()) {
    auto langs = catalog.find("languages");
    if (langs != catalog.end() && langs->is_object()) {
      auto entry = langs->find(std::string(language.code));
      if (entry != langs->end() && entry->is_object()) {
        auto sources = entry->find("sources");
        // An empty list does not count as the language's own, so the multilingual tools are used
        // then.
        if (sources != entry->end() && sources->is_array() && !sources->empty()) tools = &*sources;
      }
    }
    if (!tools) {
      auto multi = catalog.find("multilingual");
      if (multi != catalog.end() && multi->is_array()) tools = &*multi;
    }
  }
  if (!tools) return {};
  std::vector<std::string> lines;
  for (const auto& tool : *tools) {
    // Counts finished lines, not entries read, so a malformed entry does not use up one of the
    // places.
    if (lines.size() == kToolsShown) break;
    if (!tool.is_object()) continue;
    auto repo = tool.find("repo"), license = tool.find("license"), url = tool.find("url");
    if (repo == tool.end() || !repo->is_string() || license == tool.end() || !license->is_string() ||
        url == tool.end() || !url->is_string())
      continue;
    lines.push_back(fmt::format("{} ({}): {}", repo->get_ref<const std::string&>(),
                                license->get_ref<const std::string&>(), url->get_ref<const std::string&>()));
  }
  if (lines.empty()) return {};
  std::string part = fmt::format(
      "\nOpen-source writing tools for {} (permissive licenses, refreshed nightly), for a long text:\n", language.name);
  for (const auto& line : lines) part += fmt::format("- {}\n", line);
  return part;
}

// The hub folder's name without its "-" and eight-character hash suffix.
std::string project_of_hub(const std::string& directory) {
  std::string name = std::filesystem::path(directory).filename().string();
  // A path that ends in a slash has an empty file name; the folder's name is then that of the
  // parent path.
  if (name.empty()) name = std::filesystem::path(directory).parent_path().filename().string();
  // "notes-1a2b3c4d" becomes "notes", while "my-hub" stays whole because "hub" is not eight
  // characters long.
  auto dash = name.rfind('-');
  if (dash != std::string::npos && system::utf8_char_count(std::string_view(name).substr(dash + 1)) == 8)
    name.resize(dash);
  return name;
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> polish_tool(ServerState& state, const Json& arguments,
                                                    const std::optional<IpcClient>& client) {
  auto text_it = arguments.find("text");
  if (text_it == arguments.end() || !text_it->is_string())
    return std::unexpected(system::argument_problem(arguments, "text", system::ArgumentKind::text));
  const auto& given = text_it->get_ref<const std::string&>();
  // Set only once the text argument has proved usable, so a call refused above does not count as a
  // polish.
  state.polish_called = true;

  const WritingRules& language = chosen_language(arguments);
  const std::string_view trimmed = system::trim(given);
  const std::string polished = fix_particles_and_line_ends(trimmed);
  // Searched in the corrected text, the same one that is returned and remembered.
  const auto hits = system::stock_phrases_doc(polished, language.code);

  std::string report = fmt::format(
      "Polished text ({}; particle pairs and trailing spaces fixed, nothing else changed):\n{}\n\n", language.name,
      polished);
  if (hits.empty()) {
    report += "No stock phrase found.\n\n";
  } else {
    report += fmt::format("Rewrite these {} phrase(s):\n", hits.size());
    for (const auto& hit : hits)
      report += fmt::format("- \"{}\" x{}: {}\n", system::trim(hit.phrase), hit.count, hit.instead);
    report += "A text you then post or save with one of these still in it is sent back once.\n\n";
  }
  report += fmt::format("Polish rules: {}\n\nWriting rules for {}:\n{}\n", kPolishRules, language.name, language.rules);
  report += writing_tools_part(language);

  const std::size_t chars = system::utf8_char_count(given);
  // Compared with the trimmed text, so removing outer white space alone is not reported as a fix.
  // The character count above is that of the text as given.
  const bool fixed = polished != trimmed;

  std::string project, author;
  if (client) {
    if (auto record = refresh_session_pointer(*client)) {
      project = project_of_hub(record->directory);
      author = record->author;
    }
  }
  // Covers a missing client, a missing session record and an empty field alike.
  if (project.empty()) project = "no project";
  if (author.empty()) author = "an agent";

  system::log_line("tool", fmt::format("polish: {} chars in {} for {} by {}, {} phrase(s) flagged, fixed {}", chars,
                                       language.name, project, author, hits.size(), fixed));

  system::PolishLogEntry entry;
  entry.kind = "polish";
  entry.project = project;
  entry.agent = author;
  entry.lang = std::string(language.code);
  entry.chars = chars;
  entry.flagged = hits.size();
  entry.fixed = fixed;
  system::append_polish_log(system::data_dir(), std::move(entry));

  LastPolish record{std::string(language.code), polished, {}, false};
  // Phrases are kept as found, with any outer spaces, although the report shows them trimmed. The
  // gate searches for this exact form.
  for (const auto& hit : hits) record.flagged.push_back(hit.phrase);
  // Replaces any earlier record along with its sent_back flag, so after a new polish call a text
  // can be sent back once more. It is stored even when nothing was flagged.
  state.last_polish = std::move(record);
  return report;
}

}  // namespace bm::mcp
