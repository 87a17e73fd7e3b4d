// Every command the page's screens call or its command tables list has a row in the
// desktop program's table, and every row has a body: the test reads the page's sources
// as they are and asks the real dispatcher, so a screen that calls a command before its
// body exists fails here, not as "Command X not found" in the user's window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Source {
  fs::path path;
  std::string text;
  bool api = false;  // the command layer itself, in web/src/api
};

std::vector<Source> page_sources() {
  const fs::path root = BM_WEB_SOURCE_DIR;
  std::vector<Source> sources;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& p = entry.path();
    std::string name = p.filename().string();
    if (p.extension() != ".ts" && p.extension() != ".tsx") continue;
    if (name.find(".test.") != std::string::npos || name == "testFramework.ts") continue;
    if (p.parent_path().filename() == "testing") continue;
    sources.push_back({p, read_all(p), p.parent_path() == root / "api"});
  }
  return sources;
}

// "createIssue" → "create_issue", as the page's tables turn a method into a command.
std::string command_name(const std::string& method) {
  std::string out;
  for (char c : method) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::set<std::string> split_keys(std::string_view keys) {
  std::set<std::string> out;
  while (!keys.empty()) {
    auto comma = keys.find(',');
    std::string_view key = keys.substr(0, comma);
    // The page writes its keys as they are, or quoted in a key list, or as `key: value`,
    // on one line or over several.
    auto padding = [](char c) { return c == ' ' || c == '"' || c == '\n' || c == '\t'; };
    while (!key.empty() && padding(key.front())) key.remove_prefix(1);
    if (auto colon = key.find(':'); colon != std::string_view::npos) key = key.substr(0, colon);
    while (!key.empty() && padding(key.back())) key.remove_suffix(1);
    if (!key.empty()) out.emplace(key);
    if (comma == std::string_view::npos) break;
    keys.remove_prefix(comma + 1);
  }
  return out;
}

// One entry of a page's command table ("name[=command][:keys]").
struct TableEntry {
  std::string method;
  std::string command;
  std::set<std::string> keys;
};

std::vector<TableEntry> table_entries(const std::vector<Source>& sources) {
  std::vector<TableEntry> entries;
  const std::regex table(R"([A-Z_]+_TABLE =\s*"([^"]*)\")");
  for (const auto& source : sources) {
    if (!source.api) continue;
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), table), end; it != end; ++it) {
      std::istringstream words((*it)[1].str());
      for (std::string entry; words >> entry;) {
        auto colon = entry.find(':');
        std::string head = entry.substr(0, colon);
        auto equals = head.find('=');
        std::string method = head.substr(0, equals);
        std::string command = equals == std::string::npos ? command_name(method) : head.substr(equals + 1);
        std::string keys = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
        entries.push_back({method, command, split_keys(keys)});
      }
    }
  }
  return entries;
}

// The method → commands map of the page's command tables.
std::map<std::string, std::set<std::string>> table_methods(const std::vector<Source>& sources) {
  std::map<std::string, std::set<std::string>> methods;
  for (const auto& entry : table_entries(sources)) methods[entry.method].insert(entry.command);
  return methods;
}

// The names a source file gives the command layer's method objects: `api` and `more`
// wherever they come from, and every object built from a command table that the file
// imports from the layer, under the name it imports it by.
std::set<std::string> method_objects(const std::vector<Source>& sources, const Source& file) {
  static const std::regex built(
      R"re(export (?:const|let) ([A-Za-z]+)\b[^=]*=\s*(?:Object\.assign\()?buildMethods\()re");
  std::set<std::string> tables{"api", "more"};
  for (const auto& source : sources) {
    if (!source.api) continue;
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), built), end; it != end; ++it)
      tables.insert((*it)[1].str());
  }
  std::set<std::string> names{"api", "more"};
  static const std::regex imported(R"re(import\s*\{([^}]*)\}\s*from\s*"[^"]*\bapi(?:/[A-Za-z]+)?")re");
  static const std::regex one(R"(^\s*(?:type\s+)?([A-Za-z]+)(?:\s+as\s+([A-Za-z]+))?\s*$)");
  for (std::sregex_iterator it(file.text.begin(), file.text.end(), imported), end; it != end; ++it) {
    std::istringstream list((*it)[1].str());
    for (std::string item; std::getline(list, item, ',');) {
      std::smatch parts;
      if (!std::regex_match(item, parts, one) || !tables.contains(parts[1].str())) continue;
      names.insert(parts[2].matched ? parts[2].str() : parts[1].str());
    }
  }
  return names;
}

