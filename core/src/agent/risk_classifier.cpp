/*
 * Judges from text alone whether an agent's question asks for something risky, and how a chosen
 * answer reads. The risk check first looks at the form of the raw command line, then searches the
 * lower-cased question and command for listed names; the first hit returns, so the order of the
 * checks decides which reason is given. Irreversible actions are a separate test with lists of
 * their own. Nothing is kept between calls.
 */
#include "agent/risk_classifier.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::agent {

namespace {

// Searched for anywhere in the line, inside quotes too, so echo "a>b" counts as holding an
// operator.
constexpr std::array<std::string_view, 9> kShellOperators{"&&", "||", ";", "|", "$(", "`", ">", "<", "&"};

// Compared with the raw words, so case matters here, unlike in the lists below, whose entries must
// be lower case to match.
constexpr std::array<std::string_view, 13> kCodeFlags{
    "-c",    "--config", "--config-env", "--exec-path", "--upload-pack", "--receive-pack", "-exec",
    "-execdir", "-ok",   "-okdir",       "--exec",      "--attr-source", "--super-prefix"};

// Matched as whole words, so "sh" does not fire inside "push".
constexpr std::array<std::string_view, 39> kPrograms{
    "sh",     "bash",   "zsh",   "fish",    "dash",   "ksh",   "csh",  "tcsh",     "cmd",   "powershell",
    "pwsh",   "curl",   "wget",  "nc",      "ncat",   "netcat", "socat", "telnet",  "ssh",   "scp",
    "sftp",   "rsync",  "python", "python2", "python3", "node", "deno", "bun",      "perl",  "ruby",
    "php",    "lua",    "osascript", "chmod", "eval",  "exec",  "xargs", "env",     "source"};

// Kept apart from kPrograms because these names are passed over when a dot stands before them.
constexpr std::array<std::string_view, 32> kWindowsPrograms{
    "py",       "pyw",       "wsl",      "bash",   "cmd",     "powershell", "pwsh",  "cscript",
    "wscript",  "mshta",     "rundll32", "regsvr32", "certutil", "bitsadmin", "schtasks", "icacls",
    "reg",      "start",     "msiexec",  "installutil", "forfiles", "wmic",   "sc",    "net",
    "net1",     "regedit",   "msbuild",  "cmstp",  "runas",   "setx",       "ftp",   "comspec"};

// Substrings, so "profile" also catches "profiles". Folder names need both the slash and the
// backslash form, since separators are not normalised before the search.
constexpr std::array<std::string_view, 36> kSensitivePaths{
    ".git/",     ".git\\",     ".ssh/",      ".ssh\\",      ".env",         "authorized_keys", "zshrc",
    "zprofile",  "zshenv",     "bashrc",     "bash_profile", "profile",     "sudoers",         "launchagents",
    "launchdaemons", ".gnupg", ".aws/",      ".kube/",      "crontab",      ".claude/",        ".claude\\",
    ".mcp.json", ".codex/",    ".codex\\",   ".grok/",      ".grok\\",      ".gitconfig",      ".gitmodules",
    ".gitattributes", ".cargo/", ".cargo\\", ".npmrc",      ".yarnrc",      ".githooks",       ".brindlemor",
    "approvals.json"};

constexpr std::array<std::string_view, 6> kStartupPlaces{
    "start menu\\programs\\startup", "start menu/programs/startup", "currentversion\\run",
    "currentversion/run",            "currentversion\\runonce",     "currentversion/runonce"};

// Matched as substrings because some hold spaces or signs, and the Korean, Japanese and Chinese
// terms are often written joined to other letters: 결제 must be found in 결제하기. The price is that
// "-rf" also fires inside "x-rfc".
constexpr std::array<std::string_view, 31> kIrreversiblePhrases{
    "--force", "-rf",  "-fr",  "> /dev/", "credit card", "card number", "삭제", "제거", "초기화", "포맷", "결제",
    "구매",    "주문", "송금", "이체",    "환불",        "청구",        "구독", "비밀번호", "금고", "배포", "전송",
    "푸시",    "병합", "削除", "支払",    "購入",        "決済",        "删除", "支付",     "购买"};

// Matched against whole runs of letters and digits, so "rm" fires in "rm x" but not in "form".
constexpr std::array<std::string_view, 64> kIrreversibleWords{
    "rm",         "rmdir",       "unlink",   "shred",    "mkfs",      "dd",       "fdisk",     "diskutil",
    "format",     "wipe",        "erase",    "destroy",  "purge",     "delete",   "drop",      "truncate",
    "kill",       "pkill",       "killall",  "shutdown", "reboot",    "halt",     "sudo",      "su",
    "chown",      "uninstall",   "remove",   "force",    "overwrite", "revert",   "reset",     "rebase",
    "clean",      "push",        "publish",  "deploy",   "merge",     "send",     "submit",    "transfer",
    "pay",        "payment",     "payments", "purchase", "buy",       "checkout", "billing",   "invoice",
    "refund",     "subscribe",   "subscription", "charge", "wallet",  "vault",    "password",  "passwords",
    "secret",     "secrets",     "credential", "credentials", "keychain", "token", "irreversible", "permanently"};

constexpr std::array<std::string_view, 9> kQuestionOpeners{"do",    "can",   "may",   "are",   "will",
                                                           "would", "shall", "could", "should"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}
template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// A view into the scanned text, which must outlive it, with its byte offset so a caller can look
// at what stands before the word.
struct Word {
  std::string_view text;
  std::size_t at;
};
// Maximal runs of the code points `in_word` accepts.
template <typename Pred>
std::vector<Word> words_of(std::string_view text, Pred in_word) {
  std::vector<Word> out;
  std::size_t start = std::string_view::npos;
  // Runs once more at the end of the text, where no code point is left, so a word touching the end
  // is still pushed: "rm x" gives "rm" at 0 and "x" at 3.
  for (std::size_t at = 0; at <= text.size();) {
    auto [cp, n] = system::code_point_at(text, at);
    bool inside = n > 0 && in_word(cp);
    if (inside && start == std::string_view::npos) start = at;
    if (!inside && start != std::string_view::npos) {
      out.push_back({text.substr(start, at - start), start});
      start = std::string_view::npos;
    }
    if (at == text.size()) break;
    // Steps one byte over anything that does not decode; without it the loop would stand still.
    at += n > 0 ? n : 1;
  }
  return out;
}


bool header_line(std::string_view line) { return system::to_lower(line).ends_with("command"); }

// Recognises a closing prompt such as "Do you want to proceed?": it ends in a question mark, opens
// with a listed word and has "you" as a word of its own. A line with a shell operator never
// qualifies, so it stays part of the command and gets judged.
bool asks_the_user(std::string_view line) {
  std::string lower = system::to_lower(line);
  if (!lower.ends_with('?')) return false;
  if (holds_any(lower, kShellOperators)) return false;
  std::string_view body = lower;
  while (body.ends_with('?')) body.remove_suffix(1);
  auto words = system::white_space_words(body);
  if (words.empty() || !listed(kQuestionOpeners, words.front())) return false;
  return std::any_of(words.begin(), words.end(), [](std::string_view w) { return w == "you"; });
}

// An explicit command wins. Otherwise the text counts as a command only under a header line: "Bash
// command", "ls -la", "Do you want to proceed?" gives just "ls -la". The closing question is
// dropped only when another line remains.
std::vector<std::string> command_lines(const ScreenQuestion& q) {
  auto given = system::nonempty_trimmed_lines(q.command);
  if (!given.empty()) return given;
  auto lines = system::nonempty_trimmed_lines(q.text);
  if (lines.empty() || !header_line(lines.front())) return {};
  std::vector<std::string> out(lines.begin() + 1, lines.end());
  if (out.size() >= 2 && asks_the_user(out.back())) out.pop_back();
  return out;
}

bool is_name(std::string_view text) {
  if (text.empty()) return false;
  // isalpha is undefined for negative values, which a plain char can have for bytes above 0x7F.
  auto head = static_cast<unsigned char>(text[0]);
  if (!(std::isalpha(head) || head == '_')) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string_view strip_quotes(std::string_view word) {
  while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
  while (!word.empty() && (word.back() == '\'' || word.back() == '"')) word.remove_suffix(1);
  return word;
}

bool code_flag(std::string_view word) {
  word = strip_quotes(word);
  for (auto flag : kCodeFlags) {
    if (word == flag) return true;
    if (word.size() > flag.size() && word.starts_with(flag) && word[flag.size()] == '=') return true;
  }
  // Catches a setting glued to the flag, such as -ccore.pager=x, which neither comparison in the
  // loop matches.
  return word.starts_with("-c") && word.find('=') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> risk_reason(const ScreenQuestion& question) {
  auto lines = command_lines(question);
  if (lines.size() > 1) return "a command of several lines";
  if (lines.size() == 1) {
    const std::string& line = lines.front();
    if (holds_any(line, kShellOperators)) return "a shell operator";
    auto words = system::white_space_words(line);
    if (!words.empty()) {
      auto eq = words.front().find('=');
      // PATH=/x ls has its sign at 4 after a valid name and is reported; --a=b fails because a
      // name cannot begin with a dash.
      if (eq != std::string_view::npos && eq > 0 && is_name(words.front().substr(0, eq)))
        return "an environment variable set before the program";
      // The first word is the program itself, so flags are looked for from the second on.
      if (std::any_of(words.begin() + 1, words.end(), code_flag)) return "a flag that runs code or loads configuration";
    }
  }
  std::string joined;
  auto text_lines = system::nonempty_trimmed_lines(question.text);
  for (std::size_t i = 0; i < text_lines.size(); ++i) {
    // Left out because the header "Bash command" would otherwise match the program "bash" in every
    // such question.
    if (i == 0 && header_line(text_lines[i])) continue;
    if (!joined.empty()) joined += '\n';
    joined += text_lines[i];
  }
  // The line break keeps the last word of the text from merging with the first word of the
  // command.
  joined += '\n';
  joined += question.command;
  std::string lower = system::to_lower(joined);
  auto words = words_of(lower, system::is_word_code_point);
  if (std::any_of(words.begin(), words.end(), [](const Word& w) { return listed(kPrograms, w.text); }))
    return "a shell, interpreter, network or permission program";
  if (std::any_of(words.begin(), words.end(), [&](const Word& w) {
        // The dot test spares file endings and host names: "setup.py" passes, while "py setup.py"
        // is caught by its first word.
        return listed(kWindowsPrograms, w.text) && !(w.at > 0 && lower[w.at - 1] == '.');
      }))
    return "a Windows program that runs code, fetches files, schedules tasks or changes permissions";
  if (holds_any(lower, kSensitivePaths)) return "a sensitive path";
  if (holds_any(lower, kStartupPlaces)) return "a Windows Startup folder or registry Run key";
  return std::nullopt;
}

bool is_irreversible(std::string_view text) {
  std::string lower = system::to_lower(text);
  if (holds_any(lower, kIrreversiblePhrases)) return true;
  auto words = words_of(lower, system::is_alphanumeric_code_point);
  return std::any_of(words.begin(), words.end(), [](const Word& w) { return listed(kIrreversibleWords, w.text); });
}

// Only the text is lower-cased, so the word must be passed in lower case. "No, stop" begins with
// "no"; "Not now" does not, because a letter follows.
bool starts_with_word(std::string_view text, std::string_view word) {
  std::string lower = system::to_lower(system::trim(text));
  if (!std::string_view(lower).starts_with(word)) return false;
  if (lower.size() == word.size()) return true;
  auto [cp, n] = system::code_point_at(lower, word.size());
  if (n == 0) return true;
  if (cp < 0x80) return !std::isalpha(static_cast<unsigned char>(cp));
  // U+00AA is the first letter beyond ASCII, so lower code points need no lookup.
  return cp < 0xAA || !system::is_alphabetic_code_point(cp);
}

// The label decides, not the key: a key whose option reads "Yes, and don't ask again" is yes. A
// key that no option carries is unknown.
AnswerClass answer_class(const ScreenQuestion& question, const QuestionAnswer& answer) {
  switch (answer.kind) {
    case QuestionAnswer::Kind::by_cursor:
      return AnswerClass::unknown;
    case QuestionAnswer::Kind::text:
      return AnswerClass::other;
    case QuestionAnswer::Kind::by_key:
      break;
  }
  auto option = std::find_if(question.options.begin(), question.options.end(),
                             [&](const QuestionOption& o) { return o.key == answer.key; });
  if (option == question.options.end()) return AnswerClass::unknown;
  if (starts_with_word(option->label, "yes")) return AnswerClass::yes;
  if (starts_with_word(option->label, "no")) return AnswerClass::no;
  return AnswerClass::other;
}

}  // namespace bm::agent
