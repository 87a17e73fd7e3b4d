#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bm::bot {

// What a bot's watched lines become without a model: the watch summary, the alert and
// the note of work it took on; and whether the lines need the model-written summary.

// Yes for another language than English or Korean, for long material, foreign-script
// or English-heavy (for Korean) lines, stock phrases, shell commands or step numbers.
bool summary_needs_model(const std::vector<std::string>& lines, std::string_view language);

// Up to three of the lines' distinct sentences, polished; empty when none is left.
std::string deterministic_watch_summary(const std::vector<std::string>& lines, std::string_view language);

struct WatchAlert {
  std::string title;
  std::string body;
};
WatchAlert compose_watch_alert(std::string_view bot_name, const std::vector<std::string>& lines,
                               std::string_view language);

// "My watch matched, so I took this on: ..." in the user interface language.
std::string took_on_note(const std::vector<std::string>& lines, std::string_view language);

}  // namespace bm::bot
