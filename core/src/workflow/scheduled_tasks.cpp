#include "workflow/scheduled_tasks.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "calendar/google_times.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::workflow {
namespace fs = std::filesystem;

fs::path scheduled_tasks_path(const fs::path& data) { return data / "scheduled.json"; }

std::expected<void, std::string> append_scheduled_task(const fs::path& data, const Json& task) {
  std::error_code ec;
  fs::create_directories(data, ec);
  auto lock = system::posix::open(data / ".scheduled.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (!lock) return std::unexpected(lock.error().text());
  if (auto held = system::posix::lock_exclusive(lock->get()); !held) return std::unexpected(held.error().text());
  const fs::path path = scheduled_tasks_path(data);
  Json tasks = Json::array();
  if (auto text = system::posix::read_file(path)) {
    auto parsed = parse_json(*text);
    // The tasks stored are never dropped for one more: a damaged store stays for its owner to mend.
    if (!parsed || !parsed->is_array())
      return std::unexpected(fmt::format("The scheduled tasks in {} cannot be read, so none is added.", path.string()));
    tasks = std::move(*parsed);
  } else if (text.error().os_error != ENOENT) {
    return std::unexpected(text.error().text());
  }
  tasks.push_back(task);
  const fs::path temp = data / "scheduled.json.tmp";
  {
    auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return std::unexpected(fd.error().text());
    if (auto written = system::posix::write_all(fd->get(), tasks.dump()); !written)
      return std::unexpected(written.error().text());
  }
  if (auto moved = system::posix::rename(temp, path); !moved) return std::unexpected(moved.error().text());
  return {};
}

namespace {

// The record's keys in declaration order, which is also the order of the array form.
constexpr std::array<std::string_view, 17> kItemKeys = {"at",      "author",  "bot",     "channel", "id",    "issue",
                                                       "kind",    "made",    "mission", "project", "ran",   "reply",
                                                       "result",  "state",   "text",    "wake",    "workflow"};
constexpr std::array<std::string_view, 8> kRequired = {"at", "author", "id", "kind", "made", "project", "state", "text"};

std::expected<ScheduledItem, std::string> item_of(const Json& fields) {
  for (std::string_view key : kRequired)
    if (!fields.contains(key) || fields.at(key).is_null()) return std::unexpected(fmt::format("missing field `{}`", key));
  ScheduledItem item;
  std::string failed;
  auto text = [&](std::string_view key, std::string& out) {
    const Json& v = fields.at(key);
    if (v.is_string()) out = v.get<std::string>();
    else if (failed.empty()) failed = fmt::format("`{}` is not a text", key);
  };
  auto time = [&](std::string_view key, std::int64_t& out) {
    const Json& v = fields.at(key);
    auto seconds = v.is_string() ? calendar::parse_rfc3339(v.get_ref<const std::string&>()) : std::nullopt;
    if (seconds) out = *seconds;
    else if (failed.empty()) failed = fmt::format("`{}` is not a date-time", key);
  };
  auto opt_text = [&](std::string_view key, std::optional<std::string>& out) {
    if (!fields.contains(key) || fields.at(key).is_null()) return;
    out.emplace();
    text(key, *out);
  };
  auto opt_int = [&](std::string_view key, std::optional<std::int64_t>& out) {
    if (!fields.contains(key) || fields.at(key).is_null()) return;
    out = json_int64(&fields.at(key));
    if (!out && failed.empty()) failed = fmt::format("`{}` is not a whole number", key);
  };
  auto opt_time = [&](std::string_view key, std::optional<std::int64_t>& out) {
    if (!fields.contains(key) || fields.at(key).is_null()) return;
    out.emplace();
    time(key, *out);
  };
  time("at", item.at);
  text("author", item.author);
  opt_text("bot", item.bot);
  opt_text("channel", item.channel);
  text("id", item.id);
  opt_int("issue", item.issue);
  text("kind", item.kind);
  time("made", item.made);
  opt_int("mission", item.mission);
  text("project", item.project);
  opt_time("ran", item.ran);
  opt_int("reply", item.reply);
  opt_text("result", item.result);
  text("state", item.state);
  text("text", item.text);
  if (fields.contains("wake") && !fields.at("wake").is_null()) {
    if (fields.at("wake").is_boolean()) item.wake = fields.at("wake").get<bool>();
    else if (failed.empty()) failed = "`wake` is not true or false";
  }
  opt_int("workflow", item.workflow);
  if (!failed.empty()) return std::unexpected(failed);
  return item;
}

}  // namespace

std::expected<std::vector<ScheduledItem>, std::string> parse_scheduled_items(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed) return std::unexpected(parsed.error());
  if (!duplicates.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicates.front().key));
  if (!parsed->is_array()) return std::unexpected(std::string("the tasks are not a list"));
  std::vector<ScheduledItem> out;
  for (const Json& entry : *parsed) {
    Json fields = Json::object();
    if (entry.is_object()) {
      fields = entry;
    } else if (entry.is_array()) {
      for (std::size_t i = 0; i < entry.size() && i < kItemKeys.size(); ++i) fields[std::string(kItemKeys[i])] = entry[i];
    } else {
      return std::unexpected(std::string("a task is neither an object nor a list"));
    }
    auto item = item_of(fields);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

std::vector<ScheduledItem> read_scheduled_file(const fs::path& data) {
  auto text = system::posix::read_file(scheduled_tasks_path(data));
  if (!text || text->empty()) return {};
  auto items = parse_scheduled_items(*text);
  if (!items) {
    system::log_line("schedule", fmt::format("could not read scheduled.json ({} bytes): {}", text->size(), items.error()));
    return {};
  }
  return std::move(*items);
}

std::vector<ScheduledItem> scheduled_tasks_between(const fs::path& data, std::int64_t from, std::int64_t to) {
  std::vector<ScheduledItem> kept;
  for (auto& task : read_scheduled_file(data))
    if (task.state != "canceled" && from <= task.at && task.at < to) kept.push_back(std::move(task));
  std::stable_sort(kept.begin(), kept.end(), [](const ScheduledItem& a, const ScheduledItem& b) { return a.at < b.at; });
  return kept;
}

std::string scheduled_task_title(const ScheduledItem& task) {
  std::string_view line = task.text;
  if (auto feed = line.find('\n'); feed != std::string_view::npos) {
    line = line.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  std::string first(line);
  std::string tail = first.empty() ? "" : " " + first;
  if (task.kind == "bot") return "@" + task.bot.value_or("?") + tail;
  if (task.kind == "issue") return fmt::format("#{}{}", task.issue.value_or(0), tail);
  if (task.kind == "message" && !task.wake) return "#" + task.channel.value_or("general") + " " + first;
  if (task.kind == "workflow")
    return fmt::format("{} {}{}", system::ui_is_korean() ? "워크플로우" : "workflow",
                       task.workflow ? std::to_string(*task.workflow) : std::string("?"), tail);
  return first;
}

}  // namespace bm::workflow
