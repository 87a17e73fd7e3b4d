// Session folders and agent tool files for the conversation and turn tests.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::agent::testing {

// Sets a file's modification time.
void set_mtime(const std::filesystem::path& path, std::chrono::system_clock::time_point time);
void set_mtime_ago(const std::filesystem::path& path, std::chrono::seconds ago);

// A data folder with sessions in it and a folder for the agent tools' own files.
class SessionsFixture {
 public:
  // `sessions/<id>` with its record and an empty `ipc` folder.
  std::filesystem::path session(const std::string& id, const Json& record);
  // A file with its parent folders.
  std::filesystem::path file(const std::filesystem::path& path, std::string_view text);

  bm::testing::TempDir data{"bm-data"};
  bm::testing::TempDir tools{"bm-tools"};
};

}  // namespace bm::agent::testing
