/*
 * Puts a small shell script named xdg-open first on PATH and reads back what it was called with.
 * The script and this class share two files in the private folder: the script appends its
 * arguments to "calls", and takes its exit code from "exit" when that file is there. Nothing is
 * cached in the object, so each query reads and parses the record file afresh.
 */
#include "support/recording_opener.h"

#include <cstdlib>
#include <string_view>
#include <thread>

#include "support/files.h"

namespace bm::testing {

namespace fs = std::filesystem;

namespace {

// One record per call, NUL-ended fields: the argument count, then each argument. The
// script writes a record with a single append, so calls that overlap never interleave.
std::vector<RecordingOpener::Call> parse_calls(const std::string& text) {
  std::vector<std::string> fields;
  // Takes only fields closed by a NUL; bytes after the last one are left out as unfinished.
  for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
    fields.push_back(text.substr(at, end - at));
  std::vector<RecordingOpener::Call> calls;
  // A call with the arguments a and b is stored as the fields 2, a, b: the count is read at i = 0,
  // the next two fields become the call, and i moves on to 3. Counting keeps empty arguments and
  // arguments with line breaks intact.
  for (std::size_t i = 0; i < fields.size();) {
    std::size_t count = std::stoul(fields[i]);
    if (i + 1 + count > fields.size()) break;  // a record still being written
    calls.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       fields.begin() + static_cast<std::ptrdiff_t>(i + 1 + count));
    i += 1 + count;
  }
  return calls;
}

}  // namespace

RecordingOpener::RecordingOpener() {
  const fs::path calls = m_bin / "calls";
  const fs::path exit_code = m_bin / "exit";
  // The shell's printf repeats its format for each argument, so one command writes the count and
  // all arguments with their NULs.
  write_executable(m_bin / "xdg-open", "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> '" + calls.string() +
                                            "'\ncode=0\n[ -f '" + exit_code.string() + "' ] && read code < '" +
                                            exit_code.string() + "'\nexit \"$code\"\n");
  const char* path = std::getenv("PATH");
  // The old search path follows the private folder, so other programs are still found.
  m_path.emplace("PATH", (m_bin.path().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
}

std::vector<RecordingOpener::Call> RecordingOpener::calls() const { return parse_calls(read_text(m_bin / "calls")); }

std::vector<RecordingOpener::Call> RecordingOpener::wait_for(std::size_t count,
                                                             std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (calls().size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return calls();
}

std::vector<RecordingOpener::Call> RecordingOpener::take() {
  auto taken = calls();
  std::error_code ec;
  // The error code overload keeps a missing file, when no call has come in, from throwing.
  fs::remove(m_bin / "calls", ec);
  return taken;
}

// The script looks for this file on each call and exits with 0 while it is absent.
void RecordingOpener::exit_with(int code) { write_file(m_bin / "exit", std::to_string(code) + "\n"); }

}  // namespace bm::testing
