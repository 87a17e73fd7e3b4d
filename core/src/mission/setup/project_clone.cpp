/*
 * Clones a git repository into a new folder and brings that folder in as a project.
 * clone_repository calls clone_into_folder, which checks the address, starts git and then polls
 * for its exit, a stop request and the time limit. Meanwhile a detached clone_stderr_reader splits
 * git's output into lines and leaves progress events and other text in a CloneShared under its
 * mutex; the polling thread takes the events out and calls the sink. The destination must not
 * exist beforehand, because an unfinished clone is deleted whole. The last functions translate
 * stages and results for the window and the phone.
 */
#include "mission/setup/project_clone.h"

#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "git/command.h"
#include "reliability/process.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTag = "project";
// A clone has no natural end the user can wait for; past this it is given up.
constexpr auto kCloneLimit = std::chrono::hours(6);

std::string text_of(bool korean_ui, std::string_view korean, std::string_view english) {
  return std::string(korean_ui ? korean : english);
}

std::string address_sentence() {
  return text_of(system::ui_is_korean(), "저장소 주소를 확인해 주세요.", "Check the repository's address.");
}

// The search goes on behind the inserted text, so a replacement containing the searched text does
// not loop: replacing b with bb in "ab" gives "abb" and stops. An empty search text would match at
// every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Every event the reader left, in order.
void forward_waiting(CloneShared& shared, const CloneProgressSink& sink) {
  std::vector<CloneProgressEvent> events;
  {
    // Swapped out under the lock and delivered after it, so a slow sink does not hold up the
    // reader thread.
    std::lock_guard lock(shared.mutex);
    events.swap(shared.queue);
  }
  if (sink)
    for (const auto& event : events) sink(event);
}

// What git said when the clone failed: its own lines, progress left out, as one text.
// Its last line alone is often the tail of a sentence ("and the repository exists.").
std::string clone_failure_text(const std::vector<std::string>& kept) {
  constexpr std::size_t kMostLines = 8;
  std::string text;
  for (std::size_t i = kept.size() > kMostLines ? kept.size() - kMostLines : 0; i < kept.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += kept[i];
  }
  return text;
}

void handle_line(std::string_view line, CloneLineHandler& handler, CloneShared& shared) {
  std::lock_guard lock(shared.mutex);
  if (auto event = handler.handle(line, shared.kept)) shared.queue.push_back(*event);
}

}  // namespace

// Drops the scheme, user part, query, fragment and .git ending: a@b/app.git#x becomes b/app. The
// user part ends at the last '@' before the first slash, because a password may itself hold an
// '@'.
std::string address_for_log(std::string_view address) {
  std::string_view rest = system::trim(address);
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  std::string_view host = rest.substr(0, rest.find('/'));
  if (size_t at = host.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find_first_of("#?"));
  if (rest.ends_with(".git")) rest.remove_suffix(4);
  return rest.empty() ? std::string("an empty address") : std::string(rest);
}

// Takes what follows the last slash, colon or backslash; the colon serves forms such as
// host:app.git, which gives app. Slashes and blanks at the ends go first, so app.git/ gives app
// too. Only slashes, or a bare .git, give an empty name, which clone_into_folder refuses.
std::string folder_name_from_address(std::string_view address) {
  size_t first = address.find_first_not_of("/ ");
  if (first == std::string_view::npos) return {};
  size_t last = address.find_last_not_of("/ ");
  std::string_view rest = address.substr(first, last - first + 1);
  if (size_t cut = rest.find_last_of("/:\\"); cut != std::string_view::npos) rest.remove_prefix(cut + 1);
  if (rest.size() >= 4 && rest.ends_with(".git")) rest.remove_suffix(4);
  return std::string(rest);
}

std::vector<std::string> clone_arguments(std::string_view address, const fs::path& destination, bool restrict) {
  std::vector<std::string> args;
  // git takes -c settings only in front of the subcommand. These two turn off the file and ext
  // transports.
  if (restrict) args = {"-c", "protocol.file.allow=never", "-c", "protocol.ext.allow=never"};
  // --progress is needed because git otherwise reports progress only to a terminal, and "--" keeps
  // the address from being read as an option.
  for (const char* word : {"clone", "--progress", "--"}) args.emplace_back(word);
  args.emplace_back(address);
  args.push_back(destination.string());
  return args;
}

bool is_refused_clone_address(std::string_view address) {
  std::string_view trimmed = system::trim(address);
  if (trimmed.starts_with('-')) return true;
  // "ext::" runs the command it names and "fd::" talks over our own descriptors.
  std::string lower = system::to_lower_ascii(trimmed);
  return lower.starts_with("ext::") || lower.starts_with("fd::");
}

