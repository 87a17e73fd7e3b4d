/*
 * Keeps a marked block of document links inside AGENTS.md and CLAUDE.md and tells whether such a
 * file mentions a document. An update parses the file into the text before the block, its
 * references and the text after it, edits the references, renders the block anew and writes the
 * joined text. Parsing and rendering must agree on the form of a link line. Text around the block
 * is carried over, apart from line breaks at the seams and parts that are blank.
 */
#include "mission/prd/prd_references.h"

#include <fmt/format.h>
#include <optional>

#include "hub/cached_reads.h"
#include "mission/prd/prd_store.h"
#include "project/instruction_files.h"
#include "project/project_menu_state.h"
#include "project/repo_texts.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// Characters that would make a found path part of a longer one. The dot is missing here because
// mentions_path refuses it just after the path. U+00AA is the first letter beyond ASCII, so lower
// code points need no lookup.
bool is_token_char(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' ||
           cp == '/' || cp == '_';
  return cp >= 0xAA && system::is_alphanumeric_code_point(cp);
}

// Brackets and line breaks would break the link line that parse_reference_block reads back, so
// they become spaces: "Login [v2]" turns into "Login  v2". A blank title falls back to the path.
std::string display_title(std::string_view title, std::string_view path) {
  std::string text(title);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '[' || c == ']') c = ' ';
  std::string trimmed(system::trim(text));
  return trimmed.empty() ? std::string(path) : trimmed;
}

std::optional<std::string> read_regular(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return hub::read_file_bytes(path);
}


}  // namespace

std::string_view instruction_file_name(InstructionFile file) {
  return file == InstructionFile::agents ? "AGENTS.md" : "CLAUDE.md";
}

// A missing, unreadable or invalid file all give empty text, so callers cannot tell them apart;
// update_rules_file_reference reads its target itself to report a failed read.
std::string read_rules_file(const fs::path& folder, InstructionFile file) {
  auto path = resolve_in_project(folder, {std::string(instruction_file_name(file))});
  if (!path) return {};
  auto text = read_regular(*path);
  if (!text || !system::is_valid_utf8(*text)) return {};
  return *text;
}

// Finds the path as a whole word. For "docs/prd/login.md", a mention in backticks counts, while
// "old/docs/prd/login.md" and "docs/prd/login.md.bak" do not. A refused hit continues the search,
// since a later one may fit.
bool mentions_path(std::string_view text, std::string_view path) {
  if (path.empty()) return false;
  for (std::size_t at = text.find(path); at != std::string_view::npos; at = text.find(path, at + 1)) {
    auto before = system::code_point_before(text, at);
    if (before && is_token_char(*before)) continue;
    std::size_t end = at + path.size();
    if (end < text.size()) {
      auto [after, length] = system::code_point_at(text, end);
      if (length > 0 && (is_token_char(after) || after == '.')) continue;
    }
    return true;
  }
  return false;
}

bool rules_file_references(const fs::path& folder, InstructionFile file, std::string_view path) {
  return mentions_path(read_rules_file(folder, file), path);
}

RulesFileParts parse_reference_block(std::string_view text) {
  RulesFileParts parts;
  std::size_t start = text.find(kPrdBlockStart);
  // The end marker is sought after the start marker, so a stray one earlier is ignored. If either
  // is missing, the whole text becomes `before` and there is no block.
  std::size_t end = start == std::string_view::npos ? start : text.find(kPrdBlockEnd, start + kPrdBlockStart.size());
  if (end == std::string_view::npos) {
    parts.before = std::string(text);
    return parts;
  }
  parts.before = std::string(text.substr(0, start));
  parts.after = std::string(text.substr(end + kPrdBlockEnd.size()));
  parts.has_block = true;
  std::string_view inner = text.substr(start + kPrdBlockStart.size(), end - start - kPrdBlockStart.size());
  for (const std::string& raw : system::lines_of(inner)) {
    std::string_view line = system::trim(raw);
    // Other lines inside the block are not kept, so anything written there by hand disappears at
    // the next rendering.
    if (!line.starts_with("- [")) continue;
    // In "- [Login](docs/prd/login.md) (`docs/prd/login.md`)" the "](" is at 8, so the title is
    // five characters from 3; the path ends at the first ")" and the copy in backticks is ignored.
    std::size_t link = line.find("](", 3);
    if (link == std::string_view::npos) continue;
    std::size_t close = line.find(')', link + 2);
    if (close == std::string_view::npos) continue;
    std::string title(system::trim(line.substr(3, link - 3)));
    std::string path(system::trim(line.substr(link + 2, close - link - 2)));
    if (path.size() < 8 || !path.starts_with(kPrdDir)) continue;
    bool listed = false;
    // Of two entries with the same path the first stays, with its title.
    for (const auto& reference : parts.references) listed = listed || reference.path == path;
    if (!listed) parts.references.push_back({std::move(path), std::move(title)});
  }
  return parts;
}

