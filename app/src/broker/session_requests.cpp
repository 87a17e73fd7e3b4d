/*
 * Polls the IPC folders for request files, turns each into a Request, and answers it or hands it
 * to a worker thread. run_broker repeats broker_pass, which lists the folders with waiting files,
 * reads each folder's owner record, takes its requests oldest first and gives them to
 * serve_request. Taking a request removes its file before it is served, so a later pass does not
 * normally see it again. Short answers are written on the polling thread, while work that may
 * block runs on detached threads that hold their own copies. The folders on disk are the only
 * state that lasts between passes, apart from the polling delay.
 */
#include "broker/session_requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "agent/helper_requests.h"
#include "agent/session_helpers.h"
#include "broker/mail_requests.h"
#include "broker/request_workers.h"
#include "broker/vault_broker.h"
#include "broker/vault_requests.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/threads.h"

namespace bm::app::broker {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// These texts go back to the session as the answer, while the log gets a fuller line of its own.
constexpr std::string_view kUnregistered = "IPC session is not registered by the Brindlemor app.";
constexpr std::string_view kHelperOnlyBrowser = "Helper agent sessions may only use browser_* tools.";
constexpr std::string_view kVaultLocked = "Saved info is locked. Unlock it in the Brindlemor app first.";
constexpr std::string_view kUnknown = "Unknown request.";

// Dot names are passed over, so a file can be written under such a name and renamed once complete.
// The error argument makes a failed file lookup count as "not a request" instead of throwing.
bool is_request_file(const fs::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  if (name.empty() || name.front() == '.' || entry.path().extension() != ".json") return false;
  std::error_code error;
  return entry.is_regular_file(error);
}

// Stops at the first match. A folder without a readable "requests" subfolder counts as having
// none.
bool has_request_file(const fs::path& ipc_dir) {
  std::error_code error;
  fs::directory_iterator it(ipc_dir / "requests", error);
  if (error) return false;
  for (const auto& entry : it)
    if (is_request_file(entry)) return true;
  return false;
}

// Gives nothing unless the bytes are a JSON object with a string id and a string op. For example
// {"id":"a1","op":"mail_list","args":{"max":5}} is refused because 5 is not a string, while
// "max":"5" is accepted.
std::optional<Request> parse_request(const std::string& bytes) {
  auto parsed = parse_json(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto id = parsed->find("id");
  auto op = parsed->find("op");
  if (id == parsed->end() || !id->is_string() || op == parsed->end() || !op->is_string()) return std::nullopt;
  Request request{id->get<std::string>(), op->get<std::string>(), {}};
  // Missing args and a null both mean no arguments; an array or a plain value makes the request
  // unreadable.
  if (auto args = parsed->find("args"); args != parsed->end() && !args->is_null()) {
    if (!args->is_object()) return std::nullopt;
    for (const auto& [key, value] : args->items()) {
      // One value of another type makes the whole file unreadable as a request.
      if (!value.is_string()) return std::nullopt;
      request.args[key] = value.get<std::string>();
    }
  }
  return request;
}

std::string arg_or_empty(const Request& request, const std::string& key) {
  auto it = request.args.find(key);
  return it == request.args.end() ? std::string() : it->second;
}

// One request served on a thread of its own, which writes the answer; when no thread can
// be had the request is still answered.
void start_worker(const char* name, const fs::path& ipc_dir, const Request& request, const std::string& author,
                  std::function<void()> body) {
  // The failure branch runs on the calling thread, so a session waiting for its answer still gets
  // one when the body never starts.
  if (auto started = system::spawn_detached(name, 256 * 1024, std::move(body)); !started) {
    system::log_line("ipc", fmt::format("{} by {} not served: {}", request.op, author, started.error()));
    write_ipc_response(ipc_dir, request.id, false,
                       fmt::format("The Brindlemor app could not serve {}: {}", request.op, started.error()));
  }
}

// A helper-agent request on a thread of its own: a wait may sleep for up to 50 s and a
// spawn for its admission, and neither may hold up the other requests.
void start_helper_worker(const fs::path& ipc_dir, const Request& request, const std::string& author) {
  // Everything is captured by value: the thread can outlive the pass, and the Request belongs to a
  // vector that broker_pass destroys when it moves on to the next folder.
  auto body = [ipc_dir, request, author] {
    auto answer = agent::dispatch_helper_request(ipc_dir.string(), request.op, request.args, agent::find_zor_binary());
    if (answer) {
      system::log_line("helper", fmt::format("{} by {} answered", request.op, author));
      write_ipc_response(ipc_dir, request.id, true, *answer);
    } else {
      // The log gets the first 160 characters of the error; the session gets all of it.
      system::log_line("helper", fmt::format("{} by {} refused: {}", request.op, author,
                                             system::utf8_first_chars(answer.error(), 160)));
      write_ipc_response(ipc_dir, request.id, false, answer.error());
    }
  };
  start_worker("helper-ipc", ipc_dir, request, author, std::move(body));
}

}  // namespace

// The id becomes a file name under "responses", so the separators and dots of something like
// "../x" must not get through. The ranges are spelled out so that the result does not depend on
// the locale. The vault broker applies the same rule to its own requests.
bool is_plain_name(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::vector<fs::path> list_ipc_dirs(const fs::path& data) {
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  // Shared by the three sources below. A folder is listed once, at the place it was first found,
  // and only if a request is waiting, so idle folders cost no owner lookup or sorting. Paths are
  // compared as written, without resolving links.
  auto add = [&](const fs::path& folder) {
    if (seen.contains(folder) || !has_request_file(folder)) return;
    seen.insert(folder);
    out.push_back(folder);
  };
  std::error_code error;
  // With the error argument a missing folder gives an empty loop instead of an exception, so each
  // source can be absent without stopping the others.
  for (const auto& entry : fs::directory_iterator(data / "sessions", error)) add(entry.path() / "ipc");
  error.clear();
  for (const auto& entry : fs::directory_iterator(data / "workflow-tools", error)) add(entry.path());
  error.clear();
  // Owner records can name IPC folders that lie outside the two trees above. A record that cannot
  // be read, or has no "ipcDir" text, is skipped and tried again on the next pass.
  for (const auto& entry : fs::directory_iterator(data / "ipc-owners", error)) {
    if (!is_request_file(entry)) continue;
    auto bytes = system::posix::read_file(entry.path());
    if (!bytes) continue;
    auto parsed = parse_json(*bytes);
    if (!parsed || !parsed->is_object()) continue;
    auto dir = parsed->find("ipcDir");
    if (dir != parsed->end() && dir->is_string() && !dir->get<std::string>().empty()) add(dir->get<std::string>());
  }
  return out;
}

std::vector<Request> take_ipc_requests(const fs::path& ipc_dir) {
  struct Found {
    fs::file_time_type mtime;
    fs::path path;
  };
  std::vector<Found> files;
  std::error_code error;
  // Paths and times are collected first and files removed later, so the folder is not changed
  // while it is being walked.
  for (const auto& entry : fs::directory_iterator(ipc_dir / "requests", error)) {
    if (!is_request_file(entry)) continue;
    std::error_code time_error;
    auto mtime = entry.last_write_time(time_error);
    // A file whose time cannot be read has no place in the order, so it waits for a later pass.
    if (time_error) continue;
    files.push_back({mtime, entry.path()});
  }
  // The sort is stable, so files with equal times keep the order in which the folder listed them.
  std::stable_sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.mtime < b.mtime; });

