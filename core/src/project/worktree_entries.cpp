/*
 * Carries out the file tree's changes on disk: new files and folders, renames, duplicates, copies
 * from elsewhere, dropped bytes and moves to the trash. Paths arrive relative to the work folder;
 * an existing entry goes through resolve_worktree_entry and a new one through
 * prepare_new_worktree_path before the disk is touched. Copies and drops look for a free name
 * first, by way of free_copy_name or a numbered loop, and then write to the path they were given.
 * Successful changes are logged, and those that make or rename an entry return its relative path.
 */
#include "project/worktree_entries.h"

#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::project {

namespace fs = std::filesystem;

namespace {

// A file's name with a dot after its first character splits at its last dot.
std::pair<std::string, std::string> stem_and_extension(std::string_view name, bool is_file) {
  // "a.tar.gz" gives "a.tar" and ".gz"; ".env" stays whole because its only dot comes first. A
  // folder such as "v1.2" isn't split either, so its copy is "v1.2 copy" and not "v1 copy.2".
  size_t dot = name.find_last_of('.');
  if (!is_file || dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// For "notes" and ".txt", number 1 gives "notes copy.txt" and number 2 "notes copy 2.txt".
std::string copy_candidate(std::string_view stem, std::string_view extension, int number) {
  if (number == 1) return fmt::format("{} copy{}", stem, extension);
  return fmt::format("{} copy {}{}", stem, number, extension);
}

// An empty folder stands for the work folder itself, and the result must not start with a slash
// then.
std::string joined(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
}

// With no copy option set, a target that already exists is an error and is left untouched.
std::error_code copy_file_keeping_mode(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::none, ec);
  return ec;
}

// A single name from the window: no path, nothing to climb with.
bool is_plain_name(std::string_view name, bool allow_dots) {
  // The length of 3 is spelled out because the first character is a NUL, where a plain literal
  // would end and match nothing.
  if (name.empty() || name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) return false;
  return allow_dots || (name != "." && name != "..");
}

// The folder path relative to the work folder, as the window gave it, without the
// slashes at its ends.
std::string_view folder_part(std::string_view folder) {
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return folder;
}

}  // namespace

// Works depth first and stops at the first error, with the entries copied so far left in place. A
// target folder that exists already is accepted, but a file already in it is an error. The target
// must not lie inside the source, or the walk would meet its own output.
std::error_code copy_folder_tree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return ec;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    // Asks about the entry itself and not what a link points to, so a link falls through both
    // branches below and a link to a parent folder can't cause endless recursion.
    auto status = it->symlink_status(ec);
    if (ec) return ec;
    fs::path into = target / it->path().filename();
    if (fs::is_regular_file(status)) {
      if (auto error = copy_file_keeping_mode(it->path(), into)) return error;
    } else if (fs::is_directory(status)) {
      if (auto error = copy_folder_tree(it->path(), into)) return error;
    }
  }
  // An error in opening or advancing the iterator ends the loop and is reported here.
  return ec;
}

// Tries up to 1000 candidates and returns the first that is accepted. A refusal other than
// "exists" is returned at once, since another number wouldn't cure it.
FileResult<NewEntryPath> free_copy_name(const fs::path& work, std::string_view folder, std::string_view name,
                                        bool is_file) {
  folder = folder_part(folder);
  auto [stem, extension] = stem_and_extension(name, is_file);
  // The name itself, then "{} copy{}", then the numbered copies.
  for (int number = 0; number <= 999; ++number) {
    // Number 0 has two passes, the plain name and then the first copy name, so number 1 is already
    // covered. For "a.txt" the order is "a.txt", "a copy.txt", "a copy 2.txt".
    if (number == 1) continue;
    std::string candidate = number == 0 ? std::string(name) : copy_candidate(stem, extension, number);
    for (int pass = 0; pass < (number == 0 ? 2 : 1); ++pass) {
      if (pass == 1) candidate = copy_candidate(stem, extension, 1);
      auto prepared = prepare_new_worktree_path(work, joined(folder, candidate));
      if (prepared || prepared.error() != FileRefusal::exists) return prepared;
    }
  }
  return std::unexpected(FileRefusal::exists);
}

