/*
 * Works out, without running anything, which paths a shell command would write and how it changes
 * the folder and variables that later commands see. analyze_simple_command takes one command's
 * words and redirections, strips leading assignments and wrappers, and chooses by command name
 * between a folder or variable change, a nested scan, git_writes and file_tool_writes. One
 * ShellScanContext carries cwd, vars and writes through all of it, so commands must be analyzed in
 * the order they stand. A word whose value is unknown resolves to nothing, and add_write then
 * records no path for it.
 */
#include "git/shell_command.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "git/output.h"
#include "git/shell_git_writes.h"
#include "git/shell_tool_writes.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::git {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string home_text() { return plain_path_string(system::home_dir()); }

std::string temp_text() {
  const char* tmp = std::getenv("TMPDIR");
  return plain_path_string(tmp && *tmp ? tmp : "/tmp");
}

// "." dropped, ".." taking back the component before it; no disk access.
std::string normalize_lexically(std::string_view text) {
  bool rooted = text.starts_with('/');
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  // The bound includes the end of the text, where a trailing slash yields one last empty part that
  // is skipped. "/a/./b/../c" comes out as "/a/c".
  while (i <= text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    // A ".." with nothing left to take back is kept, so "a/../../b" becomes "../b".
    if (part == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out += '/';
    out += kept[k];
  }
  return out.empty() ? "." : out;
}

// Rebuilds command text from the words starting at from, for scanning as shell text again.
std::string join_restored(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += restore_dollars(words[i]);
  }
  return out;
}

// Accepts clusters too: "-c" and "-lc" match, "--rcfile" does not.
bool is_shell_option_with_c(std::string_view word) {
  return word.starts_with('-') && !word.starts_with("--") && word.find('c') != std::string_view::npos;
}

// A command that runs another command, with those of its options whose value is the next word.
// Unused slots are empty strings; they match nothing, because peel_wrappers stops at an empty word
// before it searches them.
struct Wrapper {
  std::string_view name;
  std::array<std::string_view, 8> takes_value;
};

constexpr Wrapper kWrappers[] = {
    {"sudo", {"-u", "-g"}},
    {"command", {"-u", "-g"}},
    {"builtin", {"-u", "-g"}},
    {"exec", {"-u", "-g"}},
    {"nohup", {"-u", "-g"}},
    {"time", {"-u", "-g"}},
    {"caffeinate", {"-u", "-g"}},
    {"env", {"-u", "-g", "-C", "--chdir"}},
    {"nice", {"-n"}},
    {"xargs", {"-I", "-n", "-L", "-P", "-d", "-E", "-s", "-J"}},
    {"timeout", {"-s", "-k", "--signal", "--kill-after"}},
};

const Wrapper* find_wrapper(std::string_view name) {
  for (const auto& w : kWrappers)
    if (w.name == name) return &w;
  return nullptr;
}

// env's directory options: true when the word (and maybe the next) was one.
bool env_chdir(std::vector<std::string>& words, ShellScanContext& context) {
  // This refers into the vector, so the folder is copied out before the words are erased below.
  const std::string& word = words.front();
  std::optional<std::string> folder;
  std::size_t used = 1;
  if ((word == "-C" || word == "--chdir") && words.size() >= 2) {
    folder = words[1];
    used = 2;
  } else if (word.starts_with("--chdir=")) {
    folder = word.substr(8);
  } else if (word.starts_with("-C") && word.size() > 2) {
    folder = word.substr(2);
  } else {
    return false;
  }
  // A folder that can't be resolved leaves cwd empty, so later relative paths are dropped instead
  // of being placed under the wrong folder.
  context.cwd = resolve_word_path(*folder, context);
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}

