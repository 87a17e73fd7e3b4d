/*
 * Lists, reads, creates, saves and deletes the Markdown documents under docs/prd of a project
 * folder and keeps their entries in AGENTS.md and CLAUDE.md in step. The operations on one folder
 * check that folder first and resolve a document's path from its slug before they touch the
 * document. No state is held between calls: the files are the state, and creating, saving or
 * switching a reference ends by reading the document back, so the caller gets what is on disk.
 * Errors travel as text, and a failure in a later step leaves the earlier writes in place.
 */
#include "mission/prd/prd_files.h"

#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "hub/cached_reads.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// A path may hold bytes that are not UTF-8, so messages use this lossy copy; it must not be used
// to open a file.
std::string path_text(const fs::path& path) { return system::utf8_lossy(path.native()); }

// The error code is dropped on purpose of the overload: a folder whose status cannot be read gives
// the same message as a missing one.
std::expected<void, std::string> folder_exists(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  return std::unexpected(prd_message("Project folder does not exist.", "프로젝트 폴더를 찾을 수 없습니다."));
}

std::string not_found() { return prd_message("PRD document not found.", "PRD 문서를 찾을 수 없습니다."); }

// The slug breaks ties, because std::sort is not stable and documents with equal times could
// otherwise change places between two calls.
bool newer_first(const PrdSummary& a, const PrdSummary& b) {
  if (a.updated != b.updated) return a.updated > b.updated;
  return a.slug < b.slug;
}

// Rejects invalid UTF-8 instead of repairing it. The first error names just the file name, not the
// whole path.
std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto bytes = hub::read_file_bytes(path);
  if (!bytes) return std::unexpected(fmt::format("{} could not be read", path_text(path.filename())));
  if (!system::is_valid_utf8(*bytes)) return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// Evaluates the expression once and returns its error from the enclosing function. The variable
// stays an expected in the caller's scope, so its value is reached with `*` and its name must be
// unique there; as several statements, the macro cannot be the body of an `if` without braces.
#define BM_TRY(var, expr) \
  auto var = (expr);      \
  if (!var) return std::unexpected(std::move(var).error())

}  // namespace

// Fails as a whole for the folder, the resolved docs/prd path or opening the directory; trouble
// with a single file just leaves that file out.
std::expected<std::vector<PrdSummary>, std::string> list_folder_prds(const fs::path& folder) {
  BM_TRY(exists, folder_exists(folder));
  BM_TRY(dir, resolve_in_project(folder, {"docs", "prd"}));
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) return std::vector<PrdSummary>{};
  // Both rules files are read once before the loop, so checking a document's references costs a
  // text search and no further file access.
  std::string agents = read_rules_file(folder, InstructionFile::agents);
  std::string claude = read_rules_file(folder, InstructionFile::claude);
  fs::directory_iterator entries(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<PrdSummary> found;
  for (const fs::directory_entry& entry : entries) {
    std::error_code entry_ec;
    // symlink_status does not follow links, so a link to a Markdown file is not listed.
    fs::file_status status = entry.symlink_status(entry_ec);
    if (entry_ec || status.type() != fs::file_type::regular) continue;
    std::string name = entry.path().filename().string();
    std::size_t dot = name.rfind('.');
    // The last dot splits the name: "notes.v2.md" gives the stem "notes.v2", while ".md" and
    // "notes.MD" are skipped.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "md") continue;
    std::string stem = name.substr(0, dot);
    if (!system::is_valid_utf8(stem)) continue;
    auto slug = validate_prd_slug(stem);
    // The slug must equal the stem exactly. The other operations build the path from the validated
    // slug, so a name that validation changes could be listed but not opened.
    if (!slug || *slug != stem) {
      system::log_line("prd", fmt::format("skipped {}: not a usable PRD file name", path_text(entry.path())));
      continue;
    }
    auto content = read_text(entry.path());
    if (!content) continue;
    auto time = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    auto size = entry.file_size(entry_ec);
    if (entry_ec) continue;
    std::string path = fmt::format("{}/{}.md", kPrdDir, stem);
    // The path is copied, not moved, because the two mention checks later in the same braces still
    // use it.
    found.push_back({stem, prd_title(stem, *content), path, modified_millis(time), size, mentions_path(agents, path),
                     mentions_path(claude, path)});
  }
  std::sort(found.begin(), found.end(), newer_first);
  system::log_line("prd", fmt::format("listed {} PRD(s) in {}", found.size(), path_text(folder)));
  return found;
}

