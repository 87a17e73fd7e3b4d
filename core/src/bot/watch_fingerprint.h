#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bot/watch_state.h"

namespace bm::bot {

// A source's fingerprint from file metadata only, at most one disk look per key and
// pass; a key the changed areas prove untouched reuses the last pass's text. Keys
// without a composition (refs, web, probe, ...) give the empty text.
std::string source_fingerprint(const ProjectWatchState& state, WatchPassCache& cache, std::string_view key,
                               bool count_read);

// "d#<count>:<sum>:<xor>" over the folder's direct entries (scratch files left out),
// independent of listing order; "#" when the folder cannot be listed.
std::string fingerprint_path(const std::filesystem::path& folder);

// HEAD, packed-refs and the current branch's ref file stamps; empty without a checkout.
std::string git_fingerprint(const std::optional<std::filesystem::path>& checkout);

// The project's workflows folder: <data>/workflows/<hub folder name>.
std::filesystem::path workflows_folder(const ProjectWatchState& state);

// Lock, temporary and editor files, whose changes mean nothing to a watch.
bool is_scratch_file(const std::filesystem::path& path);

}  // namespace bm::bot
