#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::project {

// Moving or copying one sidebar folder (a shared folder, or a workflow folder) with its
// documents, their child documents, comments and places in the document tree, and its
// workflows into another project, under a free folder name there. A move removes the
// source copies and their sidebar entries afterwards. There is no rollback: each phase
// writes its own files as it goes.
enum class TransferMode { move, copy };

struct FolderTransfer {
  std::string target_folder;
  std::vector<std::string> docs;  // new names of the folder's top documents, in folder order
  std::size_t total_docs = 0;     // every copied document, child documents included
  std::vector<std::int64_t> workflows;  // ids of the new workflows, in folder order
};
// {"targetFolder", "docs", "totalDocs", "workflows"}.
Json folder_transfer_to_json(const FolderTransfer& transfer);

[[nodiscard]] std::expected<FolderTransfer, std::string> transfer_folder(
    const std::filesystem::path& data_folder, const std::filesystem::path& source_hub,
    const std::filesystem::path& source_workflows, const std::filesystem::path& target_hub,
    const std::filesystem::path& target_workflows, std::string_view folder_name, TransferMode mode);

// The name, or "{name} 2", "{name} 3", ... whose NFC form is not taken; the answer's NFC
// form is added to the taken set.
std::string unique_name(std::string_view name, std::set<std::string>& taken);

}  // namespace bm::project
