/*
 * Finds lead deals whose offer has waited too long and words them as one line. stale_offer_deals
 * loads the CRM data through the registered reader, filters by age and sorts; stale_offer_line
 * takes that list and shortens it to a few names. The reader slot is the only shared state and is
 * guarded by reader_mutex.
 */
#include "hub/stale_offers.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "system/language.h"

namespace bm::hub {

namespace fs = std::filesystem;

namespace {

constexpr double kSince2001 = 978307200.0;
// 7 × 86,400,000 ms; the month below is 30 such days.
constexpr std::int64_t kWeekMs = 604'800'000;
constexpr std::int64_t kMonthMs = 2'592'000'000;

std::mutex reader_mutex;
// Allocated once and not freed, so it stays usable while other statics are destroyed. Callers hold
// reader_mutex.
OfferSourceReader& reader_slot() {
  static auto* reader = new OfferSourceReader;
  return *reader;
}

// Turns seconds since 2001 into Unix milliseconds: 0 becomes 978,307,200,000. The limits are
// tested before the cast because converting an out-of-range double to an integer is undefined.
std::int64_t offer_ms(double at_2001) {
  double ms = (at_2001 + kSince2001) * 1000.0;
  if (std::isnan(ms)) return 0;
  ms = std::round(ms);  // halves away from zero
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

}  // namespace

void set_offer_source_reader(OfferSourceReader reader) {
  std::lock_guard lock(reader_mutex);
  reader_slot() = std::move(reader);
}

std::vector<StaleOffer> stale_offer_deals(const fs::path& folder, std::int64_t now_ms) {
  std::error_code ec;
  if (!fs::exists(fs::status(folder / "crm.json", ec))) return {};
  OfferSourceReader reader;
  {
    // The reader is copied under the lock and called after it is released, so a slow load does not
    // hold up set_offer_source_reader.
    std::lock_guard lock(reader_mutex);
    reader = reader_slot();
  }
  if (!reader) return {};
  const OfferSource crm = reader(folder);

  std::vector<StaleOffer> out;
  for (const auto& deal : crm.deals) {
    if (deal.stage != "lead") continue;
    // Only the first offer counts: a later one does not make an old offer fresh.
    auto offer = std::find_if(crm.activities.begin(), crm.activities.end(), [&](const OfferSource::Activity& a) {
      return a.deal == deal.id && a.source.starts_with("offer:");
    });
    // "First" means position in the activities list; times are not compared.
    if (offer == crm.activities.end()) continue;
    const std::int64_t at = offer_ms(offer->at);
    std::int64_t age = 0;
    // Exactly 7 days is still too fresh, exactly 30 days still counts. An offer in the future has
    // a negative age and is dropped by the first bound.
    if (__builtin_sub_overflow(now_ms, at, &age) || age <= kWeekMs || age > kMonthMs) continue;
    StaleOffer stale;
    stale.deal = deal.id;
    auto account = std::find_if(crm.accounts.begin(), crm.accounts.end(),
                                [&](const OfferSource::Account& a) { return a.id == deal.account; });
    stale.label = account != crm.accounts.end() && !account->name.empty() ? account->name : deal.title;
    stale.offered_at_ms = at;
    // A deal without a topic counts as a job.
    stale.job = !deal.topic || *deal.topic == "job";
    out.push_back(std::move(stale));
  }
  std::sort(out.begin(), out.end(), [](const StaleOffer& a, const StaleOffer& b) {
    if (a.offered_at_ms != b.offered_at_ms) return a.offered_at_ms < b.offered_at_ms;
    return a.deal < b.deal;
  });
  return out;
}

std::optional<std::string> stale_offer_line(const std::vector<StaleOffer>& offers) {
  if (offers.empty()) return std::nullopt;
  std::vector<std::string> labels;
  // Names are listed once, but the count in the line is of offers: two deals of one account give 2
  // and a single name.
  for (const auto& o : offers)
    if (std::find(labels.begin(), labels.end(), o.label) == labels.end()) labels.push_back(o.label);
  const bool korean = system::ui_is_korean();
  std::string names;
  // Five labels give the first three and then " and 2 more".
  for (std::size_t i = 0; i < labels.size() && i < 3; ++i) names += (i ? ", " : "") + labels[i];
  if (labels.size() > 3)
    names += korean ? fmt::format(" 외 {}곳", labels.size() - 3) : fmt::format(" and {} more", labels.size() - 3);
  // A single offer that is not a job switches the whole line to the general wording.
  const bool jobs = std::all_of(offers.begin(), offers.end(), [](const StaleOffer& o) { return o.job; });
  if (korean)
    return jobs ? fmt::format("일주일 넘게 답하지 않은 채용 제안 {}건: {}", offers.size(), names)
                : fmt::format("일주일 넘게 답하지 않은 제안 {}건: {}", offers.size(), names);
  return jobs ? fmt::format("{} job offer(s) unanswered for over a week: {}", offers.size(), names)
              : fmt::format("{} proposal(s) unanswered for over a week: {}", offers.size(), names);
}

}  // namespace bm::hub
