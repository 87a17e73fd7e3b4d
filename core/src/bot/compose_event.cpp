/*
 * Turns raw event lines into short plain sentences, in English or Korean. humanize_event_line
 * trims the line, tests its prefix and passes the remainder to the builder for that kind of event.
 * The builders cut the line into views and clean free text with tidy_fragment before placing it in
 * a sentence. Builders that return an optional give none when the line lacks the expected shape,
 * and the line then moves on to the later tests. A line that no test accepts comes back merely
 * tidied. The views point into the caller's text, so it must outlive the call.
 */
#include "bot/compose_event.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "bot/message_chars.h"
#include "bot/message_polish.h"
#include "system/korean_particles.h"
#include "system/text.h"

namespace bm::bot {
namespace {

using system::trim;

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

// The text after the first `mark`, or none.
std::optional<std::string_view> after_first(std::string_view text, std::string_view mark) {
  std::size_t at = text.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + mark.size());
}

// Unlike after_first, a missing mark is no failure here: the whole text comes back.
std::string_view before_first(std::string_view text, std::string_view mark) {
  std::size_t at = text.find(mark);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// Compares plain characters instead of calling std::isspace, which is undefined for the negative
// char values that UTF-8 bytes can have.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first word of a text split at white space, or empty.
std::string_view first_word(std::string_view text) {
  text = trim(text);
  std::size_t end = 0;
  while (end < text.size() && !is_ascii_space(text[end])) ++end;
  return text.substr(0, end);
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    std::size_t start = at;
    while (at < text.size() && !is_ascii_space(text[at])) ++at;
    // White space at the end of the text leaves an empty span, which must not count as a word.
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

// The lines of the text split at line feeds, a carriage return before each dropped.
std::vector<std::string_view> raw_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t lf = text.find('\n');
    // When no line feed is left, `lf` is npos and substr takes the whole remainder as the last
    // line. Even an empty text therefore gives one empty line, and blank lines are kept:
    // "a\r\n\nb" gives "a", "" and "b".
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool all_digits(std::string_view text) {
  // Without this an empty text would pass as a number, as the loop would find nothing to reject.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string lowered_ascii(std::string_view text) { return system::to_lower_ascii(text); }

// The bracketed tag of a "[kind:...]" line: its inside and the rest after it, when the
// line has the prefix and a "]" follows it.
struct Tagged {
  std::string_view inside, rest;
};
std::optional<Tagged> tagged(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  // The search starts behind the prefix and stops at the first "]": "[gh:#12] new issue" with
  // prefix "[gh:#" gives the inside "12" and the rest " new issue".
  std::size_t close = line.find(']', prefix.size());
  if (close == std::string_view::npos) return std::nullopt;
  return Tagged{line.substr(prefix.size(), close - prefix.size()), line.substr(close + 1)};
}

// For templates whose Korean particle depends on the word before it, written as a pair such as
// 이(가). Callers build both sentences first; just the Korean one goes through the particle fix.
std::string pick(bool korean, std::string english, std::string hangul) {
  return korean ? system::fix_korean_particles(hangul) : std::move(english);
}

// One title line under a "new mentions saved to crm" probe report.
std::string mention_title(std::string_view raw) {
  // The cuts run from the outside in: "[hn] Ask HN: Best CRM? - Hacker News (http...)" loses its
  // tag, then the link, then the site name, then the lead, and ends as "Best CRM?".
  std::string title = trimmed(raw);
  if (title.starts_with('[')) {
    std::size_t close = title.find(']');
    if (close != std::string::npos) title = trimmed(std::string_view(title).substr(close + 1));
  }
  // The link has to go before the site name is tested, because that test compares everything up to
  // the end of the title.
  if (std::size_t link = title.rfind("(http"); link != std::string::npos) title = trimmed(title.substr(0, link));
  for (std::string_view sep : {" \u2014 ", " \u2013 ", " - "}) {
    // Only the part behind the last separator is compared, and it is cut just when it is a known
    // site name, so other dashes in a title survive.
    std::size_t at = title.rfind(sep);
    if (at == std::string::npos) continue;
    std::string tail = system::to_lower(std::string_view(title).substr(at + sep.size()));
    if (tail == "youtube" || tail == "hacker news") title = trimmed(std::string_view(title).substr(0, at));
  }
  for (std::string_view lead : {"Ask HN:", "Tell HN:"})
    if (title.starts_with(lead)) title = trimmed(std::string_view(title).substr(lead.size()));
  return tidy_fragment(title);
}

std::string probe_sentence(std::string_view rest, bool korean) {
  std::string_view output;
  // The text before the first colon is dropped: "1: 3 new mentions saved to crm" leaves "3 new
  // mentions saved to crm". Without a colon the output stays empty and the general sentence
  // further down is used.
  if (auto after = after_first(rest, ":")) output = trim(*after);
  std::vector<std::string_view> lines = raw_lines(output);
  // The line count stands for "no line with text"; the loop replaces it with the index of the
  // first line that is not blank.
  std::size_t first = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!trim(lines[i]).empty()) {
      first = i;
      break;
    }
  std::string_view lead = first < lines.size() ? trim(lines[first]) : std::string_view{};
  std::vector<std::string_view> after;
  for (std::size_t i = first + 1; i < lines.size(); ++i)
    if (!trim(lines[i]).empty()) after.push_back(lines[i]);

  std::string lower = lowered_ascii(lead);
  auto count = system::parse_plus_unsigned<std::uint64_t>(first_word(lead));
  // All three signs are needed: both phrases and a leading word that parses as a number. Any other
  // report is treated as a general check result.
  if (lower.find("new mention") != std::string::npos && lower.find("crm") != std::string::npos && count) {
    std::uint64_t n = *count;
    std::vector<std::string> titles;
    std::set<std::string> seen;
    for (std::string_view raw : after) {
      std::string title = mention_title(raw);
      // Empty titles are skipped before they reach the set. Duplicates are found on the full
      // title, ignoring case, so the cut to 56 below cannot make two different long titles look
      // alike.
      if (title.empty() || !seen.insert(system::to_lower(title)).second) continue;
      titles.push_back(truncate_chars(title, 56));
    }
    if (titles.empty())
      return korean ? fmt::format("새 언급 {}건을 찾아 고객 목록에 저장했습니다.", n)
                    : fmt::format("Saved {} new mentions as leads.", n);
    if (titles.size() == 1) {
      // The count comes from the report and not from the titles, because unusable or repeated
      // titles were dropped above and the two can differ.
      if (n > 1)
        return korean ? fmt::format("새 언급 {}건을 고객 목록에 저장했습니다. 대표 글은 '{}'입니다.", n, titles[0])
                      : fmt::format("Saved {} new mentions as leads, including '{}'.", n, titles[0]);
      return korean ? fmt::format("새 언급 1건을 고객 목록에 저장했습니다: '{}'.", titles[0])
                    : fmt::format("Saved 1 new mention as a lead: '{}'.", titles[0]);
    }
    // The test also protects the unsigned subtraction, which would wrap round for a count below 2.
    // A report of 5 with at least two titles names two and says "3 more".
    if (n > 2)
      return korean ? fmt::format("새 언급 {}건을 고객 목록에 저장했습니다. 대표 글은 '{}', '{}' 외 {}건입니다.", n,
                                  titles[0], titles[1], n - 2)
                    : fmt::format("Saved {} new mentions as leads, including '{}' and '{}' ({} more).", n,
                                  titles[0], titles[1], n - 2);
    return korean ? fmt::format("새 언급 {}건을 고객 목록에 저장했습니다. '{}', '{}'입니다.", n, titles[0], titles[1])
                  : fmt::format("Saved {} new mentions as leads: '{}' and '{}'.", n, titles[0], titles[1]);
  }

  std::string found = tidy_fragment(strip_bare_urls(lead));
  if (found.empty())
    return korean ? "자동 점검에서 확인이 필요한 상태가 감지됐습니다."
                  : "A scheduled check found something that needs attention.";
  // Blank lines were left out of `after`, so the number tells how many further lines carry text.
  if (!after.empty())
    return korean ? fmt::format("자동 점검에서 확인이 필요합니다: {} 외 {}건.", found, after.size())
                  : fmt::format("Check needs attention: {} ({} more lines).", found, after.size());
  return korean ? fmt::format("자동 점검에서 확인이 필요합니다: {}", found)
                : fmt::format("Check needs attention: {}", found);
}

// Example: "[gh:#12] new pull (outside @ann): Fix login" gives the number 12, the head "new pull
// (outside @ann)" and the title "Fix login", and so "GitHub #12 pull request from @ann: Fix
// login".
std::string github_sentence(const Tagged& tag, bool korean) {
  std::string_view number = tag.inside;
  std::string_view rest = trim(tag.rest);
  std::size_t colon = rest.find(':');
  std::string_view head = rest.substr(0, colon);
  std::string title = colon == std::string_view::npos ? std::string() : tidy_fragment(rest.substr(colon + 1));
  std::string author;
  // Only the head is searched, so the same words inside a title are not taken for an author. The
  // name ends at white space or at the closing parenthesis.
  if (auto after = after_first(head, "outside @")) {
    std::size_t end = 0;
    while (end < after->size() && !is_ascii_space((*after)[end]) && (*after)[end] != ')') ++end;
    author = std::string(after->substr(0, end));
  }
  // The kinds are tested in order and the first match wins: a closed pull request is called a pull
  // request, and a comment on a closed issue a comment.
  std::string lower = lowered_ascii(head);
  std::string_view kind;
  if (lower.find("pull") != std::string::npos || lower.find("pr") != std::string::npos)
    kind = korean ? "변경 요청" : "pull request";
  else if (lower.find("comment") != std::string::npos)
    kind = korean ? "댓글" : "comment";
  else if (lower.find("closed") != std::string::npos)
    kind = korean ? "종료" : "closed item";
  else
    kind = korean ? "이슈" : "issue";
  // Just the two sentences with an author contain a particle pair, 을(를), so the other two skip the
  // particle fix.
  if (korean) {
    if (!author.empty() && !title.empty())
      return system::fix_korean_particles(
          fmt::format("외부 작성자(@{})가 GitHub #{} {}을(를) 올렸습니다: {}", author, number, kind, title));
    if (!author.empty())
      return system::fix_korean_particles(
          fmt::format("외부 작성자(@{})가 GitHub #{} {}을(를) 올렸습니다.", author, number, kind));
    if (!title.empty()) return fmt::format("GitHub #{} {} 소식이 있습니다: {}", number, kind, title);
    return fmt::format("GitHub #{} {} 소식이 있습니다.", number, kind);
  }
  if (!author.empty() && !title.empty()) return fmt::format("GitHub #{} {} from @{}: {}", number, kind, author, title);
  if (!author.empty()) return fmt::format("GitHub #{} {} from @{}.", number, kind, author);
  if (!title.empty()) return fmt::format("GitHub #{} {}: {}", number, kind, title);
  return fmt::format("GitHub #{} {} updated.", number, kind);
}

std::string workflow_failure_sentence(const Tagged& tag, bool korean) {
  std::string_view rest = trim(tag.rest);
  // The name, step and cause are each optional. "'nightly' failed at step 3: timeout" yields all
  // of them and becomes "Workflow 'nightly' failed at step 3. timeout".
  std::optional<std::string> name = first_quoted(rest);
  std::optional<std::string> step;
  std::string cause;
  if (auto after = after_first(rest, "failed at step ")) {
    std::size_t colon = after->find(':');
    std::string at = trimmed(after->substr(0, colon));
    if (!at.empty()) step = at;
    if (colon != std::string_view::npos) cause = tidy_fragment(after->substr(colon + 1));
  }
  std::string base;
  // A step is mentioned only along with a name; a cause is appended whichever base sentence was
  // chosen.
  if (name && step)
    base = korean ? fmt::format("'{}' 워크플로우가 {}단계에서 실패했습니다.", *name, *step)
                  : fmt::format("Workflow '{}' failed at step {}.", *name, *step);
  else if (name)
    base = korean ? fmt::format("'{}' 워크플로우 실행이 실패했습니다.", *name)
                  : fmt::format("Workflow '{}' failed.", *name);
  else
    base = korean ? "워크플로우 실행이 실패했습니다." : "A workflow run failed.";
  if (cause.empty()) return base;
  return korean ? fmt::format("{} 원인: {}", base, cause) : fmt::format("{} {}", base, cause);
}

std::string mail_sentence(const Tagged& tag, bool korean) {
  std::string_view rest = trim(tag.rest);
  // 10 is the length of "mail from ". A line without these words is still read as sender, colon
  // and subject.
  if (rest.starts_with("mail from ")) rest.remove_prefix(10);
  std::size_t colon = rest.find(':');
  std::string sender = trimmed(rest.substr(0, colon));
  // The subject ends at the first "|": "Ann: Invoice | Please pay" gives "New email from Ann:
  // Invoice".
  std::string subject =
      colon == std::string_view::npos ? std::string() : tidy_fragment(before_first(rest.substr(colon + 1), "|"));
  if (!subject.empty())
    return korean ? fmt::format("{}에게서 새 메일이 왔습니다: {}", sender, subject)
                  : fmt::format("New email from {}: {}", sender, subject);
  return korean ? fmt::format("{}에게서 새 메일이 왔습니다.", sender) : fmt::format("New email from {}.", sender);
}

std::string deal_sentence(const Tagged& tag, bool korean) {
  std::string_view rest = trim(tag.rest);
  std::string deal = first_quoted(rest).value_or("");
  // Tested before the arrow below, so that a reason containing "->" is not read as a move to
  // another stage.
  if (auto after = after_first(rest, "stalled:")) {
    std::string reason = tidy_fragment(*after);
    if (!reason.empty())
      return korean ? fmt::format("고객 건 '{}' 진행이 멈춰 있습니다: {}", deal, reason)
                    : fmt::format("Deal '{}' is stalled: {}", deal, reason);
    return korean ? fmt::format("고객 건 '{}' 진행이 멈춰 있습니다.", deal) : fmt::format("Deal '{}' is stalled.", deal);
  }
  if (rest.starts_with("new deal "))
    return pick(korean, fmt::format("New deal '{}' was added.", deal),
                fmt::format("새 고객 건 '{}'이(가) 등록됐습니다.", deal));
  if (auto after = after_first(rest, "->")) {
    std::string stage = trimmed(*after);
    // The stage is everything behind the first arrow: "'Acme' lead -> won" gives "Deal 'Acme'
    // moved to won."
    return pick(korean, fmt::format("Deal '{}' moved to {}.", deal, stage),
                fmt::format("고객 건 '{}' 상태가 '{}'(으)로 바뀌었습니다.", deal, stage));
  }
  return tidy_fragment(rest);
}

std::string calendar_sentence(const Tagged& tag, bool korean) {
  std::string_view rest = trim(tag.rest);
  std::string title = first_quoted(rest).value_or("");
  // Only the first word behind the phrase is kept, and the sentence supplies the unit: "'Standup'
  // starts in 10 min" becomes "'Standup' starts in 10 minutes." If the title or that word is
  // missing, the tidied line is returned instead.
  if (auto after = after_first(rest, "starts in ")) {
    std::string_view minutes = first_word(*after);
    if (!minutes.empty() && !title.empty())
      return korean ? fmt::format("'{}' 일정이 {}분 뒤에 시작합니다.", title, minutes)
                    : fmt::format("'{}' starts in {} minutes.", title, minutes);
  }
  return tidy_fragment(rest);
}

std::string web_sentence(const Tagged& tag, bool korean) {
  std::string page = trimmed(tag.inside);
  std::string_view rest = trim(tag.rest);
  if (rest.size() < 4) return tidy_fragment(rest);
  if (rest.starts_with("new:")) {
    // 4 is the length of "new:", as 8 below is that of "changed:". An entry that was nothing but a
    // link is empty after the clean-up, so the shorter sentence is used.
    std::string item = tidy_fragment(strip_bare_urls(rest.substr(4)));
    if (!item.empty())
      return korean ? fmt::format("'{}'에 새 글이 올라왔습니다: {}", page, item)
                    : fmt::format("New item on '{}': {}", page, item);
    return korean ? fmt::format("'{}'에 새 글이 올라왔습니다.", page) : fmt::format("New item on '{}'.", page);
  }
  if (rest.starts_with("changed:")) {
    std::string change = tidy_fragment(strip_bare_urls(rest.substr(8)));
    if (!change.empty())
      return korean ? fmt::format("'{}' 내용이 바뀌었습니다: {}", page, change)
                    : fmt::format("'{}' changed: {}", page, change);
    return korean ? fmt::format("'{}' 페이지 내용이 바뀌었습니다.", page) : fmt::format("'{}' page changed.", page);
  }
  return tidy_fragment(rest);
}

std::optional<std::string> issue_status_sentence(std::string_view rest, bool korean) {
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view after = rest.substr(colon + 1);
  auto moved = after_first(after, "->");
  // Without an arrow after that colon this is no status change, and the caller goes on to its
  // later tests.
  if (!moved) return std::nullopt;
  std::string subject = tidy_fragment(rest.substr(0, colon));
  std::string status = trimmed(*moved);
  return pick(korean, fmt::format("{} moved to {}.", subject, status),
              fmt::format("{} 상태가 '{}'(으)로 바뀌었습니다.", subject, korean_issue_status(status)));
}

std::optional<std::string> mission_state_sentence(std::string_view rest, bool korean) {
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The words before the colon are number, title and state: "12 fix login blocked: tests fail"
  // gives the title "fix login", the state "blocked" and "Work 'fix login' is blocked: tests
  // fail".
  std::vector<std::string_view> words = words_of(rest.substr(0, colon));
  // At least three words are needed to leave one for the title. Testing the count first also makes
  // front() valid on an empty list.
  if (words.size() < 3 || !all_digits(words.front())) return std::nullopt;
  std::string title;
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (!title.empty()) title += ' ';
    title += words[i];
  }
  std::string_view state = words.back();
  std::string detail = tidy_fragment(rest.substr(colon + 1));
  // The Korean sentence leaves the detail out and translates the state.
  if (korean) return fmt::format("'{}' 작업이 {} 상태입니다.", title, korean_work_state(state));
  if (!detail.empty()) return fmt::format("Work '{}' is {}: {}", title, state, detail);
  return fmt::format("Work '{}' is {}.", title, state);
}

std::string files_sentence(std::string_view rest, bool korean) {
  std::vector<std::string> names;
  // The optional is read without a test, so the caller must make sure that `rest` holds a colon.
  std::string_view list = *after_first(rest, ":");
  while (true) {
    std::size_t comma = list.find(',');
    std::string name = trimmed(list.substr(0, comma));
    // Empty entries, as after a trailing comma, are dropped so that the count of further files is
    // right.
    if (!name.empty()) names.push_back(std::move(name));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  std::string two;
  // At most two names are shown: "a.cpp, b.cpp, c.cpp" gives "Files changed: a.cpp, b.cpp and 1
  // more."
  for (std::size_t i = 0; i < names.size() && i < 2; ++i) two += (i ? ", " : "") + names[i];
  if (names.size() > 2)
    return korean ? fmt::format("파일이 바뀌었습니다: {} 외 {}개", two, names.size() - 2)
                  : fmt::format("Files changed: {} and {} more.", two, names.size() - 2);
  return korean ? fmt::format("파일이 바뀌었습니다: {}", two) : fmt::format("Files changed: {}.", two);
}

// Expects the line without its "#": "dev ann: hello" becomes "In #dev, ann wrote: hello". The
// channel ends at the first space, and the rest up to the colon is the author.
std::optional<std::string> channel_sentence(std::string_view rest, bool korean) {
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view head = rest.substr(0, colon);
  std::size_t space = head.find(' ');
  std::string channel = trimmed(head.substr(0, space));
  std::string author = space == std::string_view::npos ? std::string() : trimmed(head.substr(space + 1));
  std::string message = trimmed(rest.substr(colon + 1));
  // All three parts must be present; otherwise the line is left to the later tests.
  if (channel.empty() || author.empty() || message.empty()) return std::nullopt;
  return korean ? fmt::format("'{}' 채널의 {} 메시지: {}", channel, author, message)
                : fmt::format("In #{}, {} wrote: {}", channel, author, message);
}

// Takes no language flag because it adds no words of its own: the event's text comes back cleaned,
// in whatever language it was written.
std::optional<std::string> event_sentence(const Tagged& tag) {
  std::string_view text = trim(tag.rest);
  if (auto after = after_first(text, ":")) text = trim(*after);
  if (text.ends_with(']')) {
    std::size_t open = text.rfind(" [");
    if (open != std::string_view::npos) {
      // The length leaves out the closing bracket. It cannot go below zero, since the "[" found
      // here stands before the final "]".
      std::string_view inside = text.substr(open + 2, text.size() - 1 - (open + 2));
      // A colon and no space mark a machine tag: "Backup done [ref:main]" loses its tag, while
      // "Backup done [see notes]" stays whole.
      if (inside.find(':') != std::string_view::npos && inside.find(' ') == std::string_view::npos)
        text = text.substr(0, open);
    }
  }
  std::string out = tidy_fragment(text);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::string tidy_fragment(std::string_view text) {
  // White space is collapsed last, so that gaps left where links were removed close up as well.
  std::string out = system::collapse_white_space(strip_bare_urls(unescape_markdown(text)));
  // These characters are stripped at the two ends only: " - Fix: login:" becomes "Fix: login". A
  // text made of nothing else ends up empty, which is why callers test the result before using it.
  auto edge = [](char c) { return c == ' ' || c == '-' || c == ':' || c == '|'; };
  std::size_t start = 0, end = out.size();
  while (start < end && edge(out[start])) ++start;
  while (end > start && edge(out[end - 1])) --end;
  return out.substr(start, end - start);
}

std::optional<std::string> first_quoted(std::string_view text) {
  std::size_t open = text.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = text.find('\'', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string inside = trimmed(text.substr(open + 1, close - open - 1));
  // A blank name counts as no name, so callers choose their wording without one.
  if (inside.empty()) return std::nullopt;
  return inside;
}

std::string korean_work_state(std::string_view word) {
  std::string w = lowered_ascii(word);
  if (w == "waiting") return "대기 중";
  if (w == "blocked") return "진행 막힘";
  if (w == "stalled") return "마무리 지연";
  if (w == "conflict") return "충돌 해결 필요";
  if (w == "stuck") return "멈춤";
  // Any other state gets a general phrase meaning that it needs checking, so no English word slips
  // into the Korean sentence.
  return "확인 필요";
}

std::string korean_issue_status(std::string_view word) {
  std::string w = lowered_ascii(word);
  if (w == "review") return "검토";
  if (w == "doing") return "진행 중";
  if (w == "todo") return "할 일";
  if (w == "done") return "완료";
  // An unknown status becomes the general word for a change.
  return "변경";
}

std::string humanize_event_line(std::string_view raw, bool korean) {
  std::string_view line = trim(raw);
  if (line.empty()) return {};

  // 13 is the length of "probe exited ", and what is passed on starts with the text behind it. The
  // fixed offsets further down likewise match the prefix tested beside them.
  if (line.size() >= 13 && line.starts_with("probe exited ")) return probe_sentence(line.substr(13), korean);
  // A tag without its closing bracket gives none, so the line falls through to the tests below.
  if (auto tag = tagged(line, "[gh:#")) return github_sentence(*tag, korean);
  if (auto tag = tagged(line, "[ref:")) {
    std::string branch = trimmed(tag->inside);
    return korean ? fmt::format("'{}' 브랜치가 최신 내용으로 업데이트됐습니다.", branch)
                  : fmt::format("Branch '{}' was updated.", branch);
  }
  if (auto tag = tagged(line, "[wf:")) return workflow_failure_sentence(*tag, korean);
  if (auto tag = tagged(line, "[mail:")) return mail_sentence(*tag, korean);
  if (auto tag = tagged(line, "[crm:")) return deal_sentence(*tag, korean);
  if (auto tag = tagged(line, "[cal:")) return calendar_sentence(*tag, korean);
  if (auto tag = tagged(line, "[web:")) return web_sentence(*tag, korean);

  if (line.size() > 14 && line.starts_with("mission merged:")) {
    std::string_view rest = trim(line.substr(15));
    // Drops a trailing remark in parentheses: "Fix login (3 files)" becomes "Fix login". The
    // search runs from the end, so earlier parentheses stay.
    if (std::size_t paren = rest.rfind(" ("); paren != std::string_view::npos) rest = trim(rest.substr(0, paren));
    std::string work = tidy_fragment(rest);
    return korean ? fmt::format("{} 작업이 완료됐습니다.", work) : fmt::format("Completed {}.", work);
  }
  if (line.size() >= 10 && line.starts_with("new issue ")) {
    std::string_view rest = trim(line.substr(10));
    std::size_t space = rest.find(' ');
    std::string_view key = rest.substr(0, space);
    std::string_view remainder = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    // Skips a bracketed label after the key: "APP-7 [bug] Fix login" gives "New issue APP-7: Fix
    // login". Without a bracket the text stays as it is.
    if (auto after = after_first(remainder, "]")) remainder = *after;
    std::string title = tidy_fragment(remainder);
    return pick(korean, fmt::format("New issue {}: {}", key, title),
                fmt::format("새 이슈 {} '{}'이(가) 등록됐습니다.", key, title));
  }
  if (line.size() >= 6 && line.starts_with("issue "))
    if (auto sentence = issue_status_sentence(line.substr(6), korean)) return *sentence;
  if (line.size() > 7 && line.starts_with("mission "))
    if (auto sentence = mission_state_sentence(line.substr(8), korean)) return *sentence;
  if (line.size() >= 9 && line.starts_with("document ")) {
    std::string_view rest = line.substr(9);
    // Once a quoted name is found, the line is settled here: an ending other than "added" or
    // "changed" gives the tidied line and no further test runs.
    if (auto name = first_quoted(rest)) {
      if (rest.size() >= 5 && line.ends_with("added"))
        return korean ? fmt::format("'{}' 문서가 새로 추가됐습니다.", *name)
                      : fmt::format("Document '{}' was added.", *name);
      if (rest.size() >= 7 && line.ends_with("changed"))
        return korean ? fmt::format("'{}' 문서가 수정됐습니다.", *name) : fmt::format("Document '{}' was updated.", *name);
      return tidy_fragment(line);
    }
  }
  if (line.starts_with("workflow ") && line.size() >= 14 && line.ends_with("added"))
    if (auto name = first_quoted(line.substr(9)))
      return korean ? fmt::format("'{}' 워크플로우가 추가됐습니다.", *name)
                    : fmt::format("Workflow '{}' was added.", *name);
  if (line.starts_with("alert from ")) {
    std::string_view rest = line.substr(11);
    std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      // A bracketed part after the source is left out: "billing [high]: Card failed" becomes
      // "Alert from billing: Card failed".
      std::string source = trimmed(before_first(rest.substr(0, colon), "["));
      std::string text = tidy_fragment(rest.substr(colon + 1));
      return korean ? fmt::format("'{}'에서 알림을 보냈습니다: {}", source, text)
                    : fmt::format("Alert from {}: {}", source, text);
    }
  }
  // The colon is looked for here because files_sentence relies on it. The prefix is 13 characters
  // long, so substr(13) stays in range even when nothing follows.
  if (line.size() > 12 && line.starts_with("files changed") && line.substr(13).find(':') != std::string_view::npos)
    return files_sentence(line.substr(13), korean);
  if (line.starts_with("#"))
    if (auto sentence = channel_sentence(line.substr(1), korean)) return *sentence;
  if (line.size() >= 7)
    if (auto tag = tagged(line, "[event:"))
      if (auto sentence = event_sentence(*tag)) return *sentence;
  if (line.size() >= 6 && line.starts_with("event ")) {
    if (auto after = after_first(line.substr(6), ":")) {
      std::string text = tidy_fragment(*after);
      if (!text.empty()) return text;
    }
  }
  // Also the end for lines whose prefix matched but whose builder gave none; they keep their
  // wording, minus links and stray edge marks.
  return tidy_fragment(line);
}

}  // namespace bm::bot