// Peels sudo, env, nice, timeout and the like off the front of the words.
bool peel_wrappers(std::vector<std::string>& words, ShellAssignments& assignments, bool& via_xargs,
                   ShellScanContext& context) {
  // Wrappers may be stacked, so the loop goes on until the front word is none: "sudo env A=1 nice
  // -n 5 cp a b" leaves "cp a b" and adds A=1 to the assignments.
  while (!words.empty()) {
    const Wrapper* wrapper = find_wrapper(command_name(words.front()));
    if (!wrapper) break;
    words.erase(words.begin());
    bool is_env = wrapper->name == "env";
    // xargs reads operands from its input, where they can't be seen; add_writes needs to know
    // this.
    if (wrapper->name == "xargs") via_xargs = true;
    while (!words.empty()) {
      if (is_env) {
        if (auto assignment = parse_assignment(words.front(), context)) {
          // Appended after the assignments that stood before the command, so env_value, which
          // searches from the back, prefers env's own.
          assignments.push_back(std::move(*assignment));
          words.erase(words.begin());
          continue;
        }
        if (env_chdir(words, context)) continue;
      }
      const std::string& word = words.front();
      if (word.empty() || !word.starts_with('-')) break;
      bool takes =
          std::find(wrapper->takes_value.begin(), wrapper->takes_value.end(), word) != wrapper->takes_value.end();
      // An option drops its value only when that is a separate word: "-n 5" loses two words for
      // nice, "-n5" one.
      words.erase(words.begin(), words.begin() + ((takes && words.size() >= 2) ? 2 : 1));
    }
    // The first operand of timeout is the duration. In "timeout -k 5 30 rm x" the loop above took
    // "-k 5", and "30" goes here, leaving "rm x".
    if (wrapper->name == "timeout" && !words.empty()) words.erase(words.begin());
  }
  // False when the wrappers had no command behind them, as with "sudo" alone.
  return !words.empty();
}

// An unknown value is stored as a marker, so it replaces an older known value that would now be
// wrong; expand_word gives up on the marker.
void store_var(ShellScanContext& context, const std::string& name, const std::optional<std::string>& value) {
  context.vars[name] = value ? *value : std::string(kUnknownValue);
}

// No operand means the home folder. The previous folder isn't tracked, so "cd -" makes cwd
// unknown.
void change_directory(const std::vector<std::string>& args, ShellScanContext& context) {
  auto operands = shell_operands(args);
  if (operands.empty())
    context.cwd = home_text();
  else if (operands.front() == "-")
    context.cwd.reset();
  else
    context.cwd = resolve_word_path(operands.front(), context);
}

// Strict decoding: the length must be a multiple of four, and "=" may stand only in the last two
// places of the last group. On false, out may already hold decoded bytes.
bool decode_base64(std::string_view text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return false;
      v[k] = value(c);
      if (v[k] < 0) return false;
    }
    // "QQ==" gives 0x410000, and with two pads only the top byte, "A", is written. "QR==" gives
    // 0x411000, whose leftover bits are not zero, so it is refused.
    unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    // Canonical padding: the bits that the padding leaves over are zero.
    if ((pad == 1 && (bits & 0xFF)) || (pad == 2 && (bits & 0xFFFF))) return false;
    out += char((bits >> 16) & 0xFF);
    if (pad < 2) out += char((bits >> 8) & 0xFF);
    if (pad < 1) out += char(bits & 0xFF);
  }
  return true;
}

// Two bytes make one unit, low byte first: 6C 00 73 00 becomes "ls". A single byte left at the end
// is ignored.
std::string utf16le_text(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto unit = [&](std::size_t at) { return uint32_t(uint8_t(bytes[at])) | (uint32_t(uint8_t(bytes[at + 1])) << 8); };
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The pair D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A surrogate without its partner becomes the replacement character.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp == 0)
      out += '\0';
    else
      system::append_utf8(out, cp);
  }
  return out;
}

}  // namespace

// Replaces $NAME and ${NAME}. One unknown variable makes the whole word unknown, since a partly
// expanded path would name another file.
std::optional<std::string> expand_word(std::string_view word, const ShellScanContext& context) {
  std::string out;
  for (std::size_t i = 0; i < word.size();) {
    char c = word[i];
    // A quoted dollar is plain text and starts no variable.
    if (c == kQuotedDollar) {
      out += '$';
      ++i;
      continue;
    }
    if (c != '$') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    std::string name;
    if (i < word.size() && word[i] == '{') {
      std::size_t close = word.find('}', i + 1);
      std::size_t end = close == std::string_view::npos ? word.size() : close;
      name = std::string(word.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? word.size() : close + 1;
    } else {
      while (i < word.size() && is_name_char(word[i])) name += word[i++];
    }
    // PWD follows the tracked folder, so it shows an earlier cd and is unknown whenever cwd is.
    if (name == "PWD") {
      if (!context.cwd) return std::nullopt;
      out += *context.cwd;
    } else if (name == "HOME") {
      out += home_text();
    } else if (name == "TMPDIR") {
      out += temp_text();
    } else {
      auto it = context.vars.find(name);
      if (it == context.vars.end() || it->second == kUnknownValue) return std::nullopt;
      out += it->second;
    }
  }
  return out;
}

// Expands variables first, then "~", then puts cwd in front of a relative path: with cwd "/w/app",
// "../lib/x" gives "/w/lib/x". An absolute path resolves even when cwd is unknown.
std::optional<std::string> resolve_word_path(std::string_view word, const ShellScanContext& context) {
  auto expanded = expand_word(word, context);
  if (!expanded || expanded->empty()) return std::nullopt;
  std::string text = std::move(*expanded);
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) text = home_text() + text.substr(1);
  if (!text.starts_with('/')) {
    if (!context.cwd) return std::nullopt;
    text = *context.cwd + "/" + text;
  }
  return plain_path_string(normalize_lexically(text));
}

