#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "system/io_error.h"
#include "system/unique_fd.h"

namespace bm::system {

struct TempFile {
  UniqueFd fd;  // open for writing only
  std::filesystem::path path;
};

// 16 lowercase hexadecimal characters from 8 random bytes.
std::string temp_name_token();
// A new file "<prefix>-<token><suffix>" in an existing folder, mode 0600.
[[nodiscard]] IoResult<TempFile> create_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                                    std::string_view suffix, mode_t mode = 0600);
// A new private folder "<prefix>-<token>" inside the parent.
[[nodiscard]] IoResult<std::filesystem::path> create_temp_dir(const std::filesystem::path& parent, std::string_view prefix);
// Makes sure the folder exists, is a real folder of the current user, and has mode 0700.
[[nodiscard]] IoResult<std::filesystem::path> ensure_parent_dir(const std::filesystem::path& folder);
// The bytes, flushed, in a new temporary file ".tmp-<token>.tmp" of an existing folder,
// mode 0600, for the caller to rename or link; nothing is left behind on failure.
[[nodiscard]] IoResult<std::filesystem::path> write_temp_file(const std::filesystem::path& folder, std::string_view bytes);
// How the writers below place a file. The defaults suit the data folder's state files;
// files that other programs share, or that are rewritten on every change, say otherwise.
struct AtomicWrite {
  // The mode the file is created with; the umask applies (0666 gives the usual 0644).
  mode_t mode = 0600;
  // The parent folder is made 0700 and must be the user's own. Off: missing folders are
  // created as the umask gives and an existing one is used as it is.
  bool private_folder = true;
  // The content is flushed to disk before it takes the name. Off for files a crash may
  // lose, where the flush would cost more than the file is worth.
  bool durable = true;
  // The temporary sibling where a file's format names it (an existing file there is
  // written over); empty: a fresh hidden ".tmp-<token>.tmp".
  std::filesystem::path temp = {};
  // Where wanted, the written file's status, read before it takes the name.
  struct stat* written = nullptr;
};

// Replaces the file's content whole: temporary sibling, fsync, rename. Refuses a
// target that is a symbolic link or a folder. The file ends with the options' mode.
[[nodiscard]] IoResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                 const AtomicWrite& how = {});
// Creates the file with its whole content, never replacing anything at the name: the
// bytes go to a temporary sibling, are flushed, and the sibling is hard-linked to the
// name. A writer killed midway leaves no file (at most its temporary). A name already
// taken (another writer won) is the system error EEXIST. The parent folder must exist
// (the folder option does not apply). The file has the options' mode.
[[nodiscard]] IoResult<void> create_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                  const AtomicWrite& how = {});
// Whether the error says the name was already taken.
bool is_already_there(const IoError& error);

}  // namespace bm::system

namespace bm::system {

// Replaces the token source of the temporary-name functions; an empty function puts
// the random source back. Only tests use it, to provoke name collisions.
void set_temp_name_token_for_testing(std::function<std::string()> source);

}  // namespace bm::system
