/*
 * Reads the HQ records, memos, orders and project missions under the data folder and shapes them
 * for display, writing nothing back. `build_hq_overview` joins the other functions: HQ records
 * become sections, each filled with mission counts, and the settled orders and memos are added.
 * The JSON readers return an error text, but the public functions drop it and show a skipped
 * record or an empty list instead. No state is kept here between calls, so a later call can give a
 * different picture.
 */
#include "bot/hq_view.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hub/mission_files.h"
#include "system/expected.h"
#include "system/json_reader.h"
#include "system/language.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using system::JsonReader;
template <typename T>
using Result = std::expected<T, std::string>;

// Six hours: 6 × 3600 × 1000 milliseconds.
constexpr std::int64_t kCutOffMs = 21600000;
constexpr std::size_t kSummaryChars = 140;
constexpr std::size_t kOverviewOrders = 60;

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Only the id and name are required, and an empty string counts as given; the other fields keep
// their defaults. Unknown keys are skipped, so a record with additional fields still loads, while
// text after the object makes it fail.
[[nodiscard]] Result<Hq> read_hq(std::string_view text) {
  JsonReader reader(text);
  Hq hq;
  bool has_id = false, has_name = false;
  BM_TRY(reader.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(reader.next_key());
    if (!key) break;
    if (*key == "id") {
      hq.id = BM_TRY(reader.read_string());
      has_id = true;
    } else if (*key == "name") {
      hq.name = BM_TRY(reader.read_string());
      has_name = true;
    } else if (*key == "purpose") {
      hq.purpose = BM_TRY(reader.read_string());
    } else if (*key == "projects") {
      hq.projects = BM_TRY(system::read_string_array(reader));
    } else if (*key == "commander") {
      hq.commander = BM_TRY(reader.read_string());
    } else if (*key == "created") {
      hq.created = BM_TRY(reader.read_f64());
    } else {
      BM_TRY(reader.skip_value());
    }
  }
  BM_TRY(reader.expect_end());
  if (!has_id || !has_name) return std::unexpected(std::string("an HQ needs its id and name"));
  return hq;
}

// A memo as an object of exactly "id", "at" and "text", or as [id, at, text].
[[nodiscard]] Result<Memo> read_memo(JsonReader& reader) {
  Memo memo;
  // The array form must hold exactly three values in this order. `[7, 1700000000000]` fails for
  // want of its text, and a fourth value fails as well.
  if (reader.peek() == '[') {
    BM_TRY(reader.begin_array());
    bool more;
    more = BM_TRY(reader.next_element());
    if (!more) return std::unexpected(reader.error("a memo lacks its id"));
    memo.id = BM_TRY(reader.read_i64());
    more = BM_TRY(reader.next_element());
    if (!more) return std::unexpected(reader.error("a memo lacks its time"));
    memo.at = BM_TRY(reader.read_i64());
    more = BM_TRY(reader.next_element());
    if (!more) return std::unexpected(reader.error("a memo lacks its text"));
    memo.text = BM_TRY(reader.read_string());
    more = BM_TRY(reader.next_element());
    if (more) return std::unexpected(reader.error("a memo has more than three values"));
    return memo;
  }
  bool id = false, at = false, text = false;
  BM_TRY(reader.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(reader.next_key());
    if (!key) break;
    // `seen` points to the flag of the key just read, and below it also selects which field to
    // fill. Null means an unknown key, whose value must still be skipped to reach the next key.
    bool* seen = *key == "id" ? &id : *key == "at" ? &at : *key == "text" ? &text : nullptr;
    if (!seen) {
      BM_TRY(reader.skip_value());
      continue;
    }
    if (*seen) return std::unexpected(reader.error("a memo names a key twice"));
    *seen = true;
    if (seen == &id) {
      memo.id = BM_TRY(reader.read_i64());
    } else if (seen == &at) {
      memo.at = BM_TRY(reader.read_i64());
    } else {
      memo.text = BM_TRY(reader.read_string());
    }
  }
  if (!id || !at || !text) return std::unexpected(reader.error("a memo lacks a key"));
  return memo;
}

