/*
 * Keeps the chat's engine, model and effort in a small JSON file, finds models in a catalog, and
 * asks a command-line tool for its model list. Reading runs in two steps: a strict parse, then a
 * normalization that empties what it cannot use, so a reader gets no error to handle. Saving
 * checks nothing and replaces the file through a temporary one. Lookup and listing neither read
 * nor change the stored choice.
 */
#include "bot/hq_model.h"

#include <optional>
#include <sys/stat.h>

#include <chrono>

#include "agent/engine_defaults.h"
#include "reliability/process.h"
#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/posix.h"
#include "system/temp_path.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using system::JsonReader;

constexpr auto kListLimit = std::chrono::seconds(6);

fs::path chat_model_path(const fs::path& data) { return data / "hqs" / ".chat-model.json"; }

// Keys may come in any order, and a missing one leaves its field empty. A known key whose value is
// not a string fails the whole parse, so no half-read choice gets out.
std::expected<ChatModelChoice, std::string> parse_choice(std::string_view text) {
  JsonReader reader(text);
  ChatModelChoice raw;
  bool seen[3] = {};
  BM_TRY(reader.begin_object());
  while (true) {
    std::optional<std::string_view> key = BM_TRY(reader.next_key());
    if (!key) break;
    // The slot is the key's index in seen. With -1 the value is skipped, so a file with additional
    // keys still reads.
    int slot = *key == "engine" ? 0 : *key == "model" ? 1 : *key == "effort" ? 2 : -1;
    if (slot < 0) {
      BM_TRY(reader.skip_value());
      continue;
    }
    if (seen[slot]) return std::unexpected(reader.error("a key is named twice"));
    seen[slot] = true;
    std::string value = BM_TRY(reader.read_string());
    (slot == 0 ? raw.engine : slot == 1 ? raw.model : raw.effort) = std::move(value);
  }
  BM_TRY(reader.expect_end());
  return raw;
}

bool is_chat_engine(std::string_view engine) {
  return engine == "claude" || engine == "codex" || engine == "antigravity" || engine == "grok";
}

// Entries are scanned in catalog order, so the earlier one wins when two engines share a text. The
// member pointer lets one loop compare ids or labels.
std::optional<ChatModelOption> first_match(const ModelCatalog& catalog, const std::optional<std::string>& engine,
                                           std::string_view query, std::string ChatModelOption::*field) {
  std::string wanted = system::to_lower_ascii(query);
  for (const auto& entry : catalog) {
    if (engine && entry.engine != *engine) continue;
    for (const auto& option : entry.models)
      if (system::to_lower_ascii(option.*field) == wanted) return option;
  }
  return std::nullopt;
}

}  // namespace

ChatModelChoice read_chat_model(const fs::path& data) {
  auto bytes = system::posix::read_file(chat_model_path(data));
  if (!bytes) return {};
  auto raw = parse_choice(*bytes);
  if (!raw) return {};
  ChatModelChoice choice;
  choice.engine = system::to_lower_ascii(system::trim(raw->engine));
  choice.model = std::string(system::trim(raw->model));
  // A model means nothing without its engine, so both go; the effort is still read. For example
  // "Foo", "x" and "High" become "", "" and "high".
  if (!choice.engine.empty() && !is_chat_engine(choice.engine)) {
    choice.engine.clear();
    choice.model.clear();
  }
  if (!agent::valid_model_name(choice.model)) choice.model.clear();
  choice.effort = system::to_lower_ascii(system::trim(raw->effort));
  if (choice.effort == "default") choice.effort.clear();
  return choice;
}

std::expected<void, std::string> save_chat_model(const fs::path& data, const ChatModelChoice& choice) {
  std::error_code ignored;
  // An error here can be ignored: without the folder the write below fails and reports it.
  fs::create_directories(data / "hqs", ignored);
  system::JsonWriter out;
  out.begin_object();
  out.key("engine");
  out.string(choice.engine);
  out.key("model");
  out.string(choice.model);
  out.key("effort");
  out.string(choice.effort);
  out.end_object();
  auto target = chat_model_path(data);
  auto written = system::write_file_atomic(
      target, out.text(), {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(target)});
  if (!written) return std::unexpected("HQ chat model not saved: " + written.error().text());
  return {};
}

std::optional<ChatModelOption> find_model_option(const ModelCatalog& catalog, const std::optional<std::string>& engine,
                                                 std::string_view query) {
  std::string_view wanted = system::trim(query);
  // A blank query would otherwise match an option whose id or label is empty.
  if (wanted.empty()) return std::nullopt;
  // Ids are searched through the whole catalog before labels, so an id in the last entry beats a
  // label in the first.
  if (auto by_id = first_match(catalog, engine, wanted, &ChatModelOption::id)) return by_id;
  return first_match(catalog, engine, wanted, &ChatModelOption::label);
}

std::optional<std::string> list_cli_models(std::string_view tool, std::string_view search_path) {
  std::optional<std::string> program;
  // A name with a slash is taken as a path and must be a regular file, links followed; a bare name
  // is looked up along search_path.
  if (tool.find('/') != std::string_view::npos) {
    struct stat st {};
    if (::stat(std::string(tool).c_str(), &st) == 0 && S_ISREG(st.st_mode)) program = std::string(tool);
  } else {
    program = reliability::find_program(tool, search_path);
  }
  if (!program) return std::nullopt;
  reliability::ChildCommand command;
  command.program = *program;
  command.args = {"models"};
  command.stderr_mode = reliability::ChildCommand::Output::null;
  // The child gets the same PATH its program was searched on.
  command.env_set = {{"AGY_CLI_DISABLE_AUTO_UPDATE", "true"},
                     {"PYTHONIOENCODING", "utf-8"},
                     {"PATH", std::string(search_path)}};
  auto ended = reliability::wait_with_timeout(command, kListLimit, false);
  // Output of a run that failed or was cut off is dropped, even if some was printed.
  if (!ended || !ended->success) return std::nullopt;
  return std::move(ended->stdout_bytes);
}

}  // namespace bm::bot
