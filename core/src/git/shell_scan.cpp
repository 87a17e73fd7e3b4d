/*
 * Turns shell text into words, operators and separators, groups them into simple commands and
 * passes these in order to analyze_simple_command, which appends their writes to the context. The
 * order matters, because a command may change the folder or variables that the next one sees.
 * Quoted dollars travel as a marker character, so that later expansion can tell them from live
 * ones. Nested command text comes back through scan_shell_text with a higher depth and the same
 * context.
 */
#include "git/shell_scan.h"

#include <algorithm>
#include <optional>

#include "git/shell_command.h"

namespace bm::git {
namespace {

enum class TokenKind { word, separator, group_open, group_close, op };

struct Token {
  TokenKind kind;
  std::string text;
};

bool only_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the text left to right; never fails, whatever the quoting.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : m_text(text) {}

  // Each handler moves m_i forward by at least one character, so the loop ends for any input. An
  // unclosed quote runs to the end of the text, where end_word stores what was read. Good for one
  // call, as the tokens are moved out.
  std::vector<Token> run() {
    while (m_i < m_text.size()) {
      char c = m_text[m_i];
      if (m_quote == '\'')
        single_quoted(c);
      else if (m_quote == '"')
        double_quoted(c);
      else
        unquoted(c);
    }
    end_word();
    return std::move(m_tokens);
  }

 private:
  void add(char c) {
    m_word += c;
    m_started = true;
  }

  // m_started, not the length of m_word, tells whether a word exists, so a pair of empty quotes
  // yields an empty word.
  void end_word() {
    if (!m_started) return;
    m_tokens.push_back({TokenKind::word, m_word});
    if (m_heredoc_pending) {
      // Body lines are compared as raw text, so a quoted "$" in the delimiter must be turned back
      // first.
      m_heredocs.emplace_back(restore_dollars(m_word), *m_heredoc_pending);
      m_heredoc_pending.reset();
    }
    m_word.clear();
    m_started = false;
  }

  void emit(TokenKind kind, std::string text = {}) { m_tokens.push_back({kind, std::move(text)}); }

  void single_quoted(char c) {
    ++m_i;
    if (c == '\'')
      m_quote = 0;
    else
      add(c == '$' ? kQuotedDollar : c);
  }

  void double_quoted(char c) {
    ++m_i;
    if (c == '"') {
      m_quote = 0;
      return;
    }
    // Inside double quotes a backslash escapes just these four characters; before others it stays
    // in the word.
    if (c == '\\' && m_i < m_text.size()) {
      char next = m_text[m_i];
      if (next == '"' || next == '$' || next == '\\' || next == '`') {
        add(next == '$' ? kQuotedDollar : next);
        ++m_i;
        return;
      }
    }
    add(c);
  }

  char peek(std::size_t ahead) const { return m_i + ahead < m_text.size() ? m_text[m_i + ahead] : '\0'; }

  void unquoted(char c) {
    switch (c) {
      case ' ':
      case '\t':
        ++m_i;
        end_word();
        return;
      case '\n':
        ++m_i;
        // The word must end before the bodies are skipped: in "cat <<EOF" the delimiter is stored
        // by end_word at this newline.
        end_word();
        emit(TokenKind::separator);
        skip_heredoc_bodies();
        return;
      case '"':
      case '\'':
        ++m_i;
        m_started = true;
        m_quote = c;
        return;
      case ';':
      case '`':
        // A backquote splits like ";", so the command inside it is scanned on its own.
        ++m_i;
        end_word();
        emit(TokenKind::separator);
        return;
      case '&':
        ++m_i;
        end_word();
        if (peek(0) == '>') {
          bool twice = peek(1) == '>';
          m_i += twice ? 2 : 1;
          emit(TokenKind::op, twice ? "&>>" : "&>");
          return;
        }
        if (peek(0) == '&') ++m_i;
        emit(TokenKind::separator);
        return;
      case '|':
        ++m_i;
        end_word();
        if (peek(0) == '|' || peek(0) == '&') ++m_i;
        emit(TokenKind::separator);
        return;
      case '(':
        ++m_i;
        // "$(" arrives here too, as "$" is an ordinary character, so a substitution outside double
        // quotes is scanned as a group.
        end_word();
        emit(TokenKind::group_open);
        return;
      case ')':
        ++m_i;
        end_word();
        emit(TokenKind::group_close);
        return;
      case '<':
      case '>':
        // A descriptor number before the operator is part of it, not a word.
        if (!m_word.empty() && only_digits(m_word)) {
          m_word.clear();
          m_started = false;
        } else {
          end_word();
        }
        ++m_i;
        operator_after(c);
        return;
      case '#':
        // Within a word "#" is literal, as in "a#b". Elsewhere it starts a comment, which stops
        // before the newline so that the separator is still produced.
        if (m_started) {
          add(c);
          ++m_i;
          return;
        }
        while (m_i < m_text.size() && m_text[m_i] != '\n') ++m_i;
        return;
      case '\\':
        backslash();
        return;
      default:
        add(c);
        ++m_i;
    }
  }

