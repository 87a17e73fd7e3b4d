#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git {

// One variable line of a git configuration file.
struct ConfigEntry {
  std::string key;                   // section and name in lower case, a subsection as written
  std::optional<std::string> value;  // none for a line without "=" (git's implicit true)
  bool operator==(const ConfigEntry&) const = default;
};

// The entries of a configuration text in file order, or nothing when the text uses
// anything the in-process reader does not fully understand (includes among them): git
// then reads the file itself.
std::optional<std::vector<ConfigEntry>> parse_config(std::string_view text);

}  // namespace bm::git