  std::vector<Request> out;
  for (const auto& file : files) {
    auto bytes = system::posix::read_file(file.path);
    if (!bytes) continue;
    auto request = parse_request(*bytes);
    // An unreadable file has no id to answer under. It is left in place, which also gives a file
    // still being written the chance to be read whole next time.
    if (!request) continue;
    std::error_code remove_error;
    // No answer can be saved under such an id, and leaving the file would bring it back on each
    // pass, so it is removed and logged.
    if (!is_plain_name(request->id)) {
      fs::remove(file.path, remove_error);
      system::log_line("ipc", fmt::format("request {} dropped: its id is not a plain name",
                                          system::display_path(file.path)));
      continue;
    }
    // remove returns false without an error when the file no longer exists, hence the two
    // messages. The request is served in either case.
    if (!fs::remove(file.path, remove_error) || remove_error)
      system::log_line("ipc", fmt::format("request {} ({}) taken but not removed from the queue: {}", request->id,
                                          request->op, remove_error ? remove_error.message() : "it was already gone"));
    out.push_back(std::move(*request));
  }
  return out;
}

// Workers call this from their own threads, each for its own request id, so their answers go to
// separate files.
void write_ipc_response(const fs::path& ipc_dir, std::string_view id, bool ok, std::string_view text) {
  // The id is checked again here because it goes straight into the path below, whoever the caller
  // is.
  if (!is_plain_name(id)) {
    system::log_line("ipc", "an answer was not saved: the request's id is not a plain name");
    return;
  }
  Json answer = Json::object();
  answer["ok"] = ok;
  answer["text"] = std::string(text);
  std::error_code ignored;
  // A failure here needs no handling of its own: the write below then fails too, and that is
  // logged.
  fs::create_directories(ipc_dir / "responses", ignored);
  auto saved = system::write_file_atomic(ipc_dir / "responses" / fmt::format("{}.json", id), system::json_text(answer));
  if (!saved)
    system::log_line("ipc", fmt::format("could not save the answer to request {} in {}: {}", id.substr(0, 8),
                                        system::display_path(ipc_dir), saved.error().text()));
}