// Ends on the end marker without a line feed; compose_rules_text supplies the spacing around it.
std::string render_reference_block(std::string_view language, const std::vector<PrdReference>& references) {
  const project::RepoTexts& row = project::repo_texts(language);
  std::string block = fmt::format("{}\n## {}\n\n{}", kPrdBlockStart, row.reference_heading, row.reference_sentence);
  for (const auto& reference : references)
    block += fmt::format("\n- [{}]({}) (`{}`)", display_title(reference.title, reference.path), reference.path,
                         reference.path);
  block += "\n";
  block += kPrdBlockEnd;
  return block;
}

// Trims line breaks at the seams and joins with one blank line, so repeated updates do not widen
// the gaps: "A\n\n\n", block B and "\nC\n" give "A\n\nB\n\nC\n". A part of white space alone
// counts as absent. `after` keeps its own ending, so no line feed is added behind it.
std::string compose_rules_text(std::string_view before, const std::optional<std::string>& block, std::string_view after) {
  while (!before.empty() && (before.back() == '\n' || before.back() == '\r')) before.remove_suffix(1);
  while (!after.empty() && (after.front() == '\n' || after.front() == '\r')) after.remove_prefix(1);
  bool has_before = !system::trim(before).empty();
  bool has_after = !system::trim(after).empty();
  if (has_before && block && has_after) return fmt::format("{}\n\n{}\n\n{}", before, *block, after);
  if (has_before && block) return fmt::format("{}\n\n{}\n", before, *block);
  if (has_before && has_after) return fmt::format("{}\n\n{}", before, after);
  if (has_before) return fmt::format("{}\n", before);
  if (block && has_after) return fmt::format("{}\n\n{}", *block, after);
  if (block) return fmt::format("{}\n", *block);
  if (has_after) return std::string(after);
  return {};
}

std::expected<void, std::string> update_rules_file_reference(const fs::path& folder, InstructionFile file,
                                                             std::string_view path, std::string_view title, bool add,
                                                             std::string_view language) {
  auto target = resolve_in_project(folder, {std::string(instruction_file_name(file))});
  if (!target) {
    // An unresolvable path is an error when adding, but for a removal it counts as nothing to
    // remove.
    if (add) return std::unexpected(target.error());
    return {};
  }
  RulesFileParts parts;
  std::error_code ec;
  if (fs::is_regular_file(*target, ec)) {
    auto text = hub::read_file_bytes(*target);
    if (!text) return std::unexpected(fmt::format("{} could not be read", instruction_file_name(file)));
    parts = parse_reference_block(*text);
  } else {
    // Removing does not create a file. A new CLAUDE.md opens with the bridge text if AGENTS.md is
    // usable, and a new AGENTS.md with the pointer if CLAUDE.md exists; otherwise the file starts
    // with the block.
    if (!add) return {};
    std::string start;
    if (file == InstructionFile::claude) {
      if (project::is_usable_rules_text(read_rules_file(folder, InstructionFile::agents)))
        start = project::claude_md_bridge_text(language);
    } else {
      auto claude = resolve_in_project(folder, {"CLAUDE.md"});
      std::error_code claude_ec;
      if (claude && fs::is_regular_file(*claude, claude_ec))
        start = std::string(project::repo_texts(language).agents_md_pointer);
    }
    parts = parse_reference_block(start);
  }
  if (add) {
    // A mention outside the block already serves as the reference, so nothing is written, not even
    // a new title for an entry in the block.
    if (mentions_path(parts.before + parts.after, path)) return {};
    bool found = false;
    for (auto& reference : parts.references)
      if (reference.path == path) {
        reference.title = std::string(title);
        found = true;
      }
    if (!found) parts.references.push_back({std::string(path), std::string(title)});
  } else {
    if (!parts.has_block) return {};
    auto before_count = parts.references.size();
    std::erase_if(parts.references, [&](const PrdReference& r) { return r.path == path; });
    // Nothing matched, so the file is left untouched instead of being rewritten with new spacing.
    if (parts.references.size() == before_count) return {};
  }
  std::optional<std::string> block;
  // Removing the last reference leaves `block` empty, and the composed text then loses the markers
  // and heading as well.
  if (!parts.references.empty()) block = render_reference_block(language, parts.references);
  return write_prd_file(*target, compose_rules_text(parts.before, block, parts.after));
}

}  // namespace bm::mission
