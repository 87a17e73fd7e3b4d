/*
 * Keeps the process's registry of repository clones and decides which addresses may be cloned. A
 * clone is registered as running, reports its stage and percent under its id, and ends with an
 * outcome; status requests read it meanwhile. Stopping only raises a shared flag, and the entry
 * stays running until an outcome is stored. All access to the list goes through one mutex that is
 * not recursive, so code running under it must not call another function here that locks.
 */
#include "phone/phone_clones.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <random>

#include "system/log.h"
#include "system/text.h"

namespace bm::phone {

namespace {

using Clock = std::chrono::steady_clock;
// Ten minutes in which the phone can still fetch the result of an ended clone.
constexpr std::chrono::seconds kKeptAfterEnd{600};

std::mutex g_lock;
std::vector<CloneEntry> g_clones;

bool ended_long_ago(const CloneEntry& entry, Clock::time_point now) {
  return entry.finished &&
         std::chrono::duration_cast<std::chrono::seconds>(now - *entry.finished) >= kKeptAfterEnd;
}

std::string fresh_id() {
  std::random_device source;
  std::mt19937_64 generator((static_cast<std::uint64_t>(source()) << 32) ^ source());
  // The zero padding guarantees 16 hex digits, so the first 8 always exist, even for a small
  // number.
  return fmt::format("{:016x}", generator()).substr(0, 8);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool is_remote_repository_address(std::string_view raw) {
  std::string_view address = system::trim(raw);
  // The length is passed because the literal starts with a NUL, which would otherwise end it at
  // once. A leading hyphen could be taken by git as an option, and "::" is its syntax for choosing
  // a remote helper, which can run commands.
  if (address.empty() || address.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos ||
      address.starts_with('-') || address.find("::") != std::string_view::npos)
    return false;
  if (std::size_t mark = address.find("://"); mark != std::string_view::npos) {
    std::string scheme = lower(address.substr(0, mark));
    std::string_view rest = address.substr(mark + 3);
    // Cuts the path, query or fragment off before looking for the host, so an @ in the path is not
    // mistaken for the end of the user name. From user@host:22/x this leaves user@host:22, and
    // then host:22.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    static constexpr std::string_view kSchemes[] = {"ssh", "git", "http", "https", "git+ssh", "ssh+git"};
    return std::ranges::find(kSchemes, scheme) != std::end(kSchemes) && !host.empty() &&
           rest.find('\\') == std::string_view::npos;
  }
  // Without a scheme, only the short form is left, and the first colon splits host from path.
  // Nothing after the colon, or a backslash there as in C:\work, rules it out.
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon + 1 == address.size() || address[colon + 1] == '\\') return false;
  std::string_view before = address.substr(0, colon);
  std::string_view host = before.substr(before.rfind('@') == std::string_view::npos ? 0 : before.rfind('@') + 1);
  // The minimum of two characters turns away drive letters such as C:/work. A slash, backslash or
  // tilde before the colon, or a leading dot, points to a local path.
  return host.size() >= 2 && host.find_first_of("/\\~") == std::string_view::npos && !host.starts_with('.');
}

PhoneReply adding_error_reply(std::string_view problem, std::string_view detail) {
  Json body = Json::object();
  body["error"] = "The project could not be added.";
  body["problem"] = problem;
  body["detail"] = detail;
  return json_reply(409, body);
}

std::pair<std::string, std::shared_ptr<std::atomic<bool>>> register_clone(std::string name) {
  std::string id = fresh_id();
  // Shared between the entry and the caller, so the flag stays valid for the clone's thread even
  // after the entry is erased.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(g_lock);
  auto now = Clock::now();
  // Expired entries are removed from memory only here, when a new clone arrives; listed_clones
  // merely skips them.
  std::erase_if(g_clones, [now](const CloneEntry& entry) { return ended_long_ago(entry, now); });
  CloneEntry entry;
  entry.id = id;
  entry.name = std::move(name);
  entry.started = now;
  entry.cancel = cancel;
  g_clones.push_back(std::move(entry));
  return {id, cancel};
}

void report_clone_progress(std::string_view id, std::string stage, std::optional<std::uint8_t> percent) {
  std::lock_guard guard(g_lock);
  for (auto& entry : g_clones)
    if (entry.id == id) {
      entry.stage = std::move(stage);
      // Overwrites the last figure even with no value, so a stage without a known percentage drops
      // the percent key from the status.
      entry.percent = percent;
      return;
    }
}

void finish_clone(std::string_view id, CloneOutcome outcome) {
  std::lock_guard guard(g_lock);
  for (auto& entry : g_clones)
    if (entry.id == id) {
      // Outcome and finish time are set under the same lock, so a status reply shows both or
      // neither.
      entry.outcome = std::move(outcome);
      entry.finished = Clock::now();
      return;
    }
}

void forget_clone(std::string_view id) {
  std::lock_guard guard(g_lock);
  std::erase_if(g_clones, [id](const CloneEntry& entry) { return entry.id == id; });
}

// Takes no lock, since phone_clone_status calls it while holding g_lock; a caller passes either a
// copy or an entry it has locked.
Json clone_json(const CloneEntry& entry) {
  Json out = Json::object();
  out["clone"] = entry.id;
  out["name"] = entry.name;
  out["stage"] = entry.stage;
  // Counts up while the clone runs and freezes at its end: started at second 10 and finished at
  // 25, it reports 15 from then on.
  auto end = entry.finished.value_or(Clock::now());
  out["seconds"] = std::chrono::duration_cast<std::chrono::seconds>(end - entry.started).count();
  if (!entry.outcome) {
    out["state"] = "running";
  } else if (entry.outcome->kind == CloneOutcome::Kind::done) {
    out["state"] = "done";
  } else if (entry.outcome->kind == CloneOutcome::Kind::failed) {
    out["state"] = "fail";
  } else {
    out["state"] = "stopped";
  }
  if (entry.percent) out["percent"] = *entry.percent;
  if (entry.outcome && entry.outcome->kind == CloneOutcome::Kind::done) out["project"] = entry.outcome->project;
  if (entry.outcome && entry.outcome->kind == CloneOutcome::Kind::failed) {
    out["problem"] = entry.outcome->problem;
    out["detail"] = entry.outcome->detail;
  }
  return out;
}

std::vector<CloneEntry> listed_clones() {
  std::lock_guard guard(g_lock);
  auto now = Clock::now();
  std::vector<CloneEntry> out;
  for (const auto& entry : g_clones)
    if (!ended_long_ago(entry, now)) out.push_back(entry);
  return out;
}

PhoneReply phone_clone_status(std::string_view id) {
  std::lock_guard guard(g_lock);
  // No age check here: an entry older than the limit still answers by id until the next
  // register_clone drops it.
  for (const auto& entry : g_clones)
    if (entry.id == id) return json_reply(200, clone_json(entry));
  return json_error_reply(404, "No such clone.");
}

PhoneReply stop_phone_clone(std::string_view id, std::string_view device) {
  std::lock_guard guard(g_lock);
  auto it = std::ranges::find_if(g_clones, [id](const CloneEntry& entry) { return entry.id == id; });
  if (it == g_clones.end()) return json_error_reply(404, "No such clone.");
  // The outcome decides what the request means. While there is none, the flag is raised and the
  // entry kept for finish_clone to complete; afterwards the same request removes the entry, and a
  // further one gets 404.
  if (!it->outcome) {
    system::log_line("mobile", fmt::format("device {} stopped clone {}", device, id));
    it->cancel->store(true);
  } else {
    g_clones.erase(it);
  }
  return json_reply(200, Json{{"ok", true}});
}

void age_clones_for_testing(std::chrono::seconds by) {
  std::lock_guard guard(g_lock);
  // Running clones have no finish time to move, so they stay unaffected.
  for (auto& entry : g_clones)
    if (entry.finished) *entry.finished -= by;
}

void reset_clones_for_testing() {
  std::lock_guard guard(g_lock);
  g_clones.clear();
}

}  // namespace bm::phone
