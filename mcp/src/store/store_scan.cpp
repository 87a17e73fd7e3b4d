/*
 * Reads hub record files for scans without building a whole JSON object for each one. A file is
 * loaded into a buffer the caller owns, scan_top_level hands out each top-level key with the raw
 * text of its value, and a small visitor parses just the values its record type wants. The mission
 * searches at the end run on top of this: they list the numbered files, sort them, and read a
 * summary of each through a single buffer. Records own copies of their values, so the buffer can
 * be reused for the next file.
 */
#include "store/store_scan.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "hub/hub_reads.h"
#include "system/json_reader.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kKeptBufferCapacity = 16384;

// Replaces the buffer's content with the whole file. On false the buffer may hold part of the
// file, so its content must not be used.
bool read_into(const fs::path& path, std::string& buffer) {
  buffer.clear();
  system::UniqueFd fd = system::posix::open(path, O_RDONLY).value_or(system::UniqueFd());
  if (!fd) return false;
  char chunk[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      // A signal can interrupt the read before any data arrives; that is no error, so the read is
      // tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Clearing a string normally keeps its capacity, so one huge file would hold its memory for the
// rest of the scan. Swapping with an empty string gives the memory back, while buffers up to the
// limit are kept for reuse.
void release_if_grown(std::string& buffer) {
  if (buffer.capacity() > kKeptBufferCapacity) std::string().swap(buffer);
}

void log_damaged(const HubContext& ctx, const fs::path& path, std::size_t n) {
  system::log_line("hub", fmt::format("could not read {} in {} ({} bytes): not valid JSON", hub::short_path_label(path),
                                      hub_key_of(ctx), n));
}

std::optional<Json> value_of(std::string_view raw) {
  auto v = parse_json(raw);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<std::string> text_of(std::string_view raw) {
  // The first character tells whether the value is a string, which spares parsing a long array or
  // object only to reject it.
  if (raw.empty() || raw[0] != '"') return std::nullopt;
  auto v = value_of(raw);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> number_of(std::string_view raw) {
  auto v = value_of(raw);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::int64_t> int_of(std::string_view raw) {
  auto v = value_of(raw);
  if (!v) return std::nullopt;
  return json_as_int(*v);
}

// Items that are not strings are dropped, so ["a", 1, "b"] gives "a" and "b". A value that is not
// an array gives nothing, which differs from the empty list that [] gives.
std::optional<std::vector<std::string>> texts_of(std::string_view raw) {
  auto v = value_of(raw);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *v)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Shared body of the three record readers: load the file, let the visitor fill a fresh record,
// then trim the buffer. The values passed to the visitor are views into the buffer, so it must
// copy what it keeps.
template <typename Record, typename Visit>
std::optional<Record> read_partial(const HubContext& ctx, const fs::path& path, std::string& buffer, Visit visit) {
  if (!read_into(path, buffer) || buffer.empty()) {
    release_if_grown(buffer);
    return std::nullopt;
  }
  Record record;
  bool ok = scan_top_level(buffer, [&](std::string_view key, std::string_view value) { visit(record, key, value); });
  // The size is taken first because releasing a grown buffer also empties it, and the log line
  // needs the byte count.
  std::size_t n = buffer.size();
  release_if_grown(buffer);
  // Damage may show up only after some keys were visited, so the half-filled record is thrown
  // away.
  if (!ok) {
    log_damaged(ctx, path, n);
    return std::nullopt;
  }
  return record;
}

}  // namespace

// Keys are visited as they are met, before the rest of the text is checked; a caller must drop
// what it gathered when the result is false. A repeated key is visited each time.
bool scan_top_level(std::string_view t, const std::function<void(std::string_view, std::string_view)>& visit) {
  system::JsonReader reader(t);
  if (!reader.begin_object()) return false;
  while (true) {
    auto key = reader.next_key();
    if (!key) return false;
    if (!*key) break;
    std::string name(**key);  // the key's view ends with the next read
    reader.peek();            // onto the value's first character
    std::size_t start = reader.offset();
    if (!reader.skip_value()) return false;
    // The value is cut from the original text, not decoded: for {"id": 7, "title": "x"} the
    // visitor gets 7 and then "x" with its quotes.
    visit(name, t.substr(start, reader.offset() - start));
  }
  return reader.expect_end().has_value();
}

std::optional<IssueBrief> read_issue_brief(const HubContext& ctx, const fs::path& path, std::string& buffer) {
  return read_partial<IssueBrief>(ctx, path, buffer, [](IssueBrief& b, std::string_view key, std::string_view value) {
    if (key == "mission") {
      b.mission = int_of(value);
    } else if (key == "updated") {
      b.updated = number_of(value);
    } else if (key == "id") {
      b.id = int_of(value).value_or(0);
    }
  });
}

std::optional<IssueSummary> read_issue_summary(const HubContext& ctx, const fs::path& path, std::string& buffer) {
  return read_partial<IssueSummary>(ctx, path, buffer, [](IssueSummary& s, std::string_view key, std::string_view v) {
    if (key == "id") {
      s.id = int_of(v).value_or(0);
    } else if (key == "mission") {
      // The flag records that the key is present, even when int_of finds no integer in its value.
      // Filters that need an issue without any mission test the flag, not the number.
      s.has_mission = true;
      s.mission = int_of(v);
    } else if (key == "due") {
      s.due = number_of(v);
    } else if (key == "updated") {
      s.updated = number_of(v);
    } else if (key == "status") {
      s.status = text_of(v);
    } else if (key == "title") {
      s.title = text_of(v);
    } else if (key == "assignee") {
      s.assignee = text_of(v);
    } else if (key == "labels") {
      s.labels = texts_of(v);
    } else if (key == "waitingOn") {
      s.waiting_on = text_of(v);
    } else if (key == "follows") {
      s.has_follows = true;
    } else if (key == "starting") {
      s.has_starting = true;
    } else if (key == "workflow") {
      s.has_workflow = true;
    } else if (key == "github") {
      s.has_github = true;
    }
  });
}

std::optional<MissionSummary> read_mission_summary(const HubContext& ctx, const fs::path& path, std::string& buffer) {
  auto summary =
      read_partial<MissionSummary>(ctx, path, buffer, [](MissionSummary& m, std::string_view key, std::string_view v) {
        if (key == "id") {
          m.id = int_of(v).value_or(0);
        } else if (key == "status") {
          m.status = text_of(v).value_or("");
        } else if (key == "title") {
          m.title = text_of(v);
        } else if (key == "agent") {
          m.agent = text_of(v);
        } else if (key == "branch") {
          m.branch = text_of(v);
        } else if (key == "directory") {
          m.directory = text_of(v);
        } else if (key == "workflowRun") {
          m.workflow_run = text_of(v);
        } else if (key == "updated") {
          m.updated = number_of(v);
        } else if (key == "docs") {
          m.docs = texts_of(v);
        } else if (key == "finished") {
          // This compares raw text, so only the bare literal true counts; a quoted "true" or a 1
          // gives false.
          m.finished = v == "true";
        } else if (key == "paused") {
          m.paused = v == "true";
        }
      });
  // Applies the same four-word rule as normalize_mission_status. A status that is not a string
  // arrives here as empty text and also becomes planning; a missing one already has that default.
  if (summary && summary->status != "planning" && summary->status != "running" && summary->status != "waiting" &&
      summary->status != "merged")
    summary->status = "planning";
  return summary;
}

// Rebuilds the name found on disk: number 7 with stem "007" gives "007.json", and without a stem
// "7.json".
std::string NumberedId::file_name() const { return (stem ? *stem : std::to_string(number)) + ".json"; }

// A folder that cannot be opened gives an empty list, and an error during the walk ends it with
// the entries found so far.
std::vector<NumberedId> numbered_json_ids(const fs::path& folder) {
  std::vector<NumberedId> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(".json")) continue;
    std::string_view stem(name.data(), name.size() - 5);
    std::string_view digits = stem;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // std::from_chars takes a leading minus but no plus, so the plus is removed first. A number
    // too large for 64 bits fails here and its file is passed over.
    std::string_view parse = stem.starts_with('+') ? stem.substr(1) : stem;
    std::int64_t n = 0;
    auto [p, err] = std::from_chars(parse.data(), parse.data() + parse.size(), n);
    if (err != std::errc() || p != parse.data() + parse.size()) continue;
    NumberedId id{n, std::nullopt};
    // Only a spelling that differs from the plain number is stored: "7" needs no stem, while
    // "007", "+7" and "-0" do.
    if (std::string(stem) != std::to_string(n)) id.stem = std::string(stem);
    out.push_back(std::move(id));
  }
  return out;
}

// Files that share a number still get a fixed order: 7, then +7, then 007 (plus sorts before
// zero), then 8.
void sort_numbered_ids(std::vector<NumberedId>& ids) {
  std::stable_sort(ids.begin(), ids.end(), [](const NumberedId& a, const NumberedId& b) {
    if (a.number != b.number) return a.number < b.number;
    if (a.stem.has_value() != b.stem.has_value()) return !a.stem.has_value();
    return a.stem.value_or("") < b.stem.value_or("");
  });
}

namespace {

// Each mission summary of the hub, by ascending file number, through one read buffer.
void for_each_mission_summary(const HubContext& ctx, const std::function<void(const MissionSummary&)>& step) {
  fs::path folder = ctx.hub_dir / "missions";
  auto ids = numbered_json_ids(folder);
  sort_numbered_ids(ids);
  std::string buffer;
  for (const auto& id : ids)
    if (auto summary = read_mission_summary(ctx, folder / id.file_name(), buffer)) step(*summary);
}

}  // namespace

// Ids are appended to what out already holds. A mission that cites several of the names is added
// once for its file, since the check stops at the first hit.
void missions_citing_docs(const HubContext& ctx, const std::set<std::string>& names, std::vector<std::int64_t>& out) {
  for_each_mission_summary(ctx, [&](const MissionSummary& m) {
    if (!m.docs) return;
    if (std::any_of(m.docs->begin(), m.docs->end(), [&](const std::string& d) { return names.contains(d); }))
      out.push_back(m.id);
  });
}

void missions_citing_doc(const HubContext& ctx, std::string_view name, std::vector<std::int64_t>& out) {
  missions_citing_docs(ctx, {std::string(name)}, out);
}

std::optional<OpenMission> find_open_mission_by_title(const HubContext& ctx, std::string_view lower_text) {
  std::optional<OpenMission> found;
  for_each_mission_summary(ctx, [&](const MissionSummary& m) {
    // The walk cannot be stopped early, so once a match is found the later missions are skipped
    // here and the lowest file number wins.
    if (found || m.status == "merged") return;
    std::string title = system::to_lower(m.title.value_or(""));
    // Only the title is lower-cased, so the caller must pass lower-case text. An empty text
    // matches the first mission that is not merged.
    if (title.starts_with(lower_text)) found = OpenMission{m.status, m.id, m.title.value_or("")};
  });
  return found;
}

}  // namespace bm::mcp
