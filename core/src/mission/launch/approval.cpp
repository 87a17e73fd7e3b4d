/*
 * Looks the approval level up afresh at each call, so a changed variable or file counts from the
 * next call on.
 */
#include "mission/launch/approval.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "system/text.h"

namespace bm::mission {
namespace {

bool is_level(std::string_view word) { return word == "tools" || word == "ask" || word == "all"; }

}  // namespace

std::string approval_mode(const std::filesystem::path& folder) {
  // The variable is not trimmed: "all" with a space after it is no level here and falls through to
  // the file, where the same text would count.
  if (const char* env = std::getenv("BRINDLEMOR_APPROVAL"); env && is_level(env)) return env;
  std::ifstream in(folder / "approval", std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    std::string content = std::move(text).str();
    std::string_view word = system::trim(content);
    if (is_level(word)) return std::string(word);
  }
  return "ask";
}

}  // namespace bm::mission
