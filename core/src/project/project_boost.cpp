#include "project/project_boost.h"

#include <charconv>
#include <sstream>
#include <string>

#include "project/listings.h"
#include "system/posix.h"

namespace bm::project {
namespace {

std::optional<std::uint64_t> unsigned_word(const std::string& word) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 10);
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

}  // namespace

Json boost_to_json(const Boost& boost) {
  Json out = Json::object();
  out["target"] = boost.target;
  out["paused"] = boost.paused;
  out["open"] = boost.open;
  return out;
}

Boost read_memory_boost(const std::filesystem::path& hub_folder, std::uint64_t open) {
  Boost boost;
  boost.open = open;
  auto content = system::posix::read_file(hub_folder / "boost");
  if (!content) return boost;
  std::istringstream text(*content);
  std::string first;
  std::string second;
  text >> first >> second;
  if (first.empty()) {
    boost.target = 0;
  } else if (first == "off") {
    boost.target = 0;
    boost.paused = unsigned_word(second).value_or(0);
  } else {
    boost.target = unsigned_word(first).value_or(1);
  }
  return boost;
}

std::uint64_t count_open_missions(const std::filesystem::path& hub_folder) {
  MissionListing missions = sidebar_missions(hub_folder);
  std::uint64_t open = 0;
  for (const auto& summary : *missions)
    if (summary->status_code != hub::MissionStatus::merged && summary->status_code != hub::MissionStatus::waiting)
      ++open;
  return open;
}

}  // namespace bm::project