// Both sides are resolved before they are compared, so links and ".." cannot make an outside
// folder look like a hub. With a data folder /d, /d/hub/demo is accepted, while /d/hub itself,
// /d/hub/demo/sub and a link in /d/hub that leads elsewhere give nothing. A path that does not
// exist gives nothing either.
std::optional<fs::path> canonical_hub_dir(const fs::path& data, const fs::path& directory) {
  std::error_code error;
  fs::path hub = fs::canonical(data / "hub", error);
  if (error) return std::nullopt;
  fs::path resolved = fs::canonical(directory, error);
  if (error || !fs::is_directory(resolved, error) || resolved.parent_path() != hub) return std::nullopt;
  return resolved;
}

// Matches whole names, not the "browser_" prefix, so a new browser tool must be added here before
// helper sessions may use it. The array size must be kept in step: a size too large would add
// empty names, and an empty op would match them.
bool is_browser_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kTools = {
      "browser_go",    "browser_open",  "browser_tabs",     "browser_type",      "browser_state",
      "browser_click", "browser_close", "browser_profiles", "browser_read_text", "browser_screenshot"};
  return std::find(kTools.begin(), kTools.end(), name) != kTools.end();
}

// Checks the owner first, then the limit on helper sessions, and only then looks at the op, so no
// branch below runs for an unregistered folder. Author, project and directory come from the owner
// record and not from the request's arguments. Each branch either writes an answer or starts a
// worker that does.
void serve_request(const fs::path& data, const fs::path& ipc_dir, const std::optional<agent::Pointer>& owner,
                   const Request& request) {
  const std::string& op = request.op;
  if (!owner) {
    system::log_line("ipc", fmt::format("{} from {} refused: missing or invalid IPC owner record", op,
                                        system::display_path(ipc_dir)));
    write_ipc_response(ipc_dir, request.id, false, kUnregistered);
    return;
  }
  const std::string& author = owner->author;
  // Any non-empty value of this argument marks the request as a helper's; an empty one counts the
  // same as none.
  if (!arg_or_empty(request, "BRINDLEMOR_HELPER").empty() && !is_browser_tool(op)) {
    system::log_line("helper",
                     fmt::format("{} by {} refused: helper session may only call browser_* tools", op, author));
    write_ipc_response(ipc_dir, request.id, false, kHelperOnlyBrowser);
    return;
  }

  if (op == "hub_show") {
    system::log_line("hub", fmt::format("show asked by {}: {} '{}'", author, arg_or_empty(request, "kind"),
                                        arg_or_empty(request, "name")));
    write_ipc_response(ipc_dir, request.id, true, "shown to the user in the Brindlemor window");
  } else if (op == "hub_background") {
    system::log_line("hub", fmt::format("background work of {} read: none", author));
    write_ipc_response(ipc_dir, request.id, true, "");
  } else if (op == "hub_assign") {
    // The hub stays empty both when the owner names no directory and when the directory is not a
    // hub of this home. The worker is started even so, and it writes the refusal.
    std::optional<fs::path> hub;
    if (!owner->directory.empty()) {
      hub = canonical_hub_dir(data, owner->directory);
      if (!hub)
        system::log_line("hub", fmt::format("assign asked by {} refused: {} is not a hub of this home", author,
                                            owner->directory));
    }
    // The lambda copies what it needs, including the owner's project, because the references
    // passed to this function do not last as long as the thread.
    start_worker("hub-assign", ipc_dir, request, author,
                 [data, ipc_dir, request, author, project = owner->project, hub] {
                   hub_assign_worker(data, ipc_dir, request, author, project, hub);
                 });
  } else if (op == "hub_drop") {
    std::optional<fs::path> hub;
    if (!owner->directory.empty()) {
      hub = canonical_hub_dir(data, owner->directory);
      if (!hub)
        system::log_line("hub", fmt::format("drop asked by {} refused: {} is not a hub of this home", author,
                                            owner->directory));
    }
    start_worker("hub-drop", ipc_dir, request, author, [ipc_dir, request, author, project = owner->project, hub] {
      hub_drop_worker(ipc_dir, request, author, project, hub);
    });
  } else if (op == "mail_list" || op == "mail_read" || op == "mail_send" || op == "mail_mark" ||
             op == "mail_attachment") {
    start_worker("mail-ipc", ipc_dir, request, author, [data, ipc_dir, request, author, project = owner->project] {
      mail_ipc_worker(data, ipc_dir, request, author, project);
    });
  } else if (op == "vault_env") {
    start_worker("vault-env-ipc", ipc_dir, request, author, [data, ipc_dir, request, author, project = owner->project] {
      vault_env_ipc_worker(data, ipc_dir, request, author, project);
    });
  } else if (op == "vault_list" || op == "vault_get" || op == "vault_put") {
    // The lock is tested when the request is served, before a thread is started. A refused request
    // is finished, so after unlocking the session has to send a new one.
    if (!info_tab_unlocked()) {
      system::log_line("vault", fmt::format("{} by {} refused: vault is locked", op, author));
      write_ipc_response(ipc_dir, request.id, false, kVaultLocked);
    } else {
      start_worker("vault-ipc", ipc_dir, request, author,
                   [ipc_dir, request, author, project = owner->project] {
                     vault_ipc_worker(ipc_dir, request, author, project);
                   });
    }
  } else if (op == "agent_spawn" || op == "agent_wait" || op == "agent_stop") {
    // agent_wait may sleep for a long time, so these ops must stay off the polling thread.
    start_helper_worker(ipc_dir, request, author);
  } else {
    system::log_line("ipc", fmt::format("unsupported session IPC op '{}' from {}", op, author));
    write_ipc_response(ipc_dir, request.id, false, kUnknown);
  }
}