// Missing parent folders are made on the way, and they remain if creating the file then fails.
FileResult<std::string> create_worktree_file(const fs::path& work, std::string_view path) {
  auto prepared = prepare_new_worktree_path(work, path);
  if (!prepared) return std::unexpected(prepared.error());
  std::error_code ec;
  fs::create_directories(prepared->absolute.parent_path(), ec);
  if (ec) return std::unexpected(file_refusal_code(ec));
  // O_EXCL turns a file that appeared since the path was prepared into an error, so its content is
  // never opened as the new file.
  auto made = system::posix::open(prepared->absolute, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!made) return std::unexpected(file_refusal_code(made.error()));
  system::log_line("files", fmt::format("created file {} in {}", prepared->relative, work.string()));
  return prepared->relative;
}

FileResult<std::string> create_worktree_folder(const fs::path& work, std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto prepared = prepare_new_worktree_path(work, path);
  if (!prepared) return std::unexpected(prepared.error());
  std::error_code ec;
  fs::create_directories(prepared->absolute, ec);
  if (ec) return std::unexpected(file_refusal_code(ec));
  system::log_line("files", fmt::format("created folder {} in {}", prepared->relative, work.string()));
  return prepared->relative;
}

// Changes the last part of the path only: "src/a.txt" with the new name "b.txt" becomes
// "src/b.txt". The new name is trimmed and may hold no slash, so an entry can't be moved to
// another folder this way.
FileResult<std::string> rename_worktree_entry(const fs::path& work, std::string_view path, std::string_view new_name) {
  std::string_view name = system::trim(new_name);
  if (!is_plain_name(name, true)) return std::unexpected(FileRefusal::outside);
  auto entry = resolve_worktree_entry(work, path);
  if (!entry) return std::unexpected(entry.error());
  size_t slash = path.find_last_of('/');
  std::string renamed = slash == std::string_view::npos ? std::string(name) : joined(path.substr(0, slash), name);
  // An unchanged name succeeds without touching the disk, but only after the entry was found to
  // exist.
  if (renamed == path) return std::string(path);
  auto prepared = prepare_new_worktree_path(work, renamed);
  // Lets "Readme.md" become "README.md" where both names lead to one file. If they are two
  // separate files, the resolved path differs from the entry and the refusal stands. Only ASCII
  // letters are compared without case.
  if (!prepared && prepared.error() == FileRefusal::exists &&
      system::to_lower_ascii(renamed) == system::to_lower_ascii(path)) {
    // A file system that ignores case: the new name is the entry itself.
    std::error_code ec;
    fs::path same = fs::canonical(fs::path(*canonical_work_folder(work)) / renamed, ec);
    if (!ec && same == *entry) {
      prepared = NewEntryPath{*canonical_work_folder(work) / renamed, renamed};
    }
  }
  if (!prepared) return std::unexpected(prepared.error());
  std::error_code ec;
  // A rename can replace an existing file, so this point may be reached only with a path found
  // free or with the entry's own name in another case.
  fs::rename(*entry, prepared->absolute, ec);
  if (ec) return std::unexpected(file_refusal_code(ec));
  system::log_line("files", fmt::format("renamed {} to {} in {}", path, prepared->relative, work.string()));
  return prepared->relative;
}

