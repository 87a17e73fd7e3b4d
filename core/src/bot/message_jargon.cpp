/*
 * Takes shell commands, flags, paths and source tags out of lines of English or Korean prose. In
 * strip_shell_commands the line is cut at white space, split_token_particle frees each token from
 * quotes and an attached Korean ending, and the token tests, fed by the word tables, decide where
 * a command starts, how far its arguments reach and which words stay. strip_internal_tags and
 * is_check_word_line each judge a line on their own. The tables are constant and nothing is
 * remembered between calls, so they may be called in any order.
 */
#include "bot/message_jargon.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "system/text.h"
#include "system/text_polish.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

using namespace std::string_view_literals;

// Matches whole entries and minds case, so callers that want to ignore case must lower the word
// first, as is_common_word does. The size is a template parameter because every table has its own
// length.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Compound endings need entries of their own: split_token_particle returns everything from the
// first Hangul syllable on as one piece, so "에서는" is not looked up as "에서" and "는".
constexpr std::array kParticles = {
    "은"sv,   "는"sv,   "이"sv,   "가"sv,   "을"sv,   "를"sv,   "의"sv,   "에"sv,     "로"sv,     "와"sv,     "과"sv,
    "도"sv,   "만"sv,   "나"sv,   "랑"sv,   "에서"sv, "에는"sv, "에도"sv, "으로"sv,   "로는"sv,   "로의"sv,   "까지"sv,
    "부터"sv, "이나"sv, "이랑"sv, "처럼"sv, "보다"sv, "하고"sv, "에서는"sv, "에서도"sv, "으로는"sv, "으로의"sv, "에서부터"sv,
};

// Only a token that is wholly an operator matches; "a|b" written without spaces does not.
constexpr std::array kOperators = {";"sv, "<"sv, ">"sv, "|"sv, "&&"sv, "||"sv, ">>"sv, "2>&1"sv, ">/dev/null"sv, "2>/dev/null"sv};

// A name from this table is not enough to start a command, since "find", "make" or "go" are
// ordinary words too. strip_shell_commands also asks for a telling next token.
constexpr std::array kPrograms = {
    "uv"sv,      "sh"sv,      "rg"sv,      "jq"sv,    "go"sv,     "rm"sv,       "cp"sv,    "mv"sv,    "ls"sv,
    "cd"sv,      "gh"sv,      "git"sv,     "zsh"sv,   "npm"sv,    "npx"sv,      "sed"sv,   "awk"sv,   "bun"sv,
    "pip"sv,     "cat"sv,     "env"sv,     "ssh"sv,   "scp"sv,    "tar"sv,      "zip"sv,   "mvn"sv,   "php"sv,
    "bash"sv,    "pnpm"sv,    "yarn"sv,    "curl"sv,  "wget"sv,   "grep"sv,     "find"sv,  "node"sv,  "deno"sv,
    "pip3"sv,    "brew"sv,    "make"sv,    "ruby"sv,  "psql"sv,   "cargo"sv,    "rustc"sv, "cmake"sv, "chmod"sv,
    "chown"sv,   "mkdir"sv,   "rsync"sv,   "unzip"sv, "swift"sv,  "python"sv,   "pytest"sv, "docker"sv, "export"sv,
    "gradle"sv,  "bundle"sv,  "dotnet"sv,  "python3"sv, "kubectl"sv, "sqlite3"sv, "composer"sv, "redis-cli"sv,
    "xcodebuild"sv,
};

constexpr std::array kUvSub = {"run"sv, "pip"sv, "add"sv, "sync"sv, "venv"sv, "lock"sv, "tool"sv, "remove"sv, "pytest"sv};
constexpr std::array kGhSub = {"pr"sv, "run"sv, "api"sv, "repo"sv, "issue"sv, "release"sv, "workflow"sv};
constexpr std::array kGitSub = {"log"sv,    "tag"sv,    "add"sv,      "diff"sv,     "pull"sv,     "push"sv,
                                "show"sv,   "fetch"sv,  "clone"sv,    "merge"sv,    "reset"sv,    "stash"sv,
                                "status"sv, "switch"sv, "commit"sv,   "rebase"sv,   "branch"sv,   "ls-tree"sv,
                                "checkout"sv, "worktree"sv, "describe"sv, "rev-parse"sv, "cherry-pick"sv};