// The list loads whole or not at all: an error from the array reader, or text after the array,
// fails it, and `read_hq_memos` then returns an empty memory.
[[nodiscard]] Result<std::vector<Memo>> read_memos(std::string_view text) {
  JsonReader reader(text);
  std::vector<Memo> memos;
  memos = BM_TRY(system::read_array_of(reader, read_memo));
  BM_TRY(reader.expect_end());
  return memos;
}

std::string_view cut_off_reply() {
  return system::ui_is_korean() ? "앱이 꺼져 실행이 끊겼습니다. 다시 명령하세요."
                                : "The app quit and cut the run off. Give the order again.";
}

// Byte order, shorter first when one is a prefix of the other: std::string's order.
bool hq_before(const Hq& a, const Hq& b) {
  if (a.created != b.created) {
    // The total order of doubles, so a NaN time never breaks the sort.
    auto key = [](double d) {
      // Compares the bits as a signed integer. For a negative number the shift gives a mask that
      // flips all bits but the sign, since larger magnitudes must sort lower: unflipped, -1.0
      // would come before -2.0. Positive numbers stay as they are.
      std::int64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a.created) < key(b.created);
  }
  return a.id < b.id;
}

}  // namespace

std::vector<Hq> list_hqs(const fs::path& data) {
  std::vector<Hq> hqs;
  std::error_code ec;
  // With the error code a missing folder yields an empty list instead of an exception, and an
  // error midway keeps the records read so far.
  for (fs::directory_iterator it(data / "hqs", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Dot files here are not HQ records; `.memory.json`, for one, holds the memos.
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    auto text = read_text(it->path());
    if (!text) continue;
    if (auto hq = read_hq(*text)) hqs.push_back(std::move(*hq));
  }
  // A directory is listed in no set order, so sorting is what keeps the result stable.
  std::sort(hqs.begin(), hqs.end(), hq_before);
  return hqs;
}

std::vector<Memo> read_hq_memos(const fs::path& data) {
  auto text = read_text(data / "hqs" / ".memory.json");
  if (!text) return {};
  auto memos = read_memos(*text);
  return memos ? std::move(*memos) : std::vector<Memo>{};
}

std::string summary_line(std::string_view text) {
  std::size_t start = 0;
  // `<=` allows a last, empty piece when the text is empty or ends in a newline; `substr` accepts
  // a start equal to the size.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view trimmed = system::trim(piece);
    if (!trimmed.empty()) {
      if (system::utf8_char_count(trimmed) <= kSummaryChars) return std::string(trimmed);
      std::size_t bytes = 0;
      // Each round takes one lead byte and the UTF-8 continuation bytes (10xxxxxx) after it, so
      // the cut never splits a character: "é" moves `bytes` by two and `chars` by one.
      for (std::size_t chars = 0; bytes < trimmed.size() && chars < kSummaryChars; ++chars) {
        ++bytes;
        while (bytes < trimmed.size() && (static_cast<unsigned char>(trimmed[bytes]) & 0xC0) == 0x80) ++bytes;
      }
      return std::string(trimmed.substr(0, bytes)) + "…";
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

bool hq_job_running(const fs::path& data, std::int64_t id) {
  fs::path lock = data / "hqs" / (".run-" + std::to_string(id) + ".lock");
  struct stat st {};
  // No lock file means no run. Asking for a regular file first also avoids opening something like
  // a pipe.
  if (::stat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto fd = system::posix::open(lock, O_RDWR);
  if (!fd) return false;
  // The test does not wait. The lock belongs to the open file, not the process, so a holder inside
  // this same process is noticed too. A failure of the call for another reason also counts as
  // running.
  bool running = ::flock(fd->get(), LOCK_EX | LOCK_NB) != 0;
  fd->reset();  // also drops a lock taken only to test
  return running;
}

std::vector<Order> read_orders_settled(const fs::path& data, std::int64_t now_ms) {
  auto orders = read_hq_orders(data);
  for (auto& order : orders) {
    // Only a run marked running or an order still thinking can be cut off; the others pass through
    // unchanged.
    bool running_run = order.kind == "run" && order.run == "running";
    if (!running_run && order.kind != "thinking") continue;
    if (hq_job_running(data, order.id)) continue;
    // Idle time counts from the later of the two stamps, and exactly six hours is still within the
    // limit. A job whose lock is free but which was active recently is therefore left as it is.
    if (now_ms - std::max(order.at, order.updated_at) <= kCutOffMs) continue;
    if (order.kind == "thinking") {
      order.kind = "reply";
      order.run.clear();
    } else {
      order.run = "failed";
    }
    // Text that arrived before the cut-off is kept; the notice only fills an empty reply. This
    // must come before the line below, which is derived from the reply.
    if (order.reply.empty()) order.reply = cut_off_reply();
    // A thinking order, by now a reply, gets a new line in any case, while a failed run keeps the
    // one it had.
    if (order.line.empty() || order.kind == "reply") order.line = summary_line(order.reply);
  }
  return orders;
}

ProjectMissionCounts count_project_missions(const fs::path& data, const hub::ProjectHub& project) {
  ProjectMissionCounts counts;
  counts.key = project.folder;
  counts.name = project.name;
  // Each mission lands in at most one group, and the order of the tests decides which: a running
  // mission with a blocked note counts as blocked, but a waiting one stays waiting. Merged
  // missions only move the last merge time, and other states are not counted.
  for (const auto& mission : hub::read_missions(hub::hub_root(data) / project.folder)) {
    auto status = mission->status();
    if (status == "waiting") {
      ++counts.waiting;
    } else if (status == "merged") {
      auto when = mission->updated() ? mission->updated() : mission->created();
      // NaN and infinity have to be dropped here, because rounding them to an integer gives no
      // defined value.
      if (!when || !std::isfinite(*when)) continue;
      // Moves the time from seconds since 2001 to milliseconds since 1970: 1.5 becomes
      // 978307201500.
      auto ms = static_cast<std::int64_t>(std::llround((*when + 978307200.0) * 1000.0));
      if (!counts.last_merge || ms > *counts.last_merge) counts.last_merge = ms;
    } else if (mission->blocked() && !mission->blocked()->empty()) {
      ++counts.blocked;
    } else if (status == "running" || status == "planning") {
      ++counts.running;
    }
  }
  return counts;
}

HqOverview build_hq_overview(const fs::path& data, std::int64_t now_ms) {
  HqOverview overview;
  auto hubs = hub::list_project_hubs(data);
  std::vector<std::string> placed;
  auto add = [&](HqSection& section, const hub::ProjectHub& project) {
    auto counts = count_project_missions(data, project);
    section.running += counts.running;
    section.waiting += counts.waiting;
    section.blocked += counts.blocked;
    section.projects.push_back(std::move(counts));
  };
  for (const auto& hq : list_hqs(data)) {
    // Filled by position, so this line and the one for "king" depend on the field order in
    // `HqSection`.
    HqSection section{hq.id, hq.name, hq.purpose, hq.commander, 0, 0, 0, {}};
    for (const auto& key : hq.projects) {
      auto found = std::find_if(hubs.begin(), hubs.end(), [&](const auto& h) { return h.folder == key; });
      // An HQ may name a folder that no longer has a hub; that key is passed over. A project named
      // by two HQs appears, and is counted, in both.
      if (found == hubs.end()) continue;
      placed.push_back(key);
      add(section, *found);
    }
    overview.sections.push_back(std::move(section));
  }
  // Collects the projects that no HQ claimed, which is why it runs after the loop has filled
  // `placed`. It is left out when there are none.
  HqSection king{"", "", "", "king", 0, 0, 0, {}};
  for (const auto& project : hubs)
    if (std::find(placed.begin(), placed.end(), project.folder) == placed.end()) add(king, project);
  if (!king.projects.empty()) overview.sections.push_back(std::move(king));

  auto orders = read_orders_settled(data, now_ms);
  // Both values are taken before the list is shortened: with 75 orders the total is 75, more are
  // reported, and the first 60, the newest, remain.
  overview.total_orders = orders.size();
  overview.has_more_orders = orders.size() > kOverviewOrders;
  if (orders.size() > kOverviewOrders) orders.resize(kOverviewOrders);
  overview.orders = std::move(orders);
  overview.memory = read_hq_memos(data);
  return overview;
}

}  // namespace bm::bot
