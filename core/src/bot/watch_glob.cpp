/*
 * Tries the whole text, then the last part for patterns without "/", so "main.*" fits
 * "src/main.cpp".
 */
#include "bot/watch_glob.h"

#include "system/glob.h"

namespace bm::bot {

bool watch_glob_match(std::string_view pattern, std::string_view text) {
  if (system::glob_match(pattern, text)) return true;
  if (pattern.find('/') != std::string_view::npos) return false;
  std::size_t slash = text.rfind('/');
  return system::glob_match(pattern, slash == std::string_view::npos ? text : text.substr(slash + 1));
}

}  // namespace bm::bot
