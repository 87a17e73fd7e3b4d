#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::bot {

// The engine, model and effort of the Zoderiz UD's chat, `hqs/.chat-model.json`. An
// empty engine is the automatic choice, an empty model the engine's default, an empty
// effort the model's default.
struct ChatModelChoice {
  std::string engine;  // "", "claude", "codex", "antigravity" or "grok"
  std::string model;
  std::string effort;  // lower case
  bool operator==(const ChatModelChoice&) const = default;
};

// One model of the chat model catalog.
struct ChatModelOption {
  std::string id;
  std::string label;
  std::string engine;
  std::vector<std::string> efforts;
  bool is_default = false;
  std::string default_effort;
  bool operator==(const ChatModelOption&) const = default;
};
struct ModelCatalogEntry {
  std::string engine;
  std::vector<ChatModelOption> models;
};
using ModelCatalog = std::vector<ModelCatalogEntry>;

// Normalized as it is read; a broken file is the empty choice. Never fails.
ChatModelChoice read_chat_model(const std::filesystem::path& data);
// Writes the three texts unchanged; callers normalize first.
[[nodiscard]] std::expected<void, std::string> save_chat_model(const std::filesystem::path& data,
                                                               const ChatModelChoice& choice);
// The first option whose id, else whose label, equals the query in any ASCII case.
std::optional<ChatModelOption> find_model_option(const ModelCatalog& catalog, const std::optional<std::string>& engine,
                                                 std::string_view query);
// What `<tool> models` prints when it ends well within 6 seconds; none otherwise.
std::optional<std::string> list_cli_models(std::string_view tool, std::string_view search_path);

}  // namespace bm::bot