  void backslash() {
    char next = peek(1);
    static constexpr std::string_view kEscaped = " \t\"$&'();<>`|";
    if (m_i + 1 < m_text.size() && kEscaped.find(next) != std::string_view::npos) {
      add(next == '$' ? kQuotedDollar : next);
      m_i += 2;
      return;
    }
    if (next == '\n' && m_i + 1 < m_text.size()) {
      m_i += 2;
      return;
    }
    add('\\');
    ++m_i;
  }

  void operator_after(char c) {
    char next = peek(0);
    if (c == '>') {
      if (next == '&' || next == '>' || next == '|') {
        ++m_i;
        emit(TokenKind::op, std::string(">") + next);
      } else {
        emit(TokenKind::op, ">");
      }
      return;
    }
    if (next == '&') {
      ++m_i;
      emit(TokenKind::op, "<&");
    } else if (next == '<') {
      // m_i is already past the first "<", so this is the third character of the operator. The
      // pending flag says whether body lines are trimmed before they are compared with the
      // delimiter.
      char after = peek(1);
      if (after == '-') {
        m_i += 2;
        emit(TokenKind::op, "<<-");
        m_heredoc_pending = true;
      } else if (after == '<') {
        m_i += 2;
        emit(TokenKind::op, "<<<");
      } else {
        ++m_i;
        emit(TokenKind::op, "<<");
        m_heredoc_pending = false;
      }
    } else {
      emit(TokenKind::op, "<");
    }
  }

  // Here-document bodies are text, never commands.
  void skip_heredoc_bodies() {
    // Bodies follow in the order of their operators. One without its end line takes the rest of
    // the text, so no commands are read from it.
    for (const auto& [delimiter, trimmed] : m_heredocs) {
      while (m_i < m_text.size()) {
        std::size_t end = m_text.find('\n', m_i);
        std::string_view line = m_text.substr(m_i, end == std::string_view::npos ? std::string_view::npos : end - m_i);
        m_i = end == std::string_view::npos ? m_text.size() : end + 1;
        if (trimmed) {
          auto first = line.find_first_not_of(" \t\r\n\v\f");
          auto last = line.find_last_not_of(" \t\r\n\v\f");
          line = first == std::string_view::npos ? std::string_view{} : line.substr(first, last - first + 1);
        }
        if (line == delimiter) break;
      }
    }
    m_heredocs.clear();
  }

  std::string_view m_text;
  std::size_t m_i = 0;
  char m_quote = 0;
  std::string m_word;
  bool m_started = false;
  std::optional<bool> m_heredoc_pending;  // the trimmed flag of the operator just read
  std::vector<std::pair<std::string, bool>> m_heredocs;
  std::vector<Token> m_tokens;
};

}  // namespace

std::string restore_dollars(std::string_view word) {
  std::string out(word);
  std::replace(out.begin(), out.end(), kQuotedDollar, '$');
  return out;
}

void scan_shell_text(std::string_view text, ShellScanContext& context, int depth) {
  if (depth > 3) return;
  std::vector<std::string> words;
  std::vector<Redirection> redirections;
  std::optional<std::string> pending;
  auto finish = [&] {
    if (!words.empty() || !redirections.empty()) analyze_simple_command(words, redirections, context, depth);
    words.clear();
    redirections.clear();
  };
  for (auto& token : Lexer(text).run()) {
    if (pending) {
      // Taking the operator also clears it, so in "> ; rm x" the ";" still falls through to the
      // switch and ends the command.
      std::string op = *std::exchange(pending, std::nullopt);
      if (token.kind == TokenKind::word) {
        // Words after input and here-document operators are dropped instead of becoming arguments.
        // ">&" counts when a file name follows; "2>&1" and ">&-" just duplicate or close
        // descriptors.
        if (op == ">" || op == ">>" || op == ">|" || op == "&>" || op == "&>>")
          redirections.emplace_back(op, std::move(token.text));
        else if (op == ">&" && token.text != "-" && !only_digits(token.text))
          redirections.emplace_back(">", std::move(token.text));
        continue;
      }
    }
    switch (token.kind) {
      case TokenKind::word:
        words.push_back(std::move(token.text));
        break;
      case TokenKind::separator:
        finish();
        break;
      case TokenKind::group_open:
        finish();
        // Saves the folder for the matching ")": in "(cd a; rm x); rm y" the cd applies to x and
        // not to y. Variables are not saved, and an unmatched ")" leaves the folder alone.
        context.dir_stack.push_back(context.cwd);
        break;
      case TokenKind::group_close:
        finish();
        if (!context.dir_stack.empty()) {
          context.cwd = std::move(context.dir_stack.back());
          context.dir_stack.pop_back();
        }
        break;
      case TokenKind::op:
        pending = std::move(token.text);
        break;
    }
  }
  finish();
}

std::vector<ShellWrite> shell_write_targets(std::string_view text, const std::string& start_dir) {
  ShellScanContext context;
  context.cwd = start_dir;
  scan_shell_text(text, context, 0);
  return std::move(context.writes);
}

}  // namespace bm::git
