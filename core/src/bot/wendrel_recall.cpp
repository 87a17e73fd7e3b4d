/*
 * Looks up memory passages related to a text on an MCP server and renders them as a short list.
 * wendrel_recall checks the setting, shortens the query, finds the endpoint and runs
 * wendrel_search, which asks two tools over one client and gathers their hits in one list. Every
 * hit passes through push_recall_hit, where the limit, the shortening and the removal of
 * duplicates are applied. Recall is optional to its caller: a failure gives an empty list and at
 * most one log line of its kind per process.
 */
#include "bot/wendrel_recall.h"

#include <algorithm>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <optional>

#include "agent/engine.h"
#include "bot/wendrel_mcp.h"
#include "system/app_settings.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::bot {
namespace {

constexpr std::size_t kMaxHits = 10;
constexpr std::size_t kQueryChars = 300;
// The ellipsis comes on top, so a shortened text has 201 characters.
constexpr std::size_t kHitChars = 200;
// Counts whole lines, with source, brackets and line break.
constexpr std::size_t kBlockChars = 2400;

std::atomic<bool>& recall_latch() {
  static std::atomic<bool> latch{false};
  return latch;
}

// The exchange lets just one thread see false, so concurrent recalls write one line. All messages
// share the latch: once one reason is logged, a different one later stays silent.
void log_once_per_process(const std::string& line) {
  if (!recall_latch().exchange(true)) system::log_line("wendrel", line);
}

// The trimmed text of the first key holding a non-blank string.
std::string usable(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return {};
  for (const char* key : keys)
    if (auto it = object.find(key); it != object.end() && it->is_string()) {
      std::string text(system::trim(it->get<std::string>()));
      if (!text.empty()) return text;
    }
  return {};
}

// Turns a `source_id` of 42 into "source:42". An unsigned value above the signed 64-bit maximum is
// refused, as the conversion below could not hold it.
std::optional<std::string> numbered_source(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("source_id");
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return fmt::format("source:{}", it->get<std::int64_t>());
  }
  return std::nullopt;
}

// Builds the text from the best field at hand: a name "Tea" with the definition "a drink" gives
// "Tea: a drink". Without a body, the listed values are used, and failing those the name alone.
void ontology_hit(const Json& hit, const std::string& label, std::vector<RecallHit>& hits, RecallSeen& seen,
                  std::size_t limit) {
  std::string kind = usable(hit, {"kind"});
  if (kind.empty()) kind = "term";
  std::string name = usable(hit, {"name", "term", "title"});
  std::string body = usable(hit, {"snippet", "definition", "description", "text", "body"});
  std::string text;
  if (!body.empty()) {
    text = name.empty() ? body : name + ": " + body;
  } else if (hit.is_object() && hit.contains("values") && hit["values"].is_array()) {
    std::vector<std::string> values;
    // Strings go in as they are and numbers in their JSON form; other types are left out. The name
    // "Size" with ["S", 3] gives "Size: S, 3".
    for (const auto& v : hit["values"])
      if (v.is_string()) values.push_back(v.get<std::string>());
      else if (v.is_number()) values.push_back(v.dump());
    if (!name.empty()) text = values.empty() ? name : name + ": " + fmt::format("{}", fmt::join(values, ", "));
  } else {
    text = name;
  }
  std::string source = usable(hit, {"source_uri", "uri", "source", "source_title"});
  // Falls back from a numbered source to a made-up one: label "knowledge", kind "term" and name
  // "Tea" give "knowledge/term:Tea", and a nameless hit gets the label alone.
  if (source.empty()) source = numbered_source(hit).value_or(name.empty() ? label : label + "/" + kind + ":" + name);
  push_recall_hit(hits, seen, limit, source, text, kind);
}

}  // namespace