std::size_t broker_pass(const fs::path& data) {
  std::size_t taken = vault_broker_step(data);
  for (const auto& ipc_dir : list_ipc_dirs(data)) {
    // Read once per folder and used for all its requests. Without a valid record the requests are
    // still taken, and serve_request refuses them, so they do not pile up.
    auto owner = agent::read_ipc_owner(data, ipc_dir);
    auto requests = take_ipc_requests(ipc_dir);
    for (const auto& request : requests) serve_request(data, ipc_dir, owner, request);
    // Refused requests count as well: the total tells the poll loop that there was traffic, not
    // that the work succeeded.
    taken += requests.size();
  }
  return taken;
}

// After work the next look comes in 15 ms, since a session often sends its next request soon. Idle
// passes double the wait up to a ceiling: 15, 30, 60, 120, then 150 ms, where 240 is cut back.
PollStep next_poll(bool worked, std::chrono::milliseconds delay) {
  if (worked) return {15ms, 15ms};
  auto next = std::min(delay * 2, std::chrono::milliseconds(150ms));
  return {next, next};
}

void run_broker(const fs::path& data, std::stop_token stop) {
  system::log_line("vault", "vault-broker and session IPC listener started");
  // Starts at the ceiling, so an idle start sleeps 150 ms until the first request is found.
  std::chrono::milliseconds delay = 150ms;
  // A stop is noticed only between passes, after the current pass and its sleep. Detached workers
  // are not waited for.
  while (!stop.stop_requested()) {
    PollStep step = next_poll(broker_pass(data) > 0, delay);
    delay = step.delay;
    std::this_thread::sleep_for(step.sleep);
  }
}

// A default stop token can never be triggered, so this call does not return and needs a thread of
// its own.
void broker_thread() { run_broker(system::data_dir(), std::stop_token{}); }

}  // namespace bm::app::broker