// Folder order matters twice: an error of the first folder is kept and returned if no folder
// yields a document, while errors of later folders are just logged.
std::expected<std::vector<PrdSummary>, std::string> list_prd_documents(const std::vector<fs::path>& folders) {
  std::vector<PrdSummary> merged;
  if (folders.empty()) return merged;
  std::optional<std::string> first_error;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto listed = list_folder_prds(folders[i]);
    if (!listed) {
      if (i == 0)
        first_error = listed.error();
      else
        system::log_line("prd", fmt::format("skipped PRD folder {}: {}", path_text(folders[i]), listed.error()));
      continue;
    }
    for (PrdSummary& entry : *listed) {
      // A later copy replaces the kept one when it is strictly newer. With "login" at 100 in the
      // first folder and 200 in the second, the second wins; at equal times the first stays.
      auto same = std::find_if(merged.begin(), merged.end(), [&](const PrdSummary& m) { return m.slug == entry.slug; });
      if (same == merged.end())
        merged.push_back(std::move(entry));
      else if (entry.updated > same->updated)
        *same = std::move(entry);
    }
  }
  if (merged.empty() && first_error) return std::unexpected(*first_error);
  // Replacing entries in place and appending other folders' lists breaks the order each list came
  // in, so the merged list is sorted again.
  std::sort(merged.begin(), merged.end(), newer_first);
  if (folders.size() >= 2)
    system::log_line("prd", fmt::format("listed {} PRD(s) across {} folders", merged.size(), folders.size()));
  return merged;
}

std::expected<PrdDocument, std::string> read_prd_document(const fs::path& folder, std::string_view slug) {
  BM_TRY(exists, folder_exists(folder));
  BM_TRY(valid, validate_prd_slug(slug));
  BM_TRY(file, prd_file_path(folder, *valid));
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return std::unexpected(not_found());
  auto time = fs::last_write_time(*file, ec);
  if (ec) return std::unexpected(ec.message());
  auto size = fs::file_size(*file, ec);
  if (ec) return std::unexpected(ec.message());
  BM_TRY(content, read_text(*file));
  std::string path = fmt::format("{}/{}.md", kPrdDir, *valid);
  // Braced initializers run left to right, so the title is taken from the text before the text is
  // moved into the document; changing the field order must keep that.
  PrdDocument doc{*valid, prd_title(*valid, *content), path, std::move(*content), modified_millis(time), size,
                  rules_file_references(folder, InstructionFile::agents, path),
                  rules_file_references(folder, InstructionFile::claude, path)};
  return doc;
}

std::expected<PrdDocument, std::string> create_prd_document(const fs::path& folder,
                                                            const std::vector<fs::path>& prd_folders,
                                                            std::string_view title, std::string_view note,
                                                            const std::vector<InstructionFile>& targets,
                                                            std::string_view language) {
  BM_TRY(exists, folder_exists(folder));
  // The rules paths are resolved before anything is written, so a target that cannot be resolved
  // stops the call without leaving a new document behind.
  for (InstructionFile target : targets) {
    BM_TRY(resolved, resolve_in_project(folder, {std::string(instruction_file_name(target))}));
  }
  std::string_view trimmed = system::trim(title);
  if (trimmed.empty()) return std::unexpected(prd_message("Enter a PRD title.", "PRD 제목을 입력해 주세요."));
  const std::string base = slugify_title(trimmed);
  std::string slug = base;
  // Tries the plain slug, then numbers from 2. If "login" and "login-2" are taken, the third round
  // finds "login-3" free and leaves the loop.
  for (int counter = 2;; ++counter) {
    BM_TRY(file, prd_file_path(folder, slug));
    std::error_code ec;
    // Looking at the link itself makes a dangling symlink count as taken; following it would
    // report that nothing exists.
    bool taken = fs::exists(fs::symlink_status(*file, ec));
    // A slug used in another folder counts as taken too, since list_prd_documents merges by slug
    // and would show one of the two documents.
    for (const fs::path& other : prd_folders) {
      std::error_code other_ec;
      taken = taken || fs::exists(fs::symlink_status(other / "docs" / "prd" / fmt::format("{}.md", slug), other_ec));
    }
    if (!taken) break;
    if (slug == base) system::log_line("prd", fmt::format("slug {} is taken; trying numbered ones", base));
    slug = fmt::format("{}-{}", base, counter);
  }
  std::string code(system::normalize_language(language).code);
  BM_TRY(file, prd_file_path(folder, slug));
  BM_TRY(written, write_prd_file(*file, prd_template(code, trimmed, note)));
  system::log_line("prd", fmt::format("created PRD {}/{}.md in {} (lang={})", kPrdDir, slug, path_text(folder), code));
  // Walking this fixed list instead of `targets` handles a repeated target once and puts AGENTS.md
  // first. That order matters when both files are missing: update_rules_file_reference looks at
  // AGENTS.md to choose the opening text of a new CLAUDE.md.
  for (InstructionFile target : {InstructionFile::agents, InstructionFile::claude}) {
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) continue;
    // This reads the document for its title, so the file has to be written before.
    BM_TRY(changed, change_prd_reference(folder, target, slug, true, language));
  }
  return read_prd_document(folder, slug);
}

