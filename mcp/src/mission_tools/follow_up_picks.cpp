/*
 * Decides whether a finishing mission may leave, rewrite or drop suggested follow-up tickets, and
 * words what the agent is told about them. Both checks return a refusal text, or nothing when the
 * choice is acceptable, and take the open suggestions from the project's store. One vets the
 * ticket numbers that were named; the other applies the cap to a new follow-up and points at the
 * closest existing title by comparing bigram sets. The closing note works on a list its caller
 * passes in, so it reads nothing itself.
 */
#include "mission_tools/follow_up_picks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "store/store_selections.h"
#include "store/store_text.h"
#include "system/log.h"

namespace bm::mcp {
namespace {

// Bounds only the note. The refusals pass the full list size as the limit, so the agent can pick
// from every number.
constexpr std::size_t kNoteTickets = 20;

std::string ticket_list(const std::vector<TicketLine>& tickets, std::size_t limit) {
  std::vector<std::string> items;
  for (const auto& [n, title] : tickets) {
    if (items.size() == limit) break;
    items.push_back(fmt::format("#{} {}", n, title));
  }
  return fmt::format("{}", fmt::join(items, "; "));
}

bool has(const std::vector<std::int64_t>& list, std::int64_t n) { return std::find(list.begin(), list.end(), n) != list.end(); }

// Twice the shared entries over the summed sizes, from 0 (nothing shared) to 1 (equal sets): sets
// of 4 and 6 that share 3 give 2 * 3 / 10 = 0.6. The early return also keeps two empty sets from
// dividing by zero.
double similarity(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.empty() || b.empty()) return 0;
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  std::size_t both = 0;
  for (const auto& w : small) both += large.contains(w) ? 1 : 0;
  return 2.0 * static_cast<double>(both) / static_cast<double>(a.size() + b.size());
}

}  // namespace

std::vector<TicketLine> open_suggested_tickets(const HubContext& project) {
  std::vector<TicketLine> out;
  for (const auto& issue : list_suggested_issues(project)) {
    const std::string* title = json_string_field(issue, "title");
    out.emplace_back(json_int_field(issue, "id"), title ? *title : std::string());
  }
  return out;
}

std::optional<std::string> check_follow_up_picks(const HubContext& project, std::optional<std::int64_t> update,
                                                 const std::vector<std::int64_t>& withdraw) {
  // With no number named there is nothing to vet, so the store is not read.
  if (!update && withdraw.empty()) return std::nullopt;
  auto tickets = open_suggested_tickets(project);
  auto known = [&](std::int64_t n) {
    return std::any_of(tickets.begin(), tickets.end(), [&](const TicketLine& t) { return t.first == n; });
  };
  // The update number goes first, and the loop below stops at the first unknown number, so a
  // single refusal names a single ticket.
  std::vector<std::int64_t> named;
  if (update) named.push_back(*update);
  named.insert(named.end(), withdraw.begin(), withdraw.end());
  for (auto n : named) {
    if (known(n)) continue;
    std::string list = tickets.empty() ? std::string("Suggested tickets in to do: none.")
                                       : fmt::format("Suggested tickets in to do: {}.", ticket_list(tickets, tickets.size()));
    return fmt::format("#{} is not a suggested ticket in to do. {}", n, list);
  }
  if (update && has(withdraw, *update)) return fmt::format("#{} cannot be both updated and withdrawn.", *update);
  return std::nullopt;
}

std::optional<std::string> check_next_follow_up(const HubContext& project, const Json& mission, std::string_view next,
                                                std::optional<std::int64_t> update,
                                                const std::vector<std::int64_t>& withdraw) {
  if (next.empty() || update) return std::nullopt;
  // A withdrawn ticket gives up its place at once: with 10 open and one of them withdrawn, 9
  // remain and the new follow-up is let through.
  std::vector<TicketLine> open;
  for (auto& t : open_suggested_tickets(project))
    if (!has(withdraw, t.first)) open.push_back(std::move(t));
  if (open.size() < kMaxSuggestedTickets) return std::nullopt;
  auto words = text_bigrams(next);
  const TicketLine* best = &open.front();
  // Starts below the lowest possible score, and the comparison is strict, so on a tie the earliest
  // ticket stays the suggestion, even when no title shares anything with the new text.
  double best_score = -1;
  for (const auto& t : open) {
    double score = similarity(words, text_bigrams(t.second));
    if (score > best_score) {
      best_score = score;
      best = &t;
    }
  }
  system::log_line("mission", fmt::format("{} follow-up refused: {} suggestions open, most similar #{}",
                                          json_int_field(mission, "id"), open.size(), best->first));
  return fmt::format(
      "{} suggested tickets already wait in to do (at most {}), so next makes no new one. Call mission_finish again "
      "with update {} to rewrite the most similar, #{} {}, or with another number from the list, or without next to "
      "leave none. Suggested tickets in to do: {}.",
      open.size(), kMaxSuggestedTickets, best->first, best->first, best->second, ticket_list(open, open.size()));
}

std::string suggested_tickets_note(const std::vector<TicketLine>& tickets, std::optional<std::int64_t> update,
                                   const std::vector<std::int64_t>& withdraw) {
  std::vector<TicketLine> left;
  for (const auto& t : tickets)
    if ((!update || t.first != *update) && !has(withdraw, t.first)) left.push_back(t);
  if (left.empty()) return {};
  return fmt::format(
      "\nSuggested tickets in to do: {}. If next says much the same as one, or this mission already did one, call "
      "mission_finish again with update or withdraw before your turn ends.",
      ticket_list(left, kNoteTickets));
}

}  // namespace bm::mcp