constexpr std::array kNodeSub = {"ci"sv, "run"sv, "dlx"sv, "dev"sv, "test"sv, "exec"sv, "lint"sv, "build"sv, "install"sv};
constexpr std::array kCargoSub = {"run"sv,   "fmt"sv,   "doc"sv,    "test"sv,   "check"sv,  "build"sv,
                                  "bench"sv, "clean"sv, "clippy"sv, "update"sv, "publish"sv};
constexpr std::array kDockerSub = {"ps"sv, "run"sv, "exec"sv, "logs"sv, "pull"sv, "push"sv, "build"sv, "compose"sv};

// The token after one of these is taken as its value. Case matters, which is why both "-C" and
// "-c" are listed.
constexpr std::array kValueFlags = {
    "-C"sv,       "-p"sv,      "-k"sv,     "-m"sv,       "-o"sv,       "-f"sv,      "-c"sv,        "-d"sv,
    "-H"sv,       "-X"sv,      "-u"sv,     "-n"sv,       "-t"sv,       "--out"sv,   "--dir"sv,     "--repo"sv,
    "--file"sv,   "--path"sv,  "--since"sv, "--until"sv, "--output"sv, "--config"sv, "--branch"sv, "--format"sv,
    "--filter"sv, "--target"sv, "--package"sv, "--features"sv, "--manifest-path"sv,
};

// Bare words that let a running command go on although nothing in their spelling marks them as
// arguments.
constexpr std::array kArgumentWords = {"run"sv,  "fmt"sv,   "log"sv,    "test"sv,   "diff"sv,   "pull"sv,
                                       "HEAD"sv, "main"sv,  "check"sv,  "build"sv,  "fetch"sv,  "pytest"sv,
                                       "clippy"sv, "status"sv, "master"sv, "ls-tree"sv, "rev-parse"sv};

// Words that show prose has resumed. They end a command even where a flag was waiting for its
// value.
constexpr std::array kCommonWords = {
    "a"sv,        "or"sv,        "so"sv,       "to"sv,       "an"sv,        "is"sv,       "and"sv,     "but"sv,
    "for"sv,      "all"sv,       "the"sv,      "are"sv,      "was"sv,       "has"sv,      "had"sv,     "then"sv,
    "with"sv,     "from"sv,      "that"sv,     "when"sv,     "were"sv,      "have"sv,     "which"sv,   "after"sv,
    "while"sv,    "found"sv,     "before"sv,   "passed"sv,   "failed"sv,    "showed"sv,   "updated"sv, "changed"sv,
    "checked"sv,  "finished"sv,  "returned"sv, "reported"sv, "succeeded"sv, "completed"sv,
};

constexpr std::array kScriptExtensions = {".py"sv, ".sh"sv, ".bash"sv, ".zsh"sv, ".js"sv,  ".ts"sv,
                                          ".mjs"sv, ".cjs"sv, ".rb"sv, ".pl"sv,  ".ps1"sv, ".bat"sv};

constexpr std::array kFileExtensions = {
    ".py"sv,  ".rs"sv,   ".sh"sv,   ".bash"sv, ".zsh"sv, ".ts"sv,   ".tsx"sv,  ".js"sv,  ".jsx"sv, ".mjs"sv, ".cjs"sv,
    ".json"sv, ".toml"sv, ".yaml"sv, ".yml"sv, ".md"sv,  ".txt"sv,  ".sql"sv,  ".go"sv,  ".java"sv, ".kt"sv,  ".swift"sv,
    ".c"sv,   ".h"sv,    ".cpp"sv,  ".hpp"sv,  ".css"sv, ".scss"sv, ".html"sv, ".xml"sv, ".env"sv, ".lock"sv, ".log"sv,
    ".csv"sv, ".ini"sv,  ".cfg"sv,  ".conf"sv, ".mk"sv,  ".ps1"sv,  ".bat"sv,  ".cmd"sv,
};

// One of these at the start settles the matter in looks_like_path, even if the rest of the token
// is not ASCII.
constexpr std::array kPathHeads = {"~/"sv,    "./"sv,    "../"sv,  "/Users/"sv, "/home/"sv,    "/tmp/"sv,   "/var/"sv,
                                   "/etc/"sv, "/opt/"sv, "/usr/"sv, "/bin/"sv,  "/Library/"sv, "/System/"sv, "/Volumes/"sv};

