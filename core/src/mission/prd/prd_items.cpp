/*
 * Turns the text of a requirement document into items with a label and an optional check command,
 * and the open ones into mission criteria. parse_requirement_items walks the lines once, tracking
 * code fences, the sync block and the current section, and hands checkbox and list lines to
 * make_requirement_item, which splits off the command. Checkbox items and plain list items are
 * gathered apart, and the plain ones count just when there is no checkbox item. prd_item_criteria
 * then drops ticked items and numbers the rest. No state outlives a call.
 */
#include "mission/prd/prd_items.h"

#include <optional>

#include "project/repo_texts.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mission {

namespace {

// Left without its closing "-->" because more text may follow inside the comment; the sync markers
// below must instead match a whole trimmed line.
constexpr std::string_view kVerified = "<!-- brindlemor:verified";
constexpr std::string_view kSyncStart = "<!-- brindlemor:sync:start -->";
constexpr std::string_view kSyncEnd = "<!-- brindlemor:sync:end -->";

// Steps by code point, so a space of several bytes is skipped whole. A length of 0 ends the loop,
// which could not advance otherwise.
std::string_view skip_leading_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto [cp, length] = system::code_point_at(text, at);
    if (length == 0 || !system::is_unicode_space(cp)) break;
    at += length;
  }
  return text.substr(at);
}

