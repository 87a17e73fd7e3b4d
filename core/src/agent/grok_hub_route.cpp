/*
 * Edits a TOML configuration so that its velmora-mcp entry starts through the hub bridge and
 * servers the hub already runs are no longer started directly. route_velmora_via_hub_bridge first
 * reroutes an existing entry, then migrates servers, and only then reads the file for its own
 * edits, because both steps can change it. Edits are byte ranges of one unchanged text, so
 * everything outside them keeps its wording and comments. Each new text must parse again before it
 * replaces the file.
 */
#include "agent/grok_hub_route.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "agent/mcp_config.h"
#include "agent/toml_reader.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

// Runs the hub through the companion when the session names one, else the hub itself.
constexpr std::string_view kHubWrapper =
    R"(if [ -x "${BRINDLEMOR_ZOR:-}" ]; then exec "$BRINDLEMOR_ZOR" hub-bridge -- "$1" serve; else exec "$1" serve; fi)";

// Stands for the table [mcp_servers.velmora-mcp] and equally for the dotted key
// mcp_servers.velmora-mcp at the top level.
const TomlKey kHubTable{"mcp_servers", "velmora-mcp"};

// sh -c takes the argument after the script as $0, so "_" fills that place and the hub's program
// arrives as $1, where the wrapper expects it.
std::string bridged_args(const std::string& hub) {
  return fmt::format(R"(["-c", {}, "_", {}])", toml_quote(kHubWrapper), toml_quote(hub));
}

std::string bridged_lines(const std::string& hub) {
  return "command = \"/bin/sh\"\nargs = " + bridged_args(hub) + "\n";
}

// Replaces the bytes from start up to but not including end; equal positions insert, and an empty
// text removes. Positions refer to the text before any edit.
struct Edit {
  std::size_t start;
  std::size_t end;
  std::string text;
};

// Applied from the last position to the first, so earlier positions stay valid.
std::string apply_edits(std::string text, std::vector<Edit> edits) {
  // For "abcdef", removing 4 to 5 and writing X over 1 to 2 gives "abcdf", then "aXcdf". The sort
  // must be stable, since edits with the same start are applied in the order they were added.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
  for (const auto& edit : edits) text.replace(edit.start, edit.end - edit.start, edit.text);
  return text;
}

// A line inserted after a header line, which may be the text's last line without an end.
Edit insert_after_line(std::string_view text, std::size_t after, std::string lines) {
  if (after == text.size() && !text.empty() && text.back() != '\n') lines = "\n" + lines;
  return {after, after, std::move(lines)};
}

// The value as written, with its quotes or braces, so the word false and the string "false" stay
// distinct.
std::string_view value_text(std::string_view text, const TomlEntry& entry) {
  return text.substr(entry.value_start, entry.value_end - entry.value_start);
}

// Finds the hub written as an inline table, either as a key below [mcp_servers] or as a dotted key
// at the top level. The pointer leads into document, which must outlive it.
const TomlEntry* inline_hub_entry(const TomlDocument& document, std::string_view text) {
  for (const auto& entry : document.entries) {
    bool names_hub = (entry.table == TomlKey{"mcp_servers"} && entry.key == TomlKey{"velmora-mcp"}) ||
                     (entry.table.empty() && entry.key == kHubTable);
    if (names_hub && value_text(text, entry).starts_with('{')) return &entry;
  }
  return nullptr;
}

void end_with_line_feed(std::string& text) {
  if (text.empty() || text.back() != '\n') text += '\n';
}

// Written in place, as the tool's own edits would be.
bool write_in_place(const fs::path& path, std::string_view text) {
  // The file is emptied on opening, so the new text must be complete and checked before this call.
  // There is no O_CREAT: a missing file is a failure.
  auto fd = system::posix::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  return fd && system::posix::write_all(fd->get(), text);
}

// A dotted key such as command.x has two parts and does not match.
bool single_key(const TomlKey& key, const char* name) { return key.size() == 1 && key[0] == name; }

}  // namespace

// The wrapper adds `serve` by itself and passes nothing else on, so a hub started with other
// arguments can't be bridged and gives nothing.
std::optional<std::string> hub_serve_command(const fs::path& data) {
  auto hub = hub_launch(data);
  if (!hub || hub->args != std::vector<std::string>{"serve"}) return std::nullopt;
  return hub->program;
}