// Decides tokens with a single slash: "src/main" is a path because of its first part, while
// "and/or" stays prose.
constexpr std::array kFirstFolders = {
    "src"sv,     "doc"sv,       "lib"sv,       "bin"sv,      "cmd"sv,     "pkg"sv,      "web"sv,       "api"sv,
    "test"sv,    "docs"sv,      "apps"sv,      "libs"sv,     "core"sv,    "tests"sv,    "tools"sv,     "infra"sv,
    "config"sv,  "assets"sv,    "mobile"sv,    "Mobile"sv,   "server"sv,  "client"sv,   "deploy"sv,    "scripts"sv,
    "desktop"sv, "configs"sv,   "Sources"sv,   "backend"sv,  "packages"sv, "internal"sv, "frontend"sv, "fixtures"sv,
    "migrations"sv, "benchmarks"sv, "auto_ontology"sv,
};

constexpr std::array kCheckWords = {
    "ok"sv,      "run"sv,      "test"sv,     "pass"sv,      "check"sv,     "verify"sv,     "passed"sv,    "execute"sv,
    "실행"sv,    "확인"sv,     "검증"sv,     "비교"sv,      "통과"sv,      "실행함"sv,     "확인함"sv,    "실행 후"sv,
    "확인 후"sv, "검증 후"sv,  "실행하고"sv, "확인하고"sv,  "검증하고"sv,  "실행하세요"sv, "확인하세요"sv, "검증하세요"sv,
};

constexpr std::array kTagHeads = {"gh:"sv, "wf:"sv, "ref:"sv, "mail:"sv, "crm:"sv, "cal:"sv, "web:"sv, "event:"sv};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool all_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
// True for an empty text, so callers that care check the length themselves. Bytes outside ASCII
// fail unless listed in `extra`.
bool all_of_set(std::string_view s, std::string_view extra) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

// Subcommands of the programs that have a table; env and export take any "NAME=value".
bool is_subcommand(std::string_view program, std::string_view word) {
  if (program == "uv") return one_of(kUvSub, word);
  if (program == "gh") return one_of(kGhSub, word);
  if (program == "git") return one_of(kGitSub, word);
  if (program == "npm" || program == "pnpm" || program == "yarn") return one_of(kNodeSub, word);
  if (program == "cargo") return one_of(kCargoSub, word);
  if (program == "docker") return one_of(kDockerSub, word);
  if (program == "env" || program == "export") return word.find('=') != std::string_view::npos;
  return false;
}

// Stricter than is_cli_flag because it is used on tokens outside a command: a letter must follow
// the dashes, and at least one more character after it. "--ab" passes, "--x" and "--2" don't.
bool is_long_flag(std::string_view core) {
  return core.starts_with("--") && core.size() > 3 && is_ascii_letter(core[2]) && all_of_set(core, "-./=_");
}

bool particle_fits(std::string_view particle) { return particle.empty() || is_korean_particle(particle); }

std::vector<std::string> tokens_of(std::string_view line) {
  std::vector<std::string> tokens;
  for (auto word : system::white_space_words(line)) tokens.emplace_back(word);
  return tokens;
}

// Punctuation that loses its sense once the words around it are gone. It is dropped only from
// lines in which something was removed.
bool is_leftover(std::string_view text) {
  static constexpr std::array kLone = {","sv, "-"sv, "/"sv, ":"sv, ";"sv, "()"sv, "[]"sv, "{}"sv, "\"\""sv, "''"sv, "``"sv};
  return text.empty() || one_of(kLone, text);
}

bool is_trailing_connector(std::string_view text) {
  return is_korean_particle(text) || text == "or" || text == "in" || text == "and" || text == "with" || text == "및" ||
         text == "또는";
}

// Covers whole syllables only; single Korean letters lie outside this range.
bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

std::string_view strip_chars_both(std::string_view text, std::u32string_view set, bool white_too) {
  std::u32string chars = system::to_utf32(text);
  auto in_set = [&](char32_t c) { return set.find(c) != std::u32string_view::npos || (white_too && system::is_unicode_space(c)); };
  std::size_t start = 0, end = chars.size();
  while (start < end && in_set(chars[start])) ++start;
  while (end > start && in_set(chars[end - 1])) --end;
  // Byte offsets of the kept span.
  std::size_t head = system::to_utf8(std::u32string_view(chars).substr(0, start)).size();
  std::size_t body = system::to_utf8(std::u32string_view(chars).substr(start, end - start)).size();
  return text.substr(head, body);
}

}  // namespace

bool is_wrapper_char(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'(' || c == U')' || c == U',' || c == U';' || c == U'[' || c == U']' ||
         c == U'`' || c == U'{' || c == U'}';
}

bool is_korean_particle(std::string_view token) { return one_of(kParticles, token); }
bool is_shell_operator(std::string_view token) { return one_of(kOperators, token); }