// Silently drops a hit that is over the limit, blank or already seen, so callers can pass on
// whatever they have extracted.
void push_recall_hit(std::vector<RecallHit>& hits, RecallSeen& seen, std::size_t limit, std::string_view source,
                     std::string_view text, std::string_view kind) {
  if (hits.size() >= limit) return;
  std::string line = system::collapse_white_space(text);
  if (system::utf8_char_count(line) > kHitChars) line = std::string(system::utf8_first_chars(line, kHitChars)) + "…";
  if (line.empty()) return;
  std::string from(system::trim(source));
  if (from.empty()) from = "brackenloom";
  // Built from the shortened text and without the kind, so two long passages of one source that
  // differ only past character 200 count as one, as do hits that differ only in case. It must be
  // made before `line` and `from` are moved away.
  auto key = std::pair(system::to_lower(from), system::to_lower(line));
  if (!seen.insert(key).second) return;
  hits.push_back({std::move(line), std::move(from), std::string(system::trim(kind))});
}

// `array` must be a JSON array, which both callers check. A title or name can serve as text and
// source at once, so a hit with only the title "Notes" gets "Notes" for both.
void collect_text_hits(const Json& array, std::vector<RecallHit>& hits, RecallSeen& seen, std::size_t limit) {
  for (const auto& hit : array) {
    if (hits.size() >= limit) break;
    std::string kind = usable(hit, {"kind"});
    if (kind.empty()) kind = "passage";
    std::string text = usable(hit, {"snippet", "text", "title", "name"});
    std::string source = usable(hit, {"source_uri", "uri", "source", "title", "name"});
    if (source.empty()) source = numbered_source(hit).value_or("knowledge/" + kind);
    push_recall_hit(hits, seen, limit, source, text, kind);
  }
}

std::expected<std::vector<RecallHit>, std::string> wendrel_search(const std::string& url,
                                                                  const std::optional<std::string>& token,
                                                                  std::string_view query,
                                                                  std::chrono::milliseconds time_limit,
                                                                  std::size_t limit) {
  // A limit of 0 becomes 1 and one of 50 becomes 10. With at least 1, a failed first call always
  // leads to the second.
  limit = std::clamp<std::size_t>(limit, 1, kMaxHits);
  std::vector<RecallHit> hits;
  RecallSeen seen;
  // Both searches use this client, so they share one handshake and session.
  McpHttpClient client = new_mcp_http_client(url, token, time_limit);
  Json arguments = Json::object();
  arguments["query"] = std::string(query);
  arguments["limit"] = limit;
  auto first = mcp_call_tool(client, "search_ontology", arguments);
  if (first && first->is_object()) {
    std::string label = usable(*first, {"datasource"});
    if (label.empty()) label = "knowledge";
    if (auto it = first->find("hits"); it != first->end() && it->is_array())
      for (const auto& hit : *it) {
        if (hits.size() >= limit) break;
        ontology_hit(hit, label, hits, seen, limit);
      }
    if (auto it = first->find("text_hits"); it != first->end() && it->is_array()) collect_text_hits(*it, hits, seen, limit);
  }
  std::optional<std::string> second_error;
  // The second tool only fills the places the first left open; `seen` is shared, so it cannot
  // repeat a hit.
  if (hits.size() < limit) {
    auto second = mcp_call_tool(client, "search_text", arguments);
    if (!second) second_error = second.error();
    else if (second->is_object())
      if (auto it = second->find("hits"); it != second->end() && it->is_array()) collect_text_hits(*it, hits, seen, limit);
  }
  // Fails only when both calls failed, and then with the second one's error; if either got
  // through, its hits stand, even if there are none.
  if (!first && second_error)
    return std::unexpected(second_error->empty() ? std::string("no search response from brackenloom-mcp") : *second_error);
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

// Tries the explicit variable, then the search path, then a fixed place under the home directory,
// and returns the first regular file. It does not check that the file can be run.
std::optional<std::filesystem::path> find_brackenloom() {
  namespace fs = std::filesystem;
  auto regular = [](const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
  };
  if (const char* value = std::getenv("BRINDLEMOR_WENDREL_BRACKENLOOM_BIN"); value && system::is_valid_utf8(value)) {
    std::string text(system::trim(value));
    // Strips the four characters of the Windows extended-length prefix, so `\\?\C:\x` becomes
    // `C:\x`.
    if (text.starts_with("\\\\?\\")) text.erase(0, 4);
    // A set variable is final: a wrong path gives none instead of starting the search below.
    if (text.empty() || text == "none" || system::to_lower_ascii(text) == "off" || !regular(text)) return std::nullopt;
    return fs::path(text);
  }
  // Switches off the search only; a path named by the variable above has already been returned.
  if (const char* off = std::getenv("BRINDLEMOR_WENDREL_DISABLE_SYSTEM_PROBE")) {
    std::string_view word = system::trim(off);
    if (word == "1" || word == "true" || word == "yes") return std::nullopt;
  }
  std::string path = agent::agent_search_path();
  for (std::string_view rest = path; !rest.empty();) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Empty entries are skipped, so "/a::/b" looks in "/a" and "/b" and not in the current
    // directory.
    if (entry.empty()) continue;
    fs::path candidate = fs::path(std::string(entry)) / "brackenloom-mcp";
    if (regular(candidate)) return candidate;
  }
  fs::path usual = system::home_dir() / "brindlemor" / "projects" / "brackenloom-mcp" / ".venv" / "bin" / "brackenloom-mcp";
  if (regular(usual)) return usual;
  return std::nullopt;
}