// Tries up to five times, 50 ms apart, as a process still ending can write into the folder while
// it is being deleted. Success means the folder is gone, whoever removed it; otherwise the last
// error is given.
std::expected<void, std::string> remove_folder_with_retries(const fs::path& folder) {
  if (!path_exists(folder)) return {};
  std::error_code ec;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    ec.clear();
    fs::remove_all(folder, ec);
    if (!ec) return {};
    if (attempt == 5) break;
    std::this_thread::sleep_for(50ms);
    if (!path_exists(folder)) return {};
  }
  return std::unexpected(ec.message());
}

// Turns one line into an event. kind 1 means percent is known: "Receiving objects:  42%
// (420/1000)" gives stage 3 and 42, while "remote: Enumerating objects: 5, done." gives stage 1
// with kind 0. Other remote lines give nothing, so the server's error text ends up among the kept
// messages.
std::optional<CloneProgressEvent> read_clone_progress_line(std::string_view line) {
  if (line.size() < 7) return std::nullopt;
  int stage = 0;
  if (line.starts_with("remote:")) {
    if (line.find("Enumerating objects") != std::string_view::npos ||
        line.find("Counting objects") != std::string_view::npos)
      stage = 1;
    else if (line.find("Compressing objects") != std::string_view::npos)
      stage = 2;
  } else if (line.starts_with("Receiving objects")) {
    stage = 3;
  } else if (line.starts_with("Resolving deltas")) {
    stage = 4;
  } else if (line.starts_with("Updating files") || line.starts_with("Checking out files")) {
    stage = 5;
  }
  if (stage == 0) return std::nullopt;
  CloneProgressEvent event{.kind = 0, .percent = 0, .stage = stage};
  size_t sign = line.find('%');
  if (sign == std::string_view::npos) return event;
  size_t begin = sign;
  while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9') --begin;
  std::string_view digits = line.substr(begin, sign - begin);
  // Nine digits still fit an int; longer runs could overflow the sum below.
  if (digits.empty() || digits.size() > 9) return event;
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  event.kind = 1;
  event.percent = value > 100 ? 100 : value;
  return event;
}

// Passes on only progress that moves: a later stage, or in the same stage a first or changed
// percentage. After stage 3 at 42, another 42 and a late stage 1 line are dropped, and 43 is sent.
// Lines that are not progress go to kept for the failure text.
std::optional<CloneProgressEvent> CloneLineHandler::handle(std::string_view line, std::vector<std::string>& kept) {
  line = system::trim(line);
  if (line.empty()) return std::nullopt;
  auto event = read_clone_progress_line(line);
  if (!event) {
    if (!line.starts_with("Cloning into")) kept.emplace_back(line);
    return std::nullopt;
  }
  bool send = !m_last || event->stage > m_last->stage ||
              (event->stage == m_last->stage && event->kind == 1 &&
               (m_last->kind == 0 || event->percent != m_last->percent));
  if (!send) return std::nullopt;
  m_last = event;
  return event;
}

// Owns the pipe end and a share of CloneShared, so it may outlive clone_into_folder, which does
// not join it.
void clone_stderr_reader(system::UniqueFd err, std::shared_ptr<CloneShared> shared) {
  CloneLineHandler handler;
  std::string carry;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(err.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    carry += system::utf8_lossy(std::string_view(buffer, static_cast<size_t>(got)));
    // git ends progress updates with a carriage return, so both characters split lines; the empty
    // piece between the two is dropped by handle.
    size_t start = 0;
    for (size_t end; (end = carry.find_first_of("\r\n", start)) != std::string::npos; start = end + 1)
      handle_line(std::string_view(carry).substr(start, end - start), handler, *shared);
    carry.erase(0, start);
  }
  handle_line(carry, handler, *shared);
  // done is set after the last line was handled; once it is seen, queue and kept get nothing new.
  std::lock_guard lock(shared->mutex);
  shared->done = true;
}

