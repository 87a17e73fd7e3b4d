#include "project/instruction_files.h"

#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "git/output.h"
#include "system/language.h"

namespace bm::project {

std::string instruction_files_hint(const std::filesystem::path& work_folder, std::string_view engine) {
  constexpr std::array<std::string_view, 3> kFiles = {"AGENTS.md", "CLAUDE.md", "MEMORY.md"};
  std::vector<std::string_view> present;
  for (std::string_view file : kFiles) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(work_folder / file, ec)) present.push_back(file);
  }
  if (present.size() == kFiles.size()) return {};
  bool korean = system::ui_is_korean();
  if (present.empty()) {
    // The engine reads its own file by itself; lasting rules belong there.
    std::string_view own = engine.starts_with("claude") || engine.starts_with("Claude") ? "CLAUDE.md" : "AGENTS.md";
    return korean ? fmt::format("이 프로젝트에는 AGENTS.md, CLAUDE.md, MEMORY.md가 없습니다. 오래 지킬 규칙을 알게 "
                                "되면 {}에 적으세요. ",
                                own)
                  : fmt::format("This project has no AGENTS.md, CLAUDE.md or MEMORY.md; write lasting project rules "
                                "you learn into {}. ",
                                own);
  }
  std::string files = git::join_texts(present, ", ");
  return korean ? fmt::format("먼저 프로젝트의 지침 파일 {}을(를) 읽으세요. ", files)
                : fmt::format("Read the project's instruction files {} first. ", files);
}

}  // namespace bm::project