// A saved setting wins either way; availability decides only when none is saved.
bool wendrel_enabled(const std::filesystem::path& data) {
  auto setting = system::load_settings(data).ontology_wendrel;
  if (setting) return *setting;
  return wendrel_memory_available(data);
}

bool wendrel_memory_available(const std::filesystem::path& data) {
  return wendrel_endpoint(data).has_value() || find_brackenloom().has_value();
}

void install_ontology_memory_probe() { system::set_ontology_memory_probe(wendrel_memory_available); }

std::vector<RecallHit> wendrel_recall(const std::filesystem::path& data, std::string_view text) {
  if (!wendrel_enabled(data)) return {};
  // White space is collapsed before the cut, so runs of blanks do not use up the 300 characters.
  std::string query(system::utf8_first_chars(system::collapse_white_space(text), kQueryChars));
  if (query.empty()) return {};
  auto endpoint = wendrel_endpoint(data);
  // Can happen with recall enabled, since a found program file alone makes the memory count as
  // available, while searching needs an endpoint.
  if (!endpoint) {
    log_once_per_process("brackenloom-mcp endpoint not available for recall; continuing with existing memory");
    return {};
  }
  // This limit applies to each network step, so a recall with its handshake and two searches can
  // take longer than 1500 ms.
  auto limit = env_duration_ms("BRINDLEMOR_WENDREL_RECALL_TIMEOUT_MS", 1500);
  auto hits = wendrel_search(endpoint->url, endpoint->token, query, limit, kMaxHits);
  if (!hits) {
    log_once_per_process(fmt::format("brackenloom-mcp recall skipped ({}); continuing with existing memory", hits.error()));
    return {};
  }
  if (!hits->empty()) system::log_line("wendrel", fmt::format("recalled {} hit(s) from brackenloom-mcp", hits->size()));
  return *hits;
}

// Keeps the hits' order and stops at the first line that does not fit: with 2350 characters used,
// a line of 60 would make 2410 and ends the list, even if a later one were shorter.
std::string format_recall_hits(const std::vector<RecallHit>& hits) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < hits.size() && i < kMaxHits; ++i) {
    std::string line = fmt::format("- [{}] {}\n", hits[i].source, hits[i].text);
    std::size_t count = system::utf8_char_count(line);
    if (chars + count > kBlockChars) break;
    out += line;
    chars += count;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace bm::bot
