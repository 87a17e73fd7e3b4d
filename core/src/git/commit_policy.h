#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git {

// Every commit in a mission worktree reads "[KEY] kind: description". These pure
// text functions hold that form; the commit-msg hook applies the same rules.

// The address in the program's co-author line; the hook writes the same one.
inline constexpr std::string_view kCoAuthorEmail = "agent@brindlemor.app";
std::string coauthor_trailer_line();
// The known commit types joined by spaces, and the kind table as "kind|word|...;..."
// rows, for the commit-msg hook that applies the same rules in awk.
std::string known_commit_types_text();
std::string kind_table_text();

struct ConventionalSubject {
  std::string type_part;  // lower-cased type and its tail, e.g. "fix(ui)!"
  std::string description;
  bool operator==(const ConventionalSubject&) const = default;
};

std::string commit_kind(std::string_view subject);
std::optional<ConventionalSubject> parse_conventional_subject(std::string_view subject);
std::string commit_subject(std::string_view message);
std::string subject_after_tag(std::string_view message);
std::optional<std::string> first_latin_description(const std::vector<std::optional<std::string>>& messages);
// What a mission's remaining-work message is made of.
struct RemainingWork {
  std::optional<std::string> commit;  // the mission's commit message, when it has one
  std::string title;
  std::optional<std::string> summary;
  std::vector<std::string> criteria;  // the completion criteria's texts
};
std::string remaining_work_message(const RemainingWork& mission, const std::optional<std::string>& ticket_key,
                                   const std::vector<std::optional<std::string>>& earlier_messages);
std::string normalize_commit_message(std::string_view message, const std::optional<std::string>& ticket_key);
std::string add_coauthor_trailer(std::string_view message, bool coauthor);
bool has_own_coauthor(std::string_view message);
bool is_scissors_line(std::string_view line);
bool is_latin_text(std::string_view text);
std::vector<std::string> latin_texts(const std::vector<std::string>& texts);

}  // namespace bm::git