// After a single dash one to four letters are allowed, so "-rf" is a flag while "-5" and a lone
// "-" are not.
bool is_cli_flag(std::string_view token) {
  if (token.starts_with("--")) return token.size() > 2 && all_of_set(token.substr(2), "-./=_");
  if (token.starts_with("-")) {
    std::string_view rest = token.substr(1);
    return !rest.empty() && rest.size() <= 4 && std::all_of(rest.begin(), rest.end(), is_ascii_letter);
  }
  return false;
}

bool flag_takes_value(std::string_view token) {
  // A flag written as "--out=x" carries its value already, and the token after it must not be
  // taken.
  return token.find('=') == std::string_view::npos && one_of(kValueFlags, token);
}

bool is_script_file(std::string_view token) {
  // Four bytes is the shortest name with a stem, such as "a.py". The ending is compared as
  // written, while has_file_extension ignores case.
  if (token.size() < 4 || !all_of_set(token, "-./_")) return false;
  return std::any_of(kScriptExtensions.begin(), kScriptExtensions.end(), [&](std::string_view e) { return token.ends_with(e); });
}

bool has_file_extension(std::string_view token) {
  if (system::utf8_char_count(token) < 3) return false;
  std::string lower = system::to_lower_ascii(token);
  return std::any_of(kFileExtensions.begin(), kFileExtensions.end(), [&](std::string_view e) {
    return std::string_view(lower).ends_with(e);
  });
}

bool is_common_word(std::string_view token) { return one_of(kCommonWords, system::to_lower_ascii(token)); }

bool is_code_token(std::string_view token) {
  // Plain words and numbers pass as well, so this test makes sense only where a value is expected.
  return !token.empty() && all_ascii(token) && !is_common_word(token) && all_of_set(token, "*+-./:=@_~");
}

bool looks_like_path(std::string_view token) {
  // The tests run from sure signs to weaker ones. Web addresses must be refused first, as their
  // slashes would make them paths further down.
  if (system::utf8_char_count(token) < 3 || token.starts_with("http://") || token.starts_with("https://")) return false;
  if (std::any_of(kPathHeads.begin(), kPathHeads.end(), [&](std::string_view h) { return token.starts_with(h); }))
    return true;
  if (token.size() >= 3 && is_ascii_letter(token[0]) && token.substr(1, 2) == ":\\") return true;
  // From here on a slash is needed, and Korean alternatives such as "와/과" are left alone.
  if (token.find('/') == std::string_view::npos || !all_ascii(token)) return false;
  if (!all_of_set(token, "*+-./:@_~")) return false;
  // Leaves fractions, dates and "24/7" in the prose.
  if (std::all_of(token.begin(), token.end(), [](char c) { return c == '/' || (c >= '0' && c <= '9'); })) return false;
  if (token.starts_with('/')) {
    std::string_view rest = token.substr(1);
    // A single part after the slash needs a file ending: "/notes.md" is a path, "/help" is not.
    return rest.find('/') != std::string_view::npos || has_file_extension(rest);
  }
  if (token.ends_with('/')) return true;
  if (std::count(token.begin(), token.end(), '/') >= 2) return true;
  std::size_t slash = token.find('/');
  std::string_view before = token.substr(0, slash), after = token.substr(slash + 1);
  // Exactly one slash, inside the token, is left here, and one further sign is required: a leading
  // dot, a known folder, a file ending or an underscore. So "a/b.py" passes and "he/she" does not.
  return before.starts_with('.') || one_of(kFirstFolders, before) || has_file_extension(after) ||
         before.find('_') != std::string_view::npos || after.find('_') != std::string_view::npos;
}

bool is_command_argument(std::string_view token, bool after_value_flag) {
  // Right after a flag that takes a value the test is looser, so that a number or a plain name is
  // accepted.
  if (after_value_flag) return is_code_token(token);
  if (is_script_file(token) || looks_like_path(token) || token.find('=') != std::string_view::npos ||
      one_of(kArgumentWords, token))
    return true;
  if (is_common_word(token)) return false;
  // An unlisted word must carry a sign that prose words rarely have: "feature-x" continues the
  // command, "feature" ends it.
  bool marked = token.find('-') != std::string_view::npos || token.find('_') != std::string_view::npos ||
                token.find("::") != std::string_view::npos || token.find('/') != std::string_view::npos;
  return marked && all_ascii(token) && all_of_set(token, "*+-./:=@_~");
}