// Relies on system::trim returning a view into the same text: the pointer distance is the leading
// space. For "  ab " that is 2, plus the trimmed size 2, so "  ab" remains.
std::string_view trim_end(std::string_view text) {
  std::string_view trimmed = system::trim(text);
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The heading's level and text, or nothing.
std::optional<std::pair<int, std::string>> heading_of(std::string_view line) {
  std::string_view rest = skip_leading_space(line);
  int level = 0;
  while (level < static_cast<int>(rest.size()) && rest[static_cast<std::size_t>(level)] == '#') ++level;
  // One to six marks followed by a space: "## Goals" is level 2, while "#tag", a bare "##" and
  // seven marks are no heading.
  if (level < 1 || level > 6 || static_cast<std::size_t>(level) >= rest.size() || rest[static_cast<std::size_t>(level)] != ' ')
    return std::nullopt;
  return std::pair{level, std::string(system::trim(rest.substr(static_cast<std::size_t>(level) + 1)))};
}

// Expects trimmed input. "12) Export" has two digits, so the text starts at offset 4 and is
// "Export"; a bare "-" or "3." is no item.
std::optional<std::string_view> list_item_text(std::string_view trimmed) {
  if (trimmed.size() >= 2 && (trimmed[0] == '-' || trimmed[0] == '*' || trimmed[0] == '+') && trimmed[1] == ' ')
    return trimmed.substr(2);
  std::size_t digits = 0;
  while (digits < trimmed.size() && trimmed[digits] >= '0' && trimmed[digits] <= '9') ++digits;
  if (digits > 0 && digits + 1 < trimmed.size() && (trimmed[digits] == '.' || trimmed[digits] == ')') &&
      trimmed[digits + 1] == ' ')
    return trimmed.substr(digits + 2);
  return std::nullopt;
}

// Matches parts of the heading, so "requirement" also covers "Requirements"; the localized names
// are tried last.
bool opens_section(std::string_view heading) {
  std::string lower = system::to_lower(heading);
  for (std::string_view word : {"requirement", "acceptance", "criteria", "checklist", "요구", "기준", "체크리스트"})
    if (lower.find(word) != std::string::npos) return true;
  return is_localized_requirement_heading(heading);
}

// The command between backticks after the marker, trimmed; with where it starts and ends.
struct FoundCheck {
  // Byte offsets of the marker's first byte and of the closing backtick; the caller cuts out
  // everything between them, both included.
  std::size_t marker;
  std::size_t close;
  std::string command;
};

// The marker is found in `searched` but the offset is used in `text`, so both must have the same
// byte layout. The caller therefore lowers ASCII letters alone, as full Unicode lowering can
// change byte lengths. Just the first marker is tried, and it needs a non-blank command in
// backticks right after it, with nothing but space between.
std::optional<FoundCheck> find_check(std::string_view text, std::string_view searched, std::string_view marker) {
  std::size_t at = searched.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t after = at + marker.size();
  while (after < text.size()) {
    auto [cp, length] = system::code_point_at(text, after);
    if (length == 0 || !system::is_unicode_space(cp)) break;
    after += length;
  }
  if (after >= text.size() || text[after] != '`') return std::nullopt;
  std::size_t close = text.find('`', after + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string command(system::trim(text.substr(after + 1, close - after - 1)));
  if (command.empty()) return std::nullopt;
  return FoundCheck{at, close, std::move(command)};
}

// Lowering a capital sigma always gives the medial form, so a heading written in capitals
// would miss one that ends on the final form; both sides use the medial form.
std::string lower_for_search(std::string_view text) {
  const std::string lower = system::to_lower(text);
  constexpr std::string_view kFinalSigma = "\u03c2", kSigma = "\u03c3";
  std::string out;
  out.reserve(lower.size());
  for (std::size_t at = 0; at < lower.size();) {
    if (std::string_view(lower).substr(at).starts_with(kFinalSigma)) {
      out += kSigma;
      at += kFinalSigma.size();
    } else {
      // Copying single bytes is enough: a UTF-8 lead byte cannot occur inside another character,
      // so the sigma comparison cannot match midway.
      out += lower[at++];
    }
  }
  return out;
}

// Both dashes take three bytes in UTF-8, which the caller relies on when it removes a match; a
// mark of another length would need its own count.
bool is_trailing_mark(std::string_view tail) {
  for (std::string_view mark : {"–", "—"})
    if (tail.ends_with(mark)) return true;
  return false;
}

}  // namespace

bool is_localized_requirement_heading(std::string_view heading) {
  std::string lower = lower_for_search(heading);
  // Both sides go through lower_for_search and a part of the heading suffices. The names must not
  // be empty, since an empty one is found in any heading.
  for (const project::RepoTexts& row : project::all_repo_texts())
    for (std::string_view name : {row.requirements_heading, row.acceptance_heading})
      if (lower.find(lower_for_search(name)) != std::string::npos) return true;
  return false;
}

// Space before the box is optional in amount, and none is needed after it: "-  [x]Login" is ticked
// with the text "Login". An empty text is still returned; make_requirement_item drops it.
std::optional<CheckboxLine> parse_checkbox_line(std::string_view line) {
  std::string_view rest = skip_leading_space(line);
  if (rest.size() < 2 || !(rest[0] == '-' || rest[0] == '*' || rest[0] == '+') || rest[1] != ' ') return std::nullopt;
  rest = skip_leading_space(rest.substr(2));
  if (rest.size() < 3) return std::nullopt;
  CheckboxLine box;
  if (rest.starts_with("[ ]"))
    box.ticked = false;
  else if (rest.starts_with("[x]") || rest.starts_with("[X]"))
    box.ticked = true;
  else
    return std::nullopt;
  box.text = std::string(system::trim(rest.substr(3)));
  return box;
}

std::optional<RequirementItem> make_requirement_item(std::size_t line, std::string_view raw, bool ticked) {
  std::string text(raw);
  // Removes each such comment up to its "-->", or to the end of the text when it is not closed.
  // Each round erases at least the marker, so the loop ends.
  for (std::size_t at = text.find(kVerified); at != std::string::npos; at = text.find(kVerified)) {
    std::size_t end = text.find("-->", at + kVerified.size());
    text.erase(at, end == std::string::npos ? std::string::npos : end + 3 - at);
  }
  text = std::string(system::trim(text));
  const std::string lowered = system::to_lower_ascii(text);
  std::optional<FoundCheck> found = find_check(text, lowered, "check:");
  // The next marker is tried whenever the one before gave no usable command, even if it occurs in
  // the text.
  if (!found) found = find_check(text, text, "검사:");
  if (!found) found = find_check(text, text, "확인:");
  RequirementItem item;
  item.line = line;
  item.ticked = ticked;
  if (found) {
    // "Login works (check: `npm test`)" is cut from offset 13 through the closing backtick, which
    // leaves "Login works ()"; the empty brackets and the space then go too.
    std::string label = text.substr(0, found->marker) + text.substr(found->close + 1);
    // Searches from the start after each removal, so nested brackets such as "(())" vanish
    // completely.
    for (std::size_t at = label.find("()"); at != std::string::npos; at = label.find("()")) label.erase(at, 2);
    std::string_view view = system::trim(label);
    // Space and marks can alternate at the end, so each round trims space and then takes one mark.
    // "Login works — " loses the space, the dash and the space before it.
    for (;;) {
      view = trim_end(view);
      if (!view.empty() && std::string_view("(,-:;|").find(view.back()) != std::string_view::npos) {
        view.remove_suffix(1);
      } else if (is_trailing_mark(view)) {
        view.remove_suffix(3);
      } else {
        break;
      }
    }
    item.label = std::string(view);
    item.check = found->command;
  } else {
    item.label = text;
  }
  // A line that holds nothing but a check has no label and is dropped together with its command.
  if (item.label.empty()) return std::nullopt;
  // Counted in characters, not bytes: 300 stay as they are, while 301 become the first 299 plus
  // the ellipsis, again 300.
  if (system::utf8_char_count(item.label) > 300) item.label = std::string(system::utf8_first_chars(item.label, 299)) + "…";
  return item;
}

std::vector<RequirementItem> parse_requirement_items(std::string_view text) {
  bool in_fence = false;
  bool in_progress = false;
  bool in_section = false;
  int section_level = 0;
  std::vector<RequirementItem> checklist;
  std::vector<RequirementItem> listed;
  const std::vector<std::string> lines = system::lines_of(text);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    std::string_view trimmed = system::trim(line);
    // Any line that starts with three backticks flips the state, with or without a language name
    // after them, so examples in code blocks yield no items.
    if (trimmed.starts_with("```")) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    // Must come before the next test, which would swallow the end marker while the block is open.
    // A block that is not closed hides the rest of the document.
    if (trimmed == kSyncEnd) {
      in_progress = false;
      continue;
    }
    if (trimmed == kSyncStart || in_progress) {
      in_progress = true;
      continue;
    }
    if (auto heading = heading_of(line)) {
      // Deeper headings stay inside an open section: after "## Requirements", "### Login" keeps it
      // open, while the next "## Notes" is judged afresh and closes it.
      if (!(in_section && heading->first > section_level)) {
        in_section = opens_section(heading->second);
        section_level = heading->first;
      }
      continue;
    }
    if (auto box = parse_checkbox_line(line)) {
      // Checkboxes count under any heading; the line index starts at 0.
      if (auto item = make_requirement_item(index, box->text, box->ticked)) checklist.push_back(std::move(*item));
      continue;
    }
    if (in_section) {
      if (auto item_text = list_item_text(trimmed))
        if (auto item = make_requirement_item(index, *item_text, false)) listed.push_back(std::move(*item));
    }
  }
  // One checkbox item, even a ticked one, is enough to discard the plain list items.
  std::vector<RequirementItem> items = checklist.empty() ? std::move(listed) : std::move(checklist);
  if (items.size() > kMaxRequirementItems) items.resize(kMaxRequirementItems);
  return items;
}

std::string normalize_item_text(std::string_view text) {
  std::string joined;
  for (std::string_view word : system::white_space_words(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return system::to_lower(joined);
}

std::vector<hub::Criterion> prd_item_criteria(std::string_view text) {
  std::vector<hub::Criterion> criteria;
  for (const RequirementItem& item : parse_requirement_items(text)) {
    // Ticked items are dropped after the limit was applied: of 15 boxes with the first 10 ticked,
    // twelve are parsed and two become criteria.
    if (item.ticked) continue;
    hub::Criterion criterion;
    // Numbered by the criteria kept so far, so ticked items leave no gaps.
    criterion.id = static_cast<std::int64_t>(criteria.size()) + 1;
    criterion.text = item.label;
    criterion.check = item.check;
    // Holds the normalized label instead of the line number, so it still fits after lines move or
    // spacing and case change.
    criterion.extra.set("prdItem", normalize_item_text(item.label));
    criteria.push_back(std::move(criterion));
  }
  return criteria;
}

}  // namespace bm::mission
