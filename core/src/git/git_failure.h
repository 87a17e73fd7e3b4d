#pragma once
#include <string>

#include "git/output.h"

namespace bm::git {

// Why a git step refused, as callers that retry need it: busy passes by itself (a held
// lock, a time-out), failed needs someone to act.
struct GitFailure {
  enum class Kind { Busy, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // git's output, trimmed

  static GitFailure busy(std::string text) { return {Kind::Busy, std::move(text)}; }
  static GitFailure failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  bool is_busy() const { return kind == Kind::Busy; }
};

// Both streams of a git run, trimmed, joined by a line feed.
std::string combined_output(const GitOutput& output);
// A failed run: busy when another git process holds a lock or the run timed out.
GitFailure classify_git_failure(const GitOutput& output);

}  // namespace bm::git