std::expected<PrdDocument, std::string> create_prd_in_project(const fs::path& project, std::string_view work_branch,
                                                              std::string_view title, std::string_view note,
                                                              const std::vector<InstructionFile>& targets,
                                                              std::string_view language) {
  return create_prd_document(new_prd_folder(project, work_branch), prd_folders(project, work_branch), title, note,
                             targets, language);
}

std::expected<PrdDocument, std::string> save_prd_document(const fs::path& folder, std::string_view slug,
                                                          std::string_view content, std::string_view language) {
  BM_TRY(exists, folder_exists(folder));
  BM_TRY(valid, validate_prd_slug(slug));
  BM_TRY(file, prd_file_path(folder, *valid));
  std::error_code ec;
  // Saving needs an existing file; a slug without one is an error and creates nothing.
  if (!fs::is_regular_file(*file, ec)) return std::unexpected(not_found());
  BM_TRY(written, write_prd_file(*file, content));
  const std::string title = prd_title(*valid, content);
  const std::string path = fmt::format("{}/{}.md", kPrdDir, *valid);
  for (InstructionFile target : {InstructionFile::agents, InstructionFile::claude}) {
    auto rules = resolve_in_project(folder, {std::string(instruction_file_name(target))});
    // A rules file that cannot be resolved, is missing, cannot be read or has no block is passed
    // over, as the document itself is already saved. A failed rewrite further down is still
    // returned.
    if (!rules || !fs::is_regular_file(*rules, ec)) continue;
    auto text = hub::read_file_bytes(*rules);
    if (!text) continue;
    RulesFileParts parts = parse_reference_block(*text);
    if (!parts.has_block) continue;
    bool changed = false;
    for (auto& reference : parts.references)
      if (reference.path == path && reference.title != title) {
        reference.title = title;
        changed = true;
      }
    // Without a changed title the rules file is not written, so its text and modification time
    // stay as they are.
    if (!changed) continue;
    // The whole block is rendered anew, so its heading and sentence also take on the given
    // language.
    std::optional<std::string> block = render_reference_block(language, parts.references);
    BM_TRY(rewritten, write_prd_file(*rules, compose_rules_text(parts.before, block, parts.after)));
  }
  system::log_line("prd", fmt::format("saved PRD {} ({} bytes)", path, content.size()));
  return read_prd_document(folder, *valid);
}

std::expected<void, std::string> delete_prd_document(const fs::path& folder, std::string_view slug,
                                                     std::string_view language) {
  BM_TRY(exists, folder_exists(folder));
  BM_TRY(valid, validate_prd_slug(slug));
  BM_TRY(file, prd_file_path(folder, *valid));
  std::error_code ec;
  // A file that is already gone is no error, so a repeated delete still clears references left in
  // the rules files.
  if (fs::is_regular_file(*file, ec)) {
    fs::remove(*file, ec);
    if (ec) return std::unexpected(ec.message());
  }
  const std::string path = fmt::format("{}/{}.md", kPrdDir, *valid);
  for (InstructionFile target : {InstructionFile::agents, InstructionFile::claude}) {
    // The slug merely fills the title parameter, which removal does not use.
    BM_TRY(removed, update_rules_file_reference(folder, target, path, *valid, false, language));
  }
  system::log_line("prd", fmt::format("deleted PRD {} from {}", path, path_text(folder)));
  return {};
}

std::expected<PrdDocument, std::string> change_prd_reference(const fs::path& folder, InstructionFile target,
                                                             std::string_view slug, bool add,
                                                             std::string_view language) {
  BM_TRY(exists, folder_exists(folder));
  BM_TRY(valid, validate_prd_slug(slug));
  // The document must be readable even to remove its reference, because the path and title come
  // from it.
  BM_TRY(doc, read_prd_document(folder, *valid));
  std::string code(system::normalize_language(language).code);
  BM_TRY(changed, update_rules_file_reference(folder, target, doc->path, doc->title, add, code));
  system::log_line("prd", fmt::format("{} reference to {} in {} (lang={})", add ? "added" : "removed", doc->path,
                                      instruction_file_name(target), code));
  // Read a second time because the reference flags in `doc` were computed before the change.
  return read_prd_document(folder, *valid);
}

#undef BM_TRY

}  // namespace bm::mission