// Places the copy next to the original and never tries the original name. If "notes copy.txt" is
// taken, "notes.txt" is copied to "notes copy 2.txt".
FileResult<std::string> duplicate_worktree_entry(const fs::path& work, std::string_view path) {
  auto entry = resolve_worktree_entry(work, path);
  if (!entry) return std::unexpected(entry.error());
  std::error_code ec;
  bool is_folder = fs::is_directory(*entry, ec);
  bool is_file = fs::is_regular_file(*entry, ec);
  size_t slash = path.find_last_of('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto [stem, extension] = stem_and_extension(name, is_file);
  std::optional<NewEntryPath> chosen;
  // Here any refusal moves on to the next number, unlike in free_copy_name, and running out of
  // numbers is reported as "exists".
  for (int number = 1; number <= 999 && !chosen; ++number) {
    auto prepared = prepare_new_worktree_path(work, joined(folder, copy_candidate(stem, extension, number)));
    if (prepared) chosen = *prepared;
  }
  if (!chosen) return std::unexpected(FileRefusal::exists);
  std::error_code copied = is_folder ? copy_folder_tree(*entry, chosen->absolute)
                                     : copy_file_keeping_mode(*entry, chosen->absolute);
  if (copied) return std::unexpected(file_refusal_code(copied));
  system::log_line("files", fmt::format("duplicated {} to {} in {}", path, chosen->relative, work.string()));
  return chosen->relative;
}

// Resolves the source first, so a link is copied as the file or folder it points to and under that
// one's name. Refusals in here go through one lambda, which logs them with both paths.
FileResult<std::string> copy_into_worktree(const fs::path& work, std::string_view folder, const fs::path& source) {
  auto refuse = [&](FileRefusal refusal) -> FileResult<std::string> {
    system::log_line("files", fmt::format("copy of {} into {} of {} refused: {}", source.string(), folder, work.string(),
                                          refusal_word(refusal)));
    return std::unexpected(refusal);
  };
  auto target = resolve_worktree_folder(work, folder);
  if (!target) return refuse(target.error());
  std::error_code ec;
  fs::path from = fs::canonical(source, ec);
  if (ec) return refuse(file_refusal_code(ec));
  auto status = fs::status(from, ec);
  if (ec) return refuse(file_refusal_code(ec));
  bool is_folder = fs::is_directory(status);
  // Copying a folder to a place within itself would make copy_folder_tree walk into the copy it is
  // writing, so this is settled before anything is created.
  if (is_folder && lies_inside_work_folder(from, *target)) return refuse(FileRefusal::outside);
  std::string name = from.filename().string();
  // The root folder has an empty file name and so can't be copied.
  if (name.empty() || !system::is_valid_utf8(name)) return refuse(FileRefusal::outside);
  auto chosen = free_copy_name(work, folder, name, fs::is_regular_file(status));
  if (!chosen) return refuse(chosen.error());
  std::error_code copied = is_folder ? copy_folder_tree(from, chosen->absolute) : copy_file_keeping_mode(from, chosen->absolute);
  if (copied) return refuse(file_refusal_code(copied));
  system::log_line("files", fmt::format("copied {} into {} in {}", source.string(), chosen->relative, work.string()));
  return chosen->relative;
}

// Writes bytes that have no source path, so the name is all there is to check: it must be a single
// part and neither "." nor "..". A taken name leads to a numbered copy, never to an overwrite.
FileResult<std::string> write_dropped_file(const fs::path& work, std::string_view folder, std::string_view name,
                                           std::string_view bytes) {
  std::string_view trimmed = system::trim(name);
  if (!is_plain_name(trimmed, false)) {
    system::log_line("files", fmt::format("dropped file {} refused: outside", name));
    return std::unexpected(FileRefusal::outside);
  }
  // The folder is checked on its own first, so a bad folder gets its own refusal before names are
  // tried in it.
  auto target = resolve_worktree_folder(work, folder);
  if (!target) return std::unexpected(target.error());
  auto chosen = free_copy_name(work, folder, trimmed, true);
  if (!chosen) return std::unexpected(chosen.error());
  auto fd = system::posix::open(chosen->absolute, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!fd) return std::unexpected(file_refusal_code(fd.error()));
  if (auto written = system::posix::write_all(fd->get(), bytes); !written) {
    // A half-written file would pass for the dropped one.
    fd->reset();
    (void)system::posix::unlink(chosen->absolute);
    return std::unexpected(file_refusal_code(written.error()));
  }
  system::log_line("files", fmt::format("wrote dropped file {} ({} bytes) in {}", chosen->relative, bytes.size(),
                                        work.string()));
  return chosen->relative;
}

// The caller supplies the actual move, and it must hold a callable function. It receives the
// resolved path. A refused path comes back with an empty text, a failed move as "failed" with the
// operation's own text.
std::expected<void, TrashFailure> trash_project_file(const fs::path& work, std::string_view path,
                                                       const TrashOperation& trash) {
  auto entry = resolve_worktree_entry(work, path);
  if (!entry) return std::unexpected(TrashFailure{entry.error(), {}});
  auto moved = trash(*entry);
  if (!moved) {
    system::log_line("files", fmt::format("could not move {} in {} to trash: {}", path, work.string(), moved.error()));
    return std::unexpected(TrashFailure{FileRefusal::failed, moved.error()});
  }
  system::log_line("files", fmt::format("moved {} in {} to trash", path, work.string()));
  return {};
}

}  // namespace bm::project