// True only when the file was rewritten. False covers an entry that is already bridged, one that
// is missing, and every failure.
bool route_hub_entry_through_bridge(const fs::path& config, const fs::path& data) {
  auto hub = hub_serve_command(data);
  if (!hub) return false;
  auto text = system::posix::read_file(config);
  if (!text) return false;
  auto document = read_toml_document(*text);
  if (!document) return false;

  std::string edited;
  if (document->has_hub_table) {
    std::vector<Edit> edits;
    for (const auto& entry : document->entries) {
      if (entry.table != kHubTable) continue;
      // Already routed: stopping here keeps repeated calls from rewriting the file.
      if (value_text(*text, entry).find("hub-bridge") != std::string_view::npos) return false;
      // Whole lines are removed, while other keys of the table, such as enabled, stay untouched.
      if (single_key(entry.key, "command") || single_key(entry.key, "args"))
        edits.push_back({entry.line_start, entry.after_line, ""});
    }
    // Must be added after the removals. When command is the first line below the header, both
    // edits start at the same position, and the removal has to run first or it would cut into the
    // inserted lines.
    edits.push_back(insert_after_line(*text, document->hub_after_line, bridged_lines(*hub)));
    edited = apply_edits(*text, std::move(edits));
  } else {
    const TomlEntry* entry = inline_hub_entry(*document, *text);
    if (!entry) return false;
    std::string_view value = value_text(*text, *entry);
    if (value.find("hub-bridge") != std::string_view::npos) return false;
    auto table = read_toml_inline_table(*text, entry->value_end, entry->value_start);
    if (!table) return false;
    // The new command and args lead, and the other pairs are copied as written: { command = "x",
    // enabled = true } keeps its enabled = true.
    std::vector<std::string> pairs{"command = \"/bin/sh\"", "args = " + bridged_args(*hub)};
    for (const auto& pair : table->pairs)
      if (!single_key(pair.key, "command") && !single_key(pair.key, "args"))
        pairs.emplace_back(
            system::trim(std::string_view(*text).substr(pair.key_start, pair.value_end - pair.key_start)));
    edited =
        apply_edits(*text, {{entry->value_start, entry->value_end, fmt::format("{{ {} }}", fmt::join(pairs, ", "))}});
  }
  end_with_line_feed(edited);
  // A result that no longer parses is dropped, and the file stays as it was.
  if (!read_toml_document(edited) || !write_in_place(config, edited)) return false;
  system::log_line("session",
                   fmt::format("updated {} to route velmora-mcp through brindlemor-zor hub-bridge", config.string()));
  return true;
}

std::vector<std::string> servers_hub_runs(const fs::path& hub_home, const std::vector<DirectServer>& servers) {
  std::vector<std::string> names;
  auto text = system::posix::read_file(hub_home / "config.json");
  if (!text) return names;
  auto config = parse_json(*text);
  if (!config || !config->is_object()) return names;
  auto mcps = config->find("mcps");
  if (mcps == config->end() || !mcps->is_object()) return names;
  // A member without `enabled` counts as switched on; only an explicit false switches it off.
  auto switched_off = [](const Json& member) {
    if (!member.is_object()) return false;
    auto enabled = member.find("enabled");
    return enabled != member.end() && *enabled == false;
  };
  for (const auto& server : servers) {
    if (own_mcp_server_name(server.name) || system::trim(server.command).empty()) continue;
    bool runs = false;
    // An entry of the same name decides alone, even when it is switched off. Only without one does
    // an active entry under another name with the same definition count.
    if (auto member = mcps->find(server.name); member != mcps->end()) {
      runs = !switched_off(*member);
    } else {
      for (const auto& [name, member] : mcps->items())
        if (!switched_off(member) && same_server_definition(member, server)) runs = true;
    }
    if (runs) names.push_back(server.name);
  }
  return names;
}