// An empty outer result means the word is no assignment, such as "=x" or "1A=2". An empty inner
// one means an assignment whose value can't be known.
std::optional<std::pair<std::string, std::optional<std::string>>> parse_assignment(std::string_view word,
                                                                                   const ShellScanContext& context) {
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  std::string_view name = word.substr(0, eq);
  if (!((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') || name[0] == '_'))
    return std::nullopt;
  if (!std::all_of(name.begin(), name.end(), is_name_char)) return std::nullopt;
  return std::pair{std::string(name), expand_word(word.substr(eq + 1), context)};
}

std::optional<std::string> env_value(const ShellAssignments& assignments, const ShellScanContext& context,
                                     std::string_view name) {
  for (auto it = assignments.rbegin(); it != assignments.rend(); ++it) {
    if (it->first != name) continue;
    // The last assignment of a name wins. An empty value counts as unset and hides a shell
    // variable of the same name.
    if (it->second) return it->second->empty() ? std::nullopt : it->second;
    break;
  }
  auto found = context.vars.find(std::string(name));
  if (found == context.vars.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// Drops the folders, the case and one Windows suffix: "/usr/bin/Git.EXE" becomes "git".
std::string command_name(std::string_view word) {
  std::size_t cut = word.find_last_of("/\\");
  std::string name = system::to_lower_ascii(cut == std::string_view::npos ? word : word.substr(cut + 1));
  for (std::string_view suffix : {".exe", ".cmd", ".bat"})
    if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  return name;
}

// The last occurrence before "--" wins. With letter t and long name "--target", all of "-t dir",
// "-tdir", "-at dir", "--target dir" and "--target=dir" give "dir".
std::optional<std::string> option_value(const std::vector<std::string>& words, std::optional<char> letter,
                                        std::string_view long_name) {
  std::optional<std::string> value;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    if (!long_name.empty() && word == long_name) {
      if (i + 1 < words.size()) value = words[++i];
      continue;
    }
    if (!long_name.empty() && word.size() > long_name.size() && word.starts_with(long_name) &&
        word[long_name.size()] == '=') {
      value = word.substr(long_name.size() + 1);
      continue;
    }
    if (letter && word.starts_with('-') && !word.starts_with("--")) {
      // The search starts behind the dash. Text after the letter is its value; a letter at the end
      // of the word takes the next word.
      std::size_t at = word.find(*letter, 1);
      if (at == std::string::npos) continue;
      if (at + 1 == word.size()) {
        if (i + 1 < words.size()) value = words[++i];
      } else {
        value = word.substr(at + 1);
      }
    }
  }
  return value;
}

// A lone "-" is kept, which change_directory relies on. Values of options are not recognized, so
// "-n 5" leaves "5".
std::vector<std::string> shell_operands(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args)
    if (a.size() <= 1 || !a.starts_with('-')) out.push_back(a);
  return out;
}

void add_write(std::string_view verb, std::string_view word, ShellScanContext& context) {
  if (auto path = resolve_word_path(word, context)) context.writes.push_back({std::string(verb), std::move(*path)});
}

void add_writes(std::string_view verb, const std::vector<std::string>& words, bool via_xargs,
                ShellScanContext& context) {
  for (const auto& w : words) add_write(verb, w, context);
  // With xargs and no words on the line, the names written are unknown, so the current folder
  // itself is recorded in their place.
  if (words.empty() && via_xargs && context.cwd) context.writes.push_back({std::string(verb), *context.cwd});
}

// Finds the command text in PowerShell arguments. The first argument that settles the matter ends
// the search; nothing is returned for a script file, an undecodable command or a missing one.
std::optional<std::string> powershell_command_text(const std::vector<std::string>& args) {
  auto join_from = [&](std::size_t from) -> std::optional<std::string> {
    if (from >= args.size()) return std::nullopt;
    std::string out;
    for (std::size_t i = from; i < args.size(); ++i) {
      if (i > from) out += ' ';
      out += args[i];
    }
    return out;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string word = system::to_lower_ascii(args[i]);
    if (word == "-c" || word == "/c" || word == "-cmd" || word == "-comm" || word == "-command" || word == "/command")
      return join_from(i + 1);
    if (word == "-e" || word == "-ec" || word == "-enc" || word == "-encodedcommand" || word == "-encodedarguments") {
      if (i + 1 >= args.size()) return std::nullopt;
      std::string bytes;
      // The decoded bytes are UTF-16, so fewer than two or an odd number can't be a command.
      if (!decode_base64(system::trim(restore_dollars(args[i + 1])), bytes) || bytes.size() < 2 || bytes.size() % 2)
        return std::nullopt;
      return utf16le_text(bytes);
    }
    if (word == "-f" || word == "-file") return std::nullopt;
    if (word == "-w" || word == "-ep" || word == "-wd" || word == "-windowstyle" || word == "-inputformat" ||
        word == "-outputformat" || word == "-executionpolicy" || word == "-workingdirectory" ||
        word == "-configurationname") {
      // Skips the option's value, which would otherwise be taken for the start of the command:
      // "-ep Bypass rm x" yields "rm x".
      ++i;
      continue;
    }
    if (word.starts_with('-')) continue;
    // The first bare word starts the command, and the rest belongs to it.
    return join_from(i);
  }
  return std::nullopt;
}

void analyze_simple_command(const std::vector<std::string>& all_words, const std::vector<Redirection>& redirections,
                            ShellScanContext& context, int depth) {
  // Done before the command itself, so a target resolves in the folder held until now: "cd sub >
  // log" records log outside sub.
  for (const auto& [op, target] : redirections) add_write(op, target, context);

  std::size_t first = 0;
  while (first < all_words.size() && parse_assignment(all_words[first], context)) ++first;
  if (first == all_words.size()) {
    // A line of assignments sets shell variables, one after the other.
    for (const auto& word : all_words) {
      // Parsed again because each stored variable can change the next value: "A=1 B=$A" sets B to
      // 1.
      auto assignment = parse_assignment(word, context);
      store_var(context, assignment->first, assignment->second);
    }
    return;
  }
  ShellAssignments assignments;
  // Assignments in front of a command go into this list and leave the shell's variables alone.
  for (std::size_t i = 0; i < first; ++i) assignments.push_back(*parse_assignment(all_words[i], context));
  std::vector<std::string> words(all_words.begin() + static_cast<std::ptrdiff_t>(first), all_words.end());
  bool via_xargs = false;
  if (!peel_wrappers(words, assignments, via_xargs, context)) return;

  std::string name = command_name(words.front());
  std::vector<std::string> args(words.begin() + 1, words.end());
  if (name == "cd" || name == "pushd") {
    change_directory(args, context);
  } else if (name == "sl" || name == "set-location") {
    auto params = ps_params(args, false);
    if (!params.paths.empty()) context.cwd = resolve_word_path(params.paths.front(), context);
  } else if (name == "readonly" || name == "declare" || name == "typeset" || name == "export" || name == "local") {
    // Options and bare names are no assignments and are passed over.
    for (const auto& a : args)
      if (auto assignment = parse_assignment(a, context)) store_var(context, assignment->first, assignment->second);
  } else if (name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh") {
    auto option =
        std::find_if(args.begin(), args.end(), [](const std::string& a) { return is_shell_option_with_c(a); });
    // Only the word right after the option is the script; those behind it are its arguments.
    // Without such an option nothing is scanned.
    if (option != args.end() && option + 1 != args.end())
      scan_shell_text(restore_dollars(*(option + 1)), context, depth + 1);
  } else if (name == "eval") {
    // eval joins its arguments with spaces before running them, so the scan sees the same single
    // text.
    scan_shell_text(join_restored(args, 0), context, depth + 1);
  } else if (name == "cmd") {
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string word = system::to_lower_ascii(args[i]);
      if (word != "/c" && word != "/k") continue;
      // Everything behind the first /c or /k is one command line.
      if (i + 1 < args.size()) scan_shell_text(join_restored(args, i + 1), context, depth + 1);
      break;
    }
  } else if (name == "pwsh" || name == "powershell") {
    if (auto text = powershell_command_text(args)) scan_shell_text(restore_dollars(*text), context, depth + 1);
  } else if (name == "git") {
    git_writes(args, assignments, context, depth);
  } else {
    file_tool_writes(name, args, via_xargs, context);
  }
}

}  // namespace bm::git
