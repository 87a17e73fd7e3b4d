#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// How one account is signed in again from a terminal.
struct SignInCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool operator==(const SignInCommand&) const = default;
};

// None for an engine without a configuration-folder variable.
std::optional<SignInCommand> sign_in_command(const std::filesystem::path& data_folder, std::string_view engine,
                                             std::string_view account);
// "NAME='value' command program args", quoted for a POSIX shell.
std::string sign_in_shell_line(const SignInCommand& command);
// The compact file form, keys in the order agent, account, label, command.
std::string expired_sign_ins_text(const std::vector<ExpiredSignIn>& list);
// True when an entry of the account went, whether or not the file could be saved.
bool forget_expired_sign_in(const std::filesystem::path& data_folder, std::string_view engine, std::string_view account);

}  // namespace bm::agent
