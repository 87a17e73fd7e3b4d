#include "agent/sign_ins.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <expected>
#include <string_view>

#include "agent/account_changes.h"
#include "agent/account_folders.h"
#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {
namespace {

constexpr std::array<std::string_view, 4> kKeys = {"agent", "account", "label", "command"};

[[nodiscard]] std::expected<ExpiredSignIn, std::string> read_entry(const Json& item) {
  std::array<std::string, 4> values;
  if (item.is_array()) {
    if (item.size() < 3 || item.size() > 4) return std::unexpected("an entry holds " + std::to_string(item.size()) + " values");
    for (std::size_t i = 0; i < item.size(); ++i) {
      if (!item[i].is_string()) return std::unexpected(std::string("`") + std::string(kKeys[i]) + "` is no string");
      values[i] = item[i].get<std::string>();
    }
  } else if (item.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = item.find(kKeys[i]);
      if (it == item.end()) {
        if (i < 3) return std::unexpected(std::string("missing field `") + std::string(kKeys[i]) + "`");
        continue;
      }
      if (!it->is_string()) return std::unexpected(std::string("`") + std::string(kKeys[i]) + "` is no string");
      values[i] = it->get<std::string>();
    }
  } else {
    return std::unexpected("an entry is neither an object nor an array");
  }
  return ExpiredSignIn{values[0], values[1], values[2], values[3]};
}

[[nodiscard]] std::expected<std::vector<ExpiredSignIn>, std::string> parse(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto json = parse_json(text, &duplicates);
  if (!json) return std::unexpected(json.error());
  if (!duplicates.empty()) return std::unexpected("duplicate field `" + duplicates.front().key + "`");
  if (!json->is_array()) return std::unexpected("the file holds no list");
  std::vector<ExpiredSignIn> list;
  for (const auto& item : *json) {
    auto entry = read_entry(item);
    if (!entry) return std::unexpected(entry.error());
    list.push_back(std::move(*entry));
  }
  return list;
}

}  // namespace

std::vector<ExpiredSignIn> read_expired_sign_ins(const std::filesystem::path& data_folder) {
  auto text = system::posix::read_file(data_folder / "agent-sign-ins.json");
  if (!text) return {};
  auto list = parse(*text);
  if (!list) {
    system::log_line("limits", "could not read agent-sign-ins.json: " + list.error());
    return {};
  }
  return *list;
}

static bool write_whole(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  return static_cast<bool>(file);
}

std::optional<SignInCommand> sign_in_command(const std::filesystem::path& data_folder, std::string_view engine,
                                             std::string_view account) {
  auto handle = account_dir_env(engine, data_folder);
  if (!handle) return std::nullopt;
  State state = read_account_state(*handle);
  Account chosen{"default", ""};
  for (const auto& listed : state.accounts)
    if (listed.id == account) {
      chosen = listed;
      break;
    }
  SignInCommand command;
  std::string folder = user_account_dir(*handle, chosen);
  bool clean = std::none_of(folder.begin(), folder.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
  });
  if (!folder.empty() && clean && system::is_valid_utf8(folder)) command.env.emplace_back(handle->home_env, folder);
  if (engine == "claude") {
    command.program = "claude";
    command.args = {"auth", "login"};
    auto address = claude_account_email(folder.empty() ? std::nullopt : std::optional(folder));
    auto allowed = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '%' || c == '+' || c == '-' || c == '.' || c == '@' || c == '_';
    };
    if (address && !address->empty() && address->size() <= 254 && address->find('@') != std::string::npos &&
        !address->starts_with('-') && std::all_of(address->begin(), address->end(), allowed)) {
      command.args.push_back("--email");
      command.args.push_back(*address);
    }
  } else if (engine == "codex" || engine == "grok" || engine == "dadi") {
    command.program = std::string(engine);
    command.args = {"login"};
  } else if (engine == "antigravity") {
    command.program = "agy";
    command.args = {"login"};
  } else {
    return std::nullopt;
  }
  return command;
}

namespace {
std::string single_quoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

std::string sign_in_shell_line(const SignInCommand& command) {
  std::string line;
  for (const auto& [name, value] : command.env) {
    if (name == "BRINDLEMOR_SIGN_IN" || name == "BROWSER") continue;
    line += name + "=" + single_quoted(value) + " ";
  }
  line += "command " + command.program;
  for (const auto& arg : command.args) {
    bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/' || c == '@' || c == '_';
    });
    line += " " + (plain ? arg : single_quoted(arg));
  }
  return line;
}

std::string expired_sign_ins_text(const std::vector<ExpiredSignIn>& list) {
  Json array = Json::array();
  for (const auto& entry : list)
    array.push_back({{"agent", entry.agent}, {"account", entry.account}, {"label", entry.label}, {"command", entry.command}});
  return array.dump();
}

bool forget_expired_sign_in(const std::filesystem::path& data_folder, std::string_view engine, std::string_view account) {
  auto list = read_expired_sign_ins(data_folder);
  auto before = list.size();
  std::erase_if(list, [&](const ExpiredSignIn& entry) { return entry.agent == engine && entry.account == account; });
  if (list.size() == before) return false;
  auto path = data_folder / "agent-sign-ins.json";
  std::error_code error;
  if (list.empty()) {
    std::filesystem::remove(path, error);
  } else {
    auto temp = data_folder / ("agent-sign-ins.tmp." + std::to_string(::getpid()));
    if (!write_whole(temp, expired_sign_ins_text(list)))
      error = std::make_error_code(std::errc::io_error);
    else
      std::filesystem::rename(temp, path, error);
  }
  if (error)
    system::log_line("limits", fmt::format("could not remove {} account {} from agent-sign-ins.json: {}", engine, account,
                                           error.message()));
  else
    system::log_line("limits", fmt::format("{} account {} signed in again: removed from agent-sign-ins.json", engine, account));
  return true;
}

}  // namespace bm::agent