std::expected<fs::path, CloneFailure> clone_into_folder(std::string_view address, const fs::path& given_parent,
                                                        const CloneStopFlag& stop, const CloneProgressSink& sink,
                                                        bool restrict) {
  // git runs inside the parent folder, so a relative destination would be read from
  // there a second time; both name the folder as this process sees it.
  std::error_code absolute_error;
  fs::path made_absolute = given_parent.is_absolute() ? given_parent : fs::absolute(given_parent, absolute_error);
  const fs::path& parent = absolute_error ? given_parent : made_absolute;
  const std::string trimmed(system::trim(address));
  const std::string label = address_for_log(trimmed);
  const std::string name = folder_name_from_address(trimmed);
  // Refusing a leading dot also refuses . and .., which would put the destination at or above the
  // parent.
  if (trimmed.empty() || name.empty() || name.front() == '-' || name.front() == '.') {
    system::log_line(kTag, fmt::format("could not clone {}: the address gives no usable folder name", label));
    return std::unexpected(CloneFailure{false, address_sentence()});
  }
  if (is_refused_clone_address(trimmed)) {
    system::log_line(kTag, fmt::format("could not clone {}: git would read the address as an option or a command",
                                       label));
    return std::unexpected(CloneFailure{false, address_sentence()});
  }
  const fs::path dest = parent / name;
  // Must come before git starts: the clean-up below deletes dest whole, which is only right for a
  // folder made by this call.
  if (path_exists(dest)) {
    system::log_line(kTag, fmt::format("could not clone {} into {}: the folder is already there", label, dest.string()));
    bool korean = system::ui_is_korean();
    return std::unexpected(CloneFailure{
        false, korean ? fmt::format("{} 폴더가 이미 있습니다. '폴더 선택…'으로 추가할 수 있습니다.", name)
                      : fmt::format("The folder {} is already there. You can add it with 'Choose Folder…'.", name)});
  }
  {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      system::log_line(kTag, fmt::format("could not clone {}: {} could not be made: {}", label, parent.string(),
                                         ec.message()));
      return std::unexpected(CloneFailure{false, ec.message()});
    }
  }
  system::log_line(kTag, fmt::format("cloning {} into {}", label, dest.string()));
  const auto started = std::chrono::steady_clock::now();

  auto command = git::git_command(clone_arguments(trimmed, dest, restrict), parent);
  command.env_set.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  // git otherwise waits before showing some progress, and quick stages would go unreported.
  command.env_set.emplace_back("GIT_PROGRESS_DELAY", "0");
  command.stdout_mode = reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::pipe;
  auto child = reliability::start_child(command);
  if (!child) {
    system::log_line(kTag, fmt::format("could not clone {}: git did not start: {}", label, child.error()));
    return std::unexpected(CloneFailure{
        false, system::ui_is_korean() ? fmt::format("git을 실행하지 못했습니다: {}", child.error())
                                      : fmt::format("git did not start: {}", child.error())});
  }

  auto shared = std::make_shared<CloneShared>();
  try {
    std::thread(clone_stderr_reader, std::move(child->err), shared).detach();
  } catch (const std::system_error& e) {
    // Without a reader git would block on a full pipe; end it at once.
    ::kill(-child->pid, SIGKILL);
    ::waitpid(child->pid, nullptr, 0);
    system::log_line(kTag, fmt::format("could not clone {}: the progress reader did not start: {}", label, e.what()));
    (void)remove_folder_with_retries(dest);
    return std::unexpected(CloneFailure{false, e.what()});
  }

  bool stopped = false;
  bool lost = false;
  bool over_limit = false;
  int status = 0;
  // Wakes every 50 ms. After a stop or the time limit the group is killed once and the loop goes
  // on until waitpid has collected the child, which leaves no zombie.
  for (;;) {
    forward_waiting(*shared, sink);
    if (stop && stop->load() && !stopped) {
      system::log_line(kTag, fmt::format("stopping the clone of {}", label));
      stopped = true;
      // git's helpers (upload-pack, index-pack, a transport) run in its group.
      ::kill(-child->pid, SIGKILL);
    }
    if (!stopped && !over_limit && std::chrono::steady_clock::now() - started > kCloneLimit) {
      system::log_line(kTag, fmt::format("the clone of {} ran past {} hours; ending it", label, kCloneLimit.count()));
      over_limit = true;
      ::kill(-child->pid, SIGKILL);
    }
    pid_t ended = ::waitpid(child->pid, &status, WNOHANG);
    if (ended < 0 && errno == EINTR) continue;
    // waitpid can fail when the child was already collected elsewhere; status then says nothing,
    // hence the lost checks below.
    if (ended < 0) {
      system::log_line(kTag, fmt::format("lost the clone of {}: {}", label, std::strerror(errno)));
      lost = true;
      ::kill(-child->pid, SIGKILL);
      break;
    }
    if (ended == child->pid) break;
    std::this_thread::sleep_for(50ms);
  }
  // git may have ended while output is still in the pipe, or a helper may hold the pipe open; the
  // reader gets two seconds to finish.
  const auto reader_deadline = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    forward_waiting(*shared, sink);
    {
      std::lock_guard lock(shared->mutex);
      if (shared->done) break;
    }
    if (std::chrono::steady_clock::now() >= reader_deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  // Events can arrive between the forwarding and the check of done in the loop, so one more round
  // is needed.
  forward_waiting(*shared, sink);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();

  const bool exited_well = !lost && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // A stop seen by the loop wins even when git had already ended with status 0; the finished
  // folder is then deleted too.
  if (stopped || lost || over_limit || !exited_well) {
    if (path_exists(dest)) {
      if (auto removed = remove_folder_with_retries(dest); removed)
        system::log_line(kTag, fmt::format("removed the unfinished clone at {}", dest.string()));
      else
        system::log_line(kTag,
                         fmt::format("could not remove the unfinished clone at {}: {}", dest.string(), removed.error()));
    }
    if (stopped) {
      system::log_line(kTag, fmt::format("clone of {} stopped by the user after {}s", label, seconds));
      return std::unexpected(CloneFailure{true, ""});
    }
    std::string text;
    {
      std::lock_guard lock(shared->mutex);
      text = clone_failure_text(shared->kept);
    }
    if (text.empty()) {
      // A child ended by a signal has no exit status and is reported as -1.
      int code = !lost && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      text = fmt::format("git clone exited with status {}", code);
    }
    // git may repeat the address in its messages; the label leaves out the user part.
    replace_all(text, trimmed, label);
    if (std::string raw(address); raw != trimmed) replace_all(text, raw, label);
    system::log_line(kTag, fmt::format("could not clone {} into {}: {}", label, dest.string(), text));
    return std::unexpected(CloneFailure{false, text});
  }
  system::log_line(kTag, fmt::format("cloned {} into {} in {}s", label, dest.string(), seconds));
  return dest;
}

