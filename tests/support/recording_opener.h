#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::testing {

// The desktop's opener (xdg-open), played by a script in a private folder put first on
// PATH for the object's life. Every call is kept with its whole argument list, so a test
// sees exactly what was handed over, and the script exits with the code given to exit_with.
class RecordingOpener {
 public:
  using Call = std::vector<std::string>;  // the arguments, without the program's name
  using Calls = std::vector<Call>;

  RecordingOpener();
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // The calls so far, in the order they came in.
  std::vector<Call> calls() const;
  // The calls once at least `count` have come in (the opener may be started off the
  // caller's thread), and after a short pause, so that a call too many shows too;
  // what came by the timeout when fewer did.
  std::vector<Call> wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The calls so far, forgotten afterwards.
  std::vector<Call> take();
  // Later calls exit with this code (0 at first).
  void exit_with(int code);

 private:
  TempDir m_bin{"bm-opener"};
  std::optional<ScopedEnv> m_path;
};

}  // namespace bm::testing
