/*
 * Turns the output of a failed git run into a busy or failed verdict that carries the trimmed
 * text.
 */
#include "git/git_failure.h"

#include "git/locks.h"

namespace bm::git {

std::string combined_output(const GitOutput& output) {
  std::string out = trim_text(output.stdout_text);
  std::string err = trim_text(output.stderr_text);
  if (out.empty()) return err;
  if (err.empty()) return out;
  return out + "\n" + err;
}

GitFailure classify_git_failure(const GitOutput& output) {
  std::string text = combined_output(output);
  // The text joins both streams, so these two markers count whether git wrote them to stdout or
  // stderr.
  if (is_git_lock_error(output) || text.find("index.lock") != std::string::npos ||
      text.find(" timed out after") != std::string::npos)
    return GitFailure::busy(std::move(text));
  return GitFailure::failed(std::move(text));
}

}  // namespace bm::git
