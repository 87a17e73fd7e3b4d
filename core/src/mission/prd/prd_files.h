// The operations behind the window's PRD screen: list, read, create, save, delete and
// switch a PRD's reference in AGENTS.md or CLAUDE.md. Errors are one sentence.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mission/prd/prd_references.h"
#include "mission/prd/prd_store.h"

namespace bm::mission {

// A folder without docs/prd gives an empty list; files that cannot be used are left out.
[[nodiscard]] std::expected<std::vector<PrdSummary>, std::string> list_folder_prds(const std::filesystem::path& folder);
// Merged by slug, the copy modified last winning; newest first.
[[nodiscard]] std::expected<std::vector<PrdSummary>, std::string> list_prd_documents(
    const std::vector<std::filesystem::path>& folders);
// The slug is the file name without ".md"; it must be valid and name a regular file.
[[nodiscard]] std::expected<PrdDocument, std::string> read_prd_document(const std::filesystem::path& folder,
                                                                      std::string_view slug);
// `folder` receives the file, while `prd_folders` are searched for slugs in use. A blank title is
// an error. References are added after the file is written, so an error from that step can leave
// the new document on disk.
[[nodiscard]] std::expected<PrdDocument, std::string> create_prd_document(
    const std::filesystem::path& folder, const std::vector<std::filesystem::path>& prd_folders, std::string_view title,
    std::string_view note, const std::vector<InstructionFile>& targets, std::string_view language);
// Derives both folder arguments of create_prd_document from the project and the work branch.
[[nodiscard]] std::expected<PrdDocument, std::string> create_prd_in_project(const std::filesystem::path& project,
                                                                          std::string_view work_branch,
                                                                          std::string_view title, std::string_view note,
                                                                          const std::vector<InstructionFile>& targets,
                                                                          std::string_view language);
// Replaces the text of an existing document and carries a changed title into the reference blocks
// that list it.
[[nodiscard]] std::expected<PrdDocument, std::string> save_prd_document(const std::filesystem::path& folder,
                                                                      std::string_view slug, std::string_view content,
                                                                      std::string_view language);
// Succeeds for a valid slug whose document is already gone, and removes its references from both
// rules files.
[[nodiscard]] std::expected<void, std::string> delete_prd_document(const std::filesystem::path& folder,
                                                                 std::string_view slug, std::string_view language);
// `add` adds the reference or, when false, removes it; the document must exist in both cases.
[[nodiscard]] std::expected<PrdDocument, std::string> change_prd_reference(const std::filesystem::path& folder,
                                                                         InstructionFile target, std::string_view slug,
                                                                         bool add, std::string_view language);

}  // namespace bm::mission
