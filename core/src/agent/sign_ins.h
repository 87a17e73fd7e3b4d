#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace bm::agent {

// One engine account whose login expired (an entry of `agent-sign-ins.json`).
struct ExpiredSignIn {
  std::string agent;
  std::string account;
  std::string label;
  std::string command;  // the shell line that signs it in again; empty when none
  bool operator==(const ExpiredSignIn&) const = default;
};

// In file order. A missing file gives none; an unreadable one none and a log line.
std::vector<ExpiredSignIn> read_expired_sign_ins(const std::filesystem::path& data_folder);

}  // namespace bm::agent