// Returns the servers the hub runs, including those that were already switched off in the file. An
// empty result does not mean an untouched file, since the first step may have rewritten it.
std::vector<std::string> route_velmora_via_hub_bridge(const fs::path& config, const fs::path& data,
                                                      const fs::path& hub_home) {
  (void)route_hub_entry_through_bridge(config, data);
  if (!read_velmorin_hub_config(data).enabled) return {};
  // The lines for a new hub table, bridged when possible and otherwise the hub's plain launch.
  // Without a launch nothing is turned off, because the servers would have no other way to run.
  std::string body;
  if (auto serve = hub_serve_command(data)) {
    body = bridged_lines(*serve);
  } else if (auto hub = hub_launch(data)) {
    std::vector<std::string> args;
    for (const auto& arg : hub->args) args.push_back(toml_quote(arg));
    body = fmt::format("command = {}\nargs = [{}]\n", toml_quote(hub->program), fmt::join(args, ", "));
  } else {
    return {};
  }
  (void)migrate_direct_servers(data, {config}, hub_home);

  // The positions below belong to this text, so it has to be read after the migration.
  auto text = system::posix::read_file(config);
  if (!text) return {};
  std::vector<std::string> names = servers_hub_runs(hub_home, codex_mcp_servers(*text));
  if (names.empty()) return {};
  auto document = read_toml_document(*text);
  if (!document) return {};
  auto is_false = [](std::string_view value) { return system::trim(value) == "false"; };
  // A hub switched off in this file, in table or inline form, starts nothing, so the direct
  // servers must stay on.
  for (const auto& entry : document->entries)
    if (entry.table == kHubTable && single_key(entry.key, "enabled") && is_false(value_text(*text, entry))) return {};
  const TomlEntry* inline_hub = inline_hub_entry(*document, *text);
  if (inline_hub) {
    if (auto table = read_toml_inline_table(*text, inline_hub->value_end, inline_hub->value_start))
      for (const auto& pair : table->pairs)
        if (single_key(pair.key, "enabled") &&
            is_false(std::string_view(*text).substr(pair.value_start, pair.value_end - pair.value_start)))
          return {};
  }

  std::vector<Edit> edits;
  for (const auto& name : names) {
    TomlKey table{"mcp_servers", name};
    auto header = std::find_if(document->headers.begin(), document->headers.end(),
                               [&](const TomlHeader& h) { return h.path == table; });
    if (header == document->headers.end()) continue;
    auto enabled = std::find_if(document->entries.begin(), document->entries.end(),
                                [&](const TomlEntry& e) { return e.table == table && single_key(e.key, "enabled"); });
    // Without an enabled key a line goes in right below the header; another value is overwritten
    // in place, and false needs no edit.
    if (enabled == document->entries.end())
      edits.push_back(insert_after_line(*text, header->after_line, "enabled = false\n"));
    else if (!is_false(value_text(*text, *enabled)))
      edits.push_back({enabled->value_start, enabled->value_end, "false"});
  }
  std::string edited = apply_edits(*text, std::move(edits));
  // Added only when the hub is present in neither form, as TOML does not allow a table to be
  // defined twice.
  if (!document->has_hub_table && !inline_hub) {
    end_with_line_feed(edited);
    edited += "\n[mcp_servers.velmora-mcp]\n" + body;
  }
  end_with_line_feed(edited);
  if (!read_toml_document(edited) || !write_in_place(config, edited)) return {};
  system::log_line("session", fmt::format("turned off {} direct MCP server(s) in {} that the velmora-mcp hub already "
                                          "runs ({}): Grok reaches them through the hub instead of starting its own "
                                          "copy",
                                          names.size(), config.string(), fmt::join(names, ", ")));
  return names;
}

// Gives two arguments per server: "files" becomes --deny and MCPTool(files__*). The app's own
// servers are passed over so that their tools stay usable, and an unreadable file is treated as
// empty text.
std::vector<std::string> grok_deny_args(const fs::path& config) {
  std::vector<std::string> args;
  std::string text = system::posix::read_file(config).value_or("");
  for (const auto& name : codex_mcp_server_names(text)) {
    if (own_mcp_server_name(name)) continue;
    args.push_back("--deny");
    args.push_back(fmt::format("MCPTool({}__*)", name));
  }
  return args;
}

std::vector<std::string> route_velmora_with_default_home(const fs::path& config, const fs::path& data) {
  return route_velmora_via_hub_bridge(config, data, velmora_mcp_home());
}

}  // namespace bm::agent
