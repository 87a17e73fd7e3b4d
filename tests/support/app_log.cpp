#include "support/app_log.h"

#include <fstream>
#include <sstream>

#include "system/log.h"

namespace bm::testing {

std::string app_log_text() {
  std::string text;
  for (const char* name : {"brindlemor.1.log", "brindlemor.log"}) {
    std::ifstream in(system::log_dir() / name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    text += buffer.str();
  }
  return text;
}

std::size_t LogSince::count(std::string_view part) const {
  std::string all = text();
  std::size_t n = 0;
  for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace bm::testing
