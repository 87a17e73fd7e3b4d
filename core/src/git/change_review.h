#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/change_list.h"
#include "git/paused_operation.h"
#include "system/json.h"

namespace bm::git {

// What the window shows of a folder's uncommitted changes.
struct ChangeReview {
  std::string root;               // plain path text of the top folder; the marks' repository key
  std::vector<ChangedFile> list;  // the first 400 changed files, with hash, viewed and again
  std::uint64_t total = 0;        // changed files before the cut
  std::optional<PausedOperation> paused;
};

// The review of the repository holding folder, its viewed marks kept in marks_folder;
// none outside a repository or when status fails.
std::optional<ChangeReview> review_changes(const std::filesystem::path& marks_folder,
                                           const std::filesystem::path& folder);

// SHA-256 of prefix, one NUL byte and content; the first 8 bytes as 16 hex digits.
std::string review_hash(std::string_view prefix, std::string_view content);

// Empties the review cache and the memory of files changed after they were viewed.
void forget_review_caches();

// A modification time as seconds since 1970, shortest round-trip decimal without
// exponent; "0" when there is none.
std::string modification_time_text(const std::optional<ModTime>& modified);

// The window forms.
Json to_json(const ChangedFile& file);
Json to_json(const PausedOperation& paused);
Json to_json(const ChangeReview& review);
Json change_review_json(const std::optional<ChangeReview>& review);

}  // namespace bm::git