std::set<std::string> commands_in(const std::string& text) {
  static const std::regex sent(R"re((?:invokeCommand|send)\("([a-z_]+)")re");
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), sent), end; it != end; ++it) found.insert((*it)[1].str());
  return found;
}

// The commands a hand-written method of the command layer sends: its entry in an object
// of methods, or the function of that name.
std::optional<std::set<std::string>> hand_written(const std::vector<Source>& sources, const std::string& method) {
  const std::regex entry_start("^\\s+" + method + "(: |,$)");
  const std::regex next_entry(R"(^\s+[A-Za-z0-9]+(: |,$)|^\S)");
  const std::regex function_start("^(export )?function " + method + "\\(");
  for (const auto& source : sources) {
    if (!source.api) continue;
    std::istringstream lines(source.text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    for (std::size_t i = 0; i < all.size(); ++i) {
      bool function = std::regex_search(all[i], function_start);
      if (!function && !std::regex_search(all[i], entry_start)) continue;
      if (!function && all[i].ends_with(",") && all[i].find(':') == std::string::npos) {
        // A shorthand entry: the function of that name is the body.
        continue;
      }
      std::string body = all[i];
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        if (function ? all[j].starts_with("}") : std::regex_search(all[j], next_entry)) break;
        body += "\n" + all[j];
      }
      return commands_in(body);
    }
  }
  return std::nullopt;
}

TEST(WindowCalls, EveryCommandAScreenCallsHasARowInTheDesktopProgramsTable) {
  shell::WorkPool pool(1);
  shell::Dispatcher dispatcher(pool);
  register_all(dispatcher);

  auto sources = page_sources();
  ASSERT_GT(sources.size(), 20u) << "the page's sources were not found under " << BM_WEB_SOURCE_DIR;
  auto tables = table_methods(sources);
  ASSERT_TRUE(tables.contains("homeInfo"));
  ASSERT_EQ(tables["createIssue"], std::set<std::string>{"create_issue"});

  std::map<std::string, std::set<std::string>> callers;  // command → files that reach it
  // A table's entry is a method every screen may call: its command needs a row even
  // before a screen calls it.
  for (const auto& entry : table_entries(sources)) callers[entry.command].insert("the table entry " + entry.method);
  std::size_t calls = 0;
  for (const auto& source : sources) {
    std::string where = source.path.filename().string();
    // The command layer's own calls by name, whether a screen reaches them or not.
    for (const auto& command : commands_in(source.text)) callers[command].insert(where);
    if (source.api) continue;
    std::string objects;
    for (const auto& name : method_objects(sources, source)) objects += (objects.empty() ? "" : "|") + name;
    // `api.name(...)`, or a helper of that name handed the method's name: `more("name", ...)`.
    const std::regex method_call("\\b(?:" + objects + ")(?:\\.([a-z][A-Za-z0-9]*)\\b|\\(\"([a-z][A-Za-z0-9]*)\")");
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), method_call), end; it != end; ++it) {
      std::string method = (*it)[(*it)[1].matched ? 1 : 2].str();
      ++calls;
      std::set<std::string> commands;
      if (auto listed = tables.find(method); listed != tables.end()) {
        commands = listed->second;
      } else if (auto written = hand_written(sources, method)) {
        commands = *written;
      } else {
        ADD_FAILURE() << where << " calls " << method << ", which the command layer does not define";
        continue;
      }
      for (const auto& command : commands) callers[command].insert(where);
    }
  }
  ASSERT_GT(calls, 20u);
  // The check itself must see the calls it is about: from the main, page, later, tuning
  // and set-up tables, and by hand.
  for (const char* command :
       {"board", "terminal_attach", "scheduled_tasks", "project_menu_state", "projects_home", "agent_account_move"}) {
    ASSERT_TRUE(callers.contains(command)) << command;
    EXPECT_TRUE(std::ranges::any_of(callers[command], [](const std::string& by) { return by.ends_with(".tsx"); }))
        << command << " is only listed, never seen called from a screen";
  }
  for (const auto& [command, files] : callers) {
    std::string list;
    for (const auto& file : files) list += (list.empty() ? "" : ", ") + file;
    EXPECT_TRUE(dispatcher.has(command)) << "Command " << command << " not found; called from " << list;
  }
}

