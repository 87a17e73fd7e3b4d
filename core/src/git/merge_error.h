#pragma once
#include <string>
#include <variant>
#include <vector>

namespace bm::git {

// Why a merge into a working tree (or another git step of a merge caller) failed.
struct MergeError {
  enum class Kind { Dirty, Conflict, Untracked, Locked, Failed };
  Kind kind = Kind::Failed;
  std::vector<std::string> paths;  // Dirty, Conflict
  std::string path;                // Untracked: the file that could not be moved aside
  std::string text;                // Untracked: the reason; Locked, Failed: the message

  static MergeError dirty(std::vector<std::string> paths) { return {Kind::Dirty, std::move(paths), {}, {}}; }
  static MergeError conflict(std::vector<std::string> paths) { return {Kind::Conflict, std::move(paths), {}, {}}; }
  static MergeError untracked(std::string path, std::string reason) {
    return {Kind::Untracked, {}, std::move(path), std::move(reason)};
  }
  static MergeError locked(std::string text) { return {Kind::Locked, {}, {}, std::move(text)}; }
  static MergeError failed(std::string text) { return {Kind::Failed, {}, {}, std::move(text)}; }
};

}  // namespace bm::git