// Gives the bare token and the Korean text attached to it. For "`src/a.py`에서" the outer backtick
// goes first, the body is split at "에", and the backtick left at the end of the core is popped,
// which gives "src/a.py" and "에서".
std::pair<std::string, std::string> split_token_particle(std::string_view token) {
  std::u32string chars = system::to_utf32(token);
  std::size_t start = 0, end = chars.size();
  while (start < end && is_wrapper_char(chars[start])) ++start;
  while (end > start && is_wrapper_char(chars[end - 1])) --end;
  // Sentence marks are cut at the end only, so the leading dot of "./run" survives and the token
  // can still be seen as a path.
  while (end > start && (chars[end - 1] == U'!' || chars[end - 1] == U'.' || chars[end - 1] == U':' || chars[end - 1] == U'?'))
    --end;
  std::u32string body = chars.substr(start, end - start);
  // A body that starts outside ASCII, as a Korean word does, is never split: it comes back whole
  // with an empty ending.
  if (!body.empty() && body[0] < 0x80) {
    auto hangul = std::find_if(body.begin(), body.end(), is_hangul_syllable);
    if (hangul != body.end()) {
      std::size_t at = static_cast<std::size_t>(hangul - body.begin());
      std::u32string core = body.substr(0, at);
      while (!core.empty() && (core.back() == U']' || core.back() == U'}' || core.back() == U'"' || core.back() == U'\'' ||
                               core.back() == U')' || core.back() == U'`'))
        core.pop_back();
      return {system::to_utf8(core), system::to_utf8(std::u32string_view(body).substr(at))};
    }
  }
  return {system::to_utf8(body), ""};
}

// In "Ran git log -n 5 and saw it", "git" starts a command because "log" is its subcommand, "-n"
// takes the 5, and the common word "and" stops it. The result is "Ran and saw it" with the flag
// true.
std::pair<std::string, bool> strip_shell_commands(std::string_view line) {
  std::vector<std::string> tokens = tokens_of(line);
  std::vector<std::string> kept;
  bool changed = false;
  std::size_t i = 0;
  while (i < tokens.size()) {
    auto [core, particle] = split_token_particle(tokens[i]);
    if (is_shell_operator(core)) {
      changed = true;
      ++i;
      continue;
    }
    // The program name must stand bare and have a token after it; with a Korean ending attached it
    // is a word in a sentence.
    if (particle.empty() && one_of(kPrograms, core) && i + 1 < tokens.size()) {
      auto [next_core, next_particle] = split_token_particle(tokens[i + 1]);
      // This second look keeps "make sure" in the text but takes "make -j".
      if (particle_fits(next_particle) && (is_cli_flag(next_core) || looks_like_path(next_core) ||
                                           is_script_file(next_core) || is_subcommand(core, next_core))) {
        changed = true;
        std::size_t j = i + 1;
        bool value_flag = false;
        while (j < tokens.size()) {
          auto [arg, arg_particle] = split_token_particle(tokens[j]);
          // A token made of wrapper characters only, such as ";", has an empty core and ends the
          // command. The outer loop keeps it at first, and is_leftover drops it at the end.
          if (arg.empty()) break;
          // The operator goes with the command, but a program after it usually ends this loop and
          // is judged afresh by the outer one: in "git log | grep -c x" the word "grep" starts a
          // second command.
          if (is_shell_operator(arg)) {
            value_flag = false;
            ++j;
            continue;
          }
          // An attached ending shows that the sentence goes on, so the command stops here either
          // way. The token is taken along only if its ending is a known particle and its core fits
          // as an argument; otherwise the outer loop judges it.
          if (!arg_particle.empty()) {
            if (is_korean_particle(arg_particle) &&
                (is_cli_flag(arg) || looks_like_path(arg) || is_command_argument(arg, value_flag)))
              ++j;
            break;
          }
          if (value_flag) {
            // A common or Korean word is no value: the flag stays without one and the prose
            // begins.
            if (!is_code_token(arg)) break;
            value_flag = false;
            ++j;
            continue;
          }
          if (is_cli_flag(arg)) {
            value_flag = flag_takes_value(arg);
            ++j;
            continue;
          }
          if (looks_like_path(arg)) {
            value_flag = false;
            ++j;
            continue;
          }
          value_flag = false;
          if (!is_command_argument(arg, false)) break;
          ++j;
        }
        // `j` is at least i + 1, so the program name itself is dropped and the outer loop
        // advances.
        i = j;
        continue;
      }
    }
    // Outside a command only long flags are removed; a lone "-v" stays in the text.
    if (is_long_flag(core)) {
      changed = true;
      bool drop_next = false;
      if (core.find('=') == std::string::npos && flag_takes_value(core) && particle.empty() && i + 1 < tokens.size()) {
        auto [next_core, next_particle] = split_token_particle(tokens[i + 1]);
        // The value goes with its flag if it reads as a path or code, so "--out build/x"
        // disappears as a pair.
        drop_next = particle_fits(next_particle) && (looks_like_path(next_core) || is_code_token(next_core));
      }
      if (!particle.empty() && !is_korean_particle(particle)) kept.push_back(particle);
      i += drop_next ? 2 : 1;
      continue;
    }
    if (looks_like_path(core)) {
      changed = true;
      // A particle without its noun is useless and goes too, but any other attached text is a word
      // of the sentence: "src/a.py확인" leaves "확인".
      if (!particle.empty() && !is_korean_particle(particle)) kept.push_back(particle);
      ++i;
      continue;
    }
    kept.push_back(tokens[i]);
    ++i;
  }
  // An untouched line is returned as it came, spacing included; only changed lines are joined anew
  // with single spaces.
  if (!changed) return {std::string(line), false};
  // These views point into `kept`, which must not change from here on.
  std::vector<std::string_view> taken;
  for (const auto& text : kept) {
    std::string_view t = system::trim(text);
    if (is_leftover(t)) continue;
    // A particle or connector at the head has lost the words before it: "git log 및 확인" leaves "및
    // 확인" and then "확인". The loop below does the same at the end, as often as needed, so "logs in
    // src/a.py" ends as "logs".
    if (taken.empty() && (is_korean_particle(t) || t == "및" || t == "또는")) continue;
    taken.push_back(t);
  }
  while (!taken.empty() && is_trailing_connector(taken.back())) taken.pop_back();
  std::string out;
  for (auto t : taken) {
    if (!out.empty()) out.push_back(' ');
    out.append(t);
  }
  return {out, true};
}