// If adding fails, this function leaves the cloned folder in place and reports the error with
// stopped false.
std::expected<std::string, CloneFailure> clone_repository(std::string_view address, const fs::path& parent,
                                                          const fs::path& data, const CloneStopFlag& stop,
                                                          const CloneProgressSink& sink, bool restrict) {
  auto folder = clone_into_folder(address, parent, stop, sink, restrict);
  if (!folder) return std::unexpected(folder.error());
  auto key = add_cloned_folder(*folder, data);
  if (!key) return std::unexpected(CloneFailure{false, key.error()});
  return *key;
}

// The index is the stage from read_clone_progress_line; 0 and values outside the table give
// connecting.
std::string_view window_clone_stage_name(int stage) {
  static constexpr std::string_view kNames[] = {"connecting", "preparing", "packing",
                                                "receiving",  "resolving", "checkingOut"};
  return stage >= 0 && stage <= 5 ? kNames[stage] : kNames[0];
}

std::string_view phone_clone_stage_name(int stage) {
  static constexpr std::string_view kNames[] = {"connecting", "preparing", "preparing",
                                                "receiving",  "resolving", "writing"};
  return stage >= 0 && stage <= 5 ? kNames[stage] : kNames[0];
}

// Each stage owns a slice of the whole and starts where the one before it ends: 0, 0.02, 0.05,
// 0.85, 0.95. Stage 3 at 50 percent gives 0.05 + 0.8 * 0.5 = 0.45. Without a percentage the
// stage's start is given.
double clone_fraction(const CloneProgressEvent& event) {
  double p = event.kind == 1 ? event.percent / 100.0 : 0.0;
  switch (event.stage) {
    case 1: return 0.02 * p;
    case 2: return 0.02 + 0.03 * p;
    case 3: return 0.05 + 0.8 * p;
    case 4: return 0.85 + 0.1 * p;
    case 5: return 0.95 + 0.05 * p;
    default: return 0;
  }
}

// Searches the lowercased failure text for known phrases. The order of the groups matters: text
// holding both "permission denied" and "connection" gives signIn, as the network group is tested
// later. Text without a known phrase gives other.
std::string phone_clone_outcome_code(const std::expected<std::string, CloneFailure>& result) {
  if (result) return "added";
  if (result.error().stopped) return "stopped";
  std::string text = system::to_lower(result.error().text);
  auto any = [&](std::initializer_list<std::string_view> parts) {
    for (auto part : parts)
      if (text.find(part) != std::string::npos) return true;
    return false;
  };
  if (any({"not found", "does not exist", "does not appear to be a git repository"})) return "notFound";
  if (any({"authentication", "could not read username", "terminal prompts disabled", "permission denied"}))
    return "signIn";
  if (any({"could not resolve host", "unable to access", "connection", "network"})) return "network";
  return "other";
}

}  // namespace bm::mission
