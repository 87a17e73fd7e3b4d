// The tav tool is a Python program run through a launcher script that remembers the folder
// it was installed from. Before a command line that runs tav starts, the launcher is
// checked, a source checkout is used instead when the user allows full autonomy, and the
// tool's user interface is rebuilt when its sources are newer than its build.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

// The command line to run: unchanged when tav's launcher works or the line runs no tav;
// the tav word replaced by the checkout's command; without either, the command that shows
// why tav could not start (show_error), else the line unchanged. The checkout and the
// interface build are allowed only with approval "all".
std::vector<std::string> prepare_tav_command(std::vector<std::string> command, std::string_view search_path,
                                             const std::vector<std::filesystem::path>& candidates, bool show_error,
                                             std::string_view approval);

// The words that run tav: "tav" for a working launcher on the search path, the checkout's
// python3 command when allowed, else none (the reason logged).
std::optional<std::vector<std::string>> find_tav_command(std::string_view search_path,
                                                         const std::vector<std::filesystem::path>& candidates,
                                                         bool checkout_allowed, std::string_view approval);

// Why a launcher no longer works (its TAV folder or its Python gone); none when it works
// or is not a launcher of this kind.
std::optional<std::string> tav_launcher_problem(const std::filesystem::path& launcher);

// The value a shell or batch line of the script assigns to the variable.
std::optional<std::string> script_assignment(std::string_view script, std::string_view name);

// The command that runs the tav package of a source checkout with python3.
std::vector<std::string> tav_checkout_command(const std::filesystem::path& root);

// The first `tavelkin` checkout in the folders, none of its parts a symbolic link.
std::optional<std::filesystem::path> find_tav_checkout(const std::vector<std::filesystem::path>& candidates);

// Whether `dist/cli.js` of the interface folder is older than one of its sources.
bool tav_ui_build_stale(const std::filesystem::path& ui);

// Runs one npm step in the source folder's `ui` when its build is stale.
void ensure_tav_ui_built(const std::filesystem::path& root, std::string_view search_path, std::string_view approval);

}  // namespace bm::agent