// A row without a handler would answer every call with a failure of its own making.
TEST(WindowCalls, EveryRowOfTheDesktopProgramsTableHasABody) {
  shell::WorkPool pool(1);
  shell::Dispatcher dispatcher(pool);
  register_all(dispatcher);
  auto rows = dispatcher.rows();
  ASSERT_GT(rows.size(), 100u);
  for (const auto* row : rows) {
    EXPECT_FALSE(row->name.empty());
    EXPECT_TRUE(static_cast<bool>(row->handler)) << "the row " << row->name << " has no body";
    EXPECT_EQ(dispatcher.find(row->name), row) << row->name;
  }
}

// A row's keys are what its handler reads; the page's tables and its hand-written calls
// with a plain argument object must send exactly those, so a key renamed on one side
// fails here rather than as "missing required key" in the user's window.
TEST(WindowCalls, ThePageSendsTheKeysEachRowReads) {
  shell::WorkPool pool(1);
  shell::Dispatcher dispatcher(pool);
  register_all(dispatcher);
  auto sources = page_sources();

  struct Sent {
    std::string command;
    std::set<std::string> keys;
    std::string where;
  };
  std::vector<Sent> sent;
  for (const auto& entry : table_entries(sources)) sent.push_back({entry.command, entry.keys, entry.method});
  // invokeCommand("name", { a, b: c }) and send("name", ["a", "b"], ...), without spreads.
  const std::regex literal(
      R"re((?:invokeCommand\("([a-z_]+)",\s*\{([^{}]*)\})|(?:send\("([a-z_]+)",\s*\[([^\]]*)\]))re");
  for (const auto& source : sources) {
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), literal), end; it != end; ++it) {
      bool object = (*it)[1].matched;
      std::string keys = (*it)[object ? 2 : 4].str();
      if (keys.find("...") != std::string::npos) continue;
      sent.push_back({(*it)[object ? 1 : 3].str(), split_keys(keys), source.path.filename().string()});
    }
  }

  std::set<std::string> compared;
  for (const auto& call : sent) {
    const shell::CommandRow* row = dispatcher.find(call.command);
    if (!row) continue;
    compared.insert(call.command);
    auto join = [](const std::set<std::string>& keys) {
      std::string text;
      for (const auto& key : keys) text += (text.empty() ? "" : ",") + key;
      return text;
    };
    EXPECT_EQ(join(call.keys), join(split_keys(row->keys)))
        << call.where << " sends " << call.command << " other keys than its row reads";
  }
  // The check must see the calls it is about, from the tables and by hand.
  for (const char* command : {"create_issue", "launch_mission", "board", "terminal_attach", "terminal_detach"})
    EXPECT_TRUE(compared.contains(command)) << command;
  EXPECT_GT(compared.size(), 40u);
}

}  // namespace
}  // namespace bm::app::commands