namespace {

// The short names must be the whole content, while the heads match as prefixes: "ref:12" is a tag,
// "hn-1" is not.
bool is_tag(std::string_view content) {
  std::string lower = system::to_lower_ascii(content);
  if (lower == "hn" || lower == "yt" || lower == "youtube") return true;
  return std::any_of(kTagHeads.begin(), kTagHeads.end(), [&](std::string_view h) { return std::string_view(lower).starts_with(h); });
}

}  // namespace

std::string strip_internal_tags(std::string_view line) {
  std::string_view text = system::trim(line);
  constexpr std::string_view kProbe = "probe exited ";
  // Takes off a status prefix up to its colon, so "probe exited 1: no reply" gives "no reply".
  // Without a colon the text stays whole.
  if (text.size() > 12 && text.starts_with(kProbe)) {
    std::size_t colon = text.find(':', kProbe.size());
    if (colon != std::string_view::npos) text = system::trim(text.substr(colon + 1));
  }
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t open = text.find('[', at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    std::size_t close = text.find(']', open + 1);
    std::string_view content =
        close == std::string_view::npos ? std::string_view() : text.substr(open + 1, close - open - 1);
    // When the brackets hold no tag, the text up to and including "[" is kept and the search
    // resumes behind it. So in "[a [ref:1]" the outer bracket is passed over and the inner tag is
    // still found.
    if (close == std::string_view::npos || content.empty() || content.find('[') != std::string_view::npos ||
        !is_tag(content)) {
      out.append(text.substr(at, open + 1 - at));
      at = open + 1;
      continue;
    }
    // White space is cut on both sides of the removed tag and one space put back if text stands on
    // both: "done [ref:1] now" gives "done now". `text` then becomes the remainder, which is why
    // `at` restarts at 0.
    out.append(text.substr(at, open - at));
    out.resize(system::trim_end(out).size());
    text = system::trim_start(text.substr(close + 1));
    at = 0;
    if (!out.empty() && !text.empty()) out.push_back(' ');
  }
  return std::string(system::trim(out));
}

// True for a line that says no more than a bare check word: "OK!" is stripped to "OK", lowered and
// found in the table. An empty line, or one of punctuation alone, counts as well. Inner spaces are
// kept, so "확인 후" must match its entry exactly.
bool is_check_word_line(std::string_view text) {
  std::string_view core = strip_chars_both(system::trim(text), U" !,-.:;?\u00B7", true);
  if (core.empty()) return true;
  return one_of(kCheckWords, system::to_lower(core));
}

}  // namespace bm::bot
