// The small judgements of an agent tool call: the files an edit names, the command a
// shell call runs, paths made absolute, and where a path lies among the checkouts.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::git {

// The path with its symbolic links followed component by component (at most 40), ".."
// taken back by text; never fails.
std::filesystem::path resolve_links_lexically(const std::filesystem::path& path);
// canonicalize_lenient after the links are followed, as plain text.
std::string canonical_guard_text(std::string_view path);

// The paths an edit tool's input names, each once, in the order first found.
std::vector<std::string> edit_targets(const Json* tool_input);
void collect_edit_paths(const Json& value, const std::string* key, std::vector<std::string>& out);
// The shell command text of a shell tool call's command value.
std::string tool_command_text(const Json* command);
// The path made absolute against base ("~" and "~/" mean the home folder), normalised.
std::string resolve_tool_path(std::string_view path, std::string_view base);
// The last component is MEMORY.md, in any letter case.
bool is_memory_md(std::string_view path);
// The rest of path strictly below folder, or none.
std::optional<std::string> strip_dir_prefix(std::string_view path, std::string_view folder);
// The path lies in the checkout whose top folder is root (not in a nested repository).
bool in_guarded_checkout(std::string_view path, std::string_view root);
// Git ignores the path in the checkout at root; a folder is also tried with "/".
bool git_ignores(std::string_view path, std::string_view root, bool folder_hint);
// The canonical top folder of the checkout holding the path, when it is on a main branch.
std::optional<std::string> protected_checkout_root(std::string_view path);

}  // namespace bm::git
