#include "project/suggested_column.h"

#include <array>

namespace bm::project {

bool is_suggested_column(std::string_view text) {
  // A column is stored under the title of the language active when the issue was put
  // there, so every language's title must be recognised.
  static constexpr std::array<std::string_view, 8> kTitles = {
      "Suggested", "Vorgeschlagen", "Proponowane", "추천", "Được gợi ý", "Προτεινόμενο", "Запропоновано", "सुझाया गया",
  };
  for (std::string_view title : kTitles)
    if (text == title) return true;
  return false;
}

}  // namespace bm::project
