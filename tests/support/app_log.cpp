/*
 * Joins the rotated and current app logs and counts a phrase in the part since a mark.
 */
#include "support/app_log.h"

#include "support/files.h"
#include "system/log.h"

namespace bm::testing {

std::string app_log_text() {
  std::string text;
  for (const char* name : {"brindlemor.1.log", "brindlemor.log"}) text += read_text(system::log_dir() / name);
  return text;
}

std::size_t LogSince::count(std::string_view part) const {
  std::string all = text();
  std::size_t n = 0;
  // Matches do not overlap: "aa" counts once in "aaa".
  for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace bm::testing
