/*
 * Keeps a log of polished texts, one JSON record per line, and turns it into statistics. Appending
 * writes the record, closes the file and then checks whether it has grown enough to be trimmed. A
 * line count kept for the whole process, guarded by one mutex, spares that check from reading the
 * entire file each time. Reading goes the other way: the text is split into lines, valid records
 * are added up per language and per project, and the sums become ranked rows and then JSON.
 */
#include "system/polish_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::system {
namespace {

namespace fs = std::filesystem;

// Both limits must be passed before a trim. Cutting to fewer lines than the limit leaves room for
// 1000 more, so the file is not rewritten at each append.
constexpr std::uintmax_t kTrimBytes = 300001;
constexpr std::size_t kTrimLines = 5000;
constexpr std::size_t kKeptLines = 4000;

// The offset in seconds is added to the UTC time first, so gmtime_r yields local clock values
// without consulting the time zone again.
std::string local_stamp() {
  auto now = local_time_now();
  auto t = std::chrono::system_clock::to_time_t(now.utc) + now.offset;
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  int offset = now.offset;
  // The sign is taken before the offset is made positive, as dividing a negative number would give
  // negative parts. An offset of -12600 prints as "-03:30": 12600 / 3600 is 3, and 210 % 60 is 30.
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return fmt::format("{}{}{:02}:{:02}", text, sign, offset / 3600, offset / 60 % 60);
}

Json list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// The lines counted so far in the file this process appends to. The file only grows
// between trims (a trim renames a new file over it), so new bytes are counted from where
// the last count ended and the whole file is read at most once per process.
struct LineCount {
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t bytes = 0;
  std::uint64_t newlines = 0;
  // True at the start, so an empty file counts as zero lines and not as one unfinished line.
  bool last_was_newline = true;
};

std::mutex& count_lock() {
  static std::mutex lock;
  return lock;
}
// Reached only through trim_if_due, which holds count_lock; another caller must take that lock as
// well.
LineCount& counted() {
  static LineCount count;
  return count;
}

// Fills the block with exactly the requested bytes or reports failure; reaching the end of the
// file early counts as failure. pread leaves the descriptor's position alone, so callers may read
// in any order.
bool read_at(int fd, std::uint64_t offset, std::string& block, std::size_t length) {
  block.resize(length);
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd, block.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The file's lines: its line feeds, and one more for a last line without one.
std::optional<std::uint64_t> count_lines(int fd, const struct stat& st) {
  // The saved count holds if device and inode match, the file has not shrunk, and the last counted
  // byte is still a line feed or still not one. That last test rereads a single byte.
  LineCount& c = counted();
  auto size = static_cast<std::uint64_t>(st.st_size);
  std::string block;
  // A file rewritten in place under the same name starts the count over.
  bool same = c.dev == st.st_dev && c.ino == st.st_ino && size >= c.bytes &&
              (c.bytes == 0 || (read_at(fd, c.bytes - 1, block, 1) && (block[0] == '\n') == c.last_was_newline));
  if (!same) c = LineCount{st.st_dev, st.st_ino, 0, 0, true};
  for (std::uint64_t at = c.bytes; at < size;) {
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 1 << 16));
    if (!read_at(fd, at, block, length)) return std::nullopt;
    for (char ch : block) c.newlines += ch == '\n';
    c.last_was_newline = block.back() == '\n';
    at += length;
    // Moved on after each whole block, so if a later read fails, the next call resumes here
    // without counting anything twice.
    c.bytes = at;
  }
  // "a\nb" has one line feed and an unfinished last line, which makes 2.
  return c.newlines + (c.last_was_newline ? 0 : 1);
}

// Where the last `keep` lines begin, found by reading back from the end.
std::optional<std::uint64_t> start_of_last_lines(int fd, std::uint64_t size, std::uint64_t keep) {
  std::string block;
  std::uint64_t end = size;
  std::uint64_t seen = 0;
  bool skip_final = true;  // the line feed that ends the last line starts nothing
  // For "a\nb\nc\n" and a keep of 2, the final line feed is passed over, those at 3 and 1 are
  // counted, and the result is 2, where "b" begins. With fewer lines than asked for, the whole
  // file is kept from 0.
  while (end > 0) {
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(end, 1 << 16));
    std::uint64_t from = end - length;
    if (!read_at(fd, from, block, length)) return std::nullopt;
    for (std::size_t i = length; i-- > 0;) {
      if (block[i] != '\n') {
        skip_final = false;
        continue;
      }
      if (skip_final) {
        skip_final = false;
        continue;
      }
      if (++seen == keep) return from + i + 1;
    }
    end = from;
  }
  return 0;
}

// A failed trim leaves the file as it was: the new text goes beside it first.
void trim_if_due(const fs::path& file) {
  // Held through the rewrite as well, so two threads of this process cannot trim at once.
  std::lock_guard guard(count_lock());
  auto opened = posix::open(file, O_RDONLY);
  if (!opened) return;
  int fd = opened->release();
  struct stat st {};
  // The size costs one fstat, so small files are turned away before any line is counted.
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < kTrimBytes) {
    ::close(fd);
    return;
  }
  auto lines = count_lines(fd, st);
  if (!lines || *lines <= kTrimLines) {
    ::close(fd);
    return;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  auto from = start_of_last_lines(fd, size, kKeptLines);
  std::string kept;
  // The size is the one taken before counting, so the count, the start and the copied range all
  // refer to the same stretch of the file.
  bool read = from && read_at(fd, *from, kept, static_cast<std::size_t>(size - *from));
  ::close(fd);
  if (!read) return;
  // Without this the next appended record would join the last kept line and make both unreadable.
  if (!kept.empty() && kept.back() != '\n') kept += '\n';
  fs::path tmp = file;
  tmp += ".tmp";
  if (!write_file_atomic(file, kept, {.mode = 0666, .private_folder = false, .durable = false, .temp = tmp})) return;
  log_line("polish", fmt::format("record trimmed from {} to {} lines", *lines, kKeptLines));
}

}  // namespace

// The time, kind and character count are written in any case. The reader takes a missing field as
// empty, zero or false, so leaving the others out loses nothing.
std::string polish_log_line(const PolishLogEntry& entry) {
  Json line = Json::object();
  line["at"] = entry.at;
  line["kind"] = entry.kind;
  if (!entry.project.empty()) line["project"] = entry.project;
  if (!entry.agent.empty()) line["agent"] = entry.agent;
  if (!entry.lang.empty()) line["lang"] = entry.lang;
  line["chars"] = entry.chars;
  if (entry.flagged != 0) line["flagged"] = entry.flagged;
  if (entry.fixed) line["fixed"] = true;
  if (entry.polished) line["polished"] = true;
  if (!entry.rewritten.empty()) line["rewritten"] = list(entry.rewritten);
  if (!entry.ignored.empty()) line["ignored"] = list(entry.ignored);
  if (entry.sent_back) line["sent_back"] = true;
  if (!entry.stripped.empty()) line["stripped"] = list(entry.stripped);
  return system::json_text(line);
}

void append_polish_log(const fs::path& data, PolishLogEntry entry) {
  if (entry.at.empty()) entry.at = local_stamp();
  std::string text = polish_log_line(entry);
  // The line feed joins the record before writing, so both go out through the same write_all call.
  text += '\n';
  std::error_code ec;
  // The error is not looked at here: if the folder is missing, the open below fails and that gets
  // logged.
  fs::create_directories(data / "logs", ec);
  fs::path file = data / "logs" / "polish.jsonl";
  auto fd = posix::open(file, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (!fd) {
    log_line("polish", fmt::format("record not written: {}", fd.error().text()));
    return;
  }
  if (auto written = posix::write_all(fd->get(), text); !written) {
    log_line("polish", fmt::format("record not written: {}", written.error().text()));
    return;
  }
  // Closed before the trim, which opens the file anew and may put another file in its place.
  fd->reset();
  trim_if_due(file);
}

namespace {

// A missing key or a value that is no array gives an empty list, and items that are not strings
// are skipped, so an odd record cannot stop the summary.
std::vector<std::string> text_list(const Json& record, const char* key) {
  std::vector<std::string> out;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Anything but an unsigned number, a negative one included, counts as 0.
std::uint64_t count_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

void set_rate(PolishRow& row) {
  std::uint64_t both = row.rewritten + row.ignored;
  if (both == 0)
    row.rate.reset();
  else
    row.rate = (row.rewritten * 100 + both / 2) / both;
}

Json row_json(const PolishRow& row) {
  return Json{{"name", row.name},         {"calls", row.calls},     {"flagged", row.flagged},
              {"rewritten", row.rewritten}, {"ignored", row.ignored},
              {"rate", row.rate ? Json(*row.rate) : Json(nullptr)}};
}

}  // namespace

std::vector<PolishRow> top_polish_rows(const std::map<std::string, PolishRow>& rows) {
  std::vector<PolishRow> out;
  for (const auto& [name, row] : rows) {
    PolishRow r = row;
    r.name = name;
    set_rate(r);
    out.push_back(std::move(r));
  }
  // Flagged phrases carry no weight: 3 calls, 2 rewritten and 1 ignored weigh 6, however many were
  // flagged.
  auto weight = [](const PolishRow& r) { return r.calls + r.rewritten + r.ignored; };
  std::stable_sort(out.begin(), out.end(), [&](const PolishRow& a, const PolishRow& b) {
    if (weight(a) != weight(b)) return weight(a) > weight(b);
    return a.name < b.name;
  });
  if (out.size() > 8) out.resize(8);
  return out;
}

PolishSummary summarize_polish_log(std::string_view text) {
  PolishSummary summary;
  std::map<std::string, PolishRow> languages, projects;
  std::map<std::string, std::uint64_t> stripped;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line feed. npos + 1 would wrap to 0 and start the same text again
    // without end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    auto record = parse_json(line);
    if (!record || !record->is_object()) continue;
    auto at = record->find("at");
    auto kind_it = record->find("kind");
    if (at == record->end() || !at->is_string() || kind_it == record->end() || !kind_it->is_string()) continue;
    // Counted before the kind is looked at, so stripped words from both tool records and posts are
    // included, even from posts that were not polished.
    for (const auto& word : text_list(*record, "stripped")) ++stripped[word];
    const bool tool = kind_it->get<std::string>() == "polish";
    std::uint64_t flagged = count_of(*record, "flagged");
    std::uint64_t rewritten = text_list(*record, "rewritten").size();
    std::uint64_t ignored = text_list(*record, "ignored").size();
    if (tool) {
      summary.total.calls += 1;
      summary.total.flagged += flagged;
    } else {
      if (flag_of(*record, "sent_back")) ++summary.sent_back;
      // An unpolished post stops here, before the maps are touched, so it creates no language or
      // project row.
      if (!flag_of(*record, "polished")) continue;
      ++summary.posts;
      summary.total.rewritten += rewritten;
      summary.total.ignored += ignored;
    }
    std::string lang = text_of(*record, "lang");
    std::string project = text_of(*record, "project");
    // Indexing creates a missing row with zeros. Tool records add only calls and flagged phrases,
    // posts only rewritten and ignored ones, so a row's rate rests on posts alone.
    for (PolishRow* row : {&languages[lang.empty() ? "?" : lang], &projects[project.empty() ? "-" : project]}) {
      if (tool) {
        row->calls += 1;
        row->flagged += flagged;
      } else {
        row->rewritten += rewritten;
        row->ignored += ignored;
      }
    }
  }
  set_rate(summary.total);
  summary.by_language = top_polish_rows(languages);
  summary.by_project = top_polish_rows(projects);
  summary.stripped.assign(stripped.begin(), stripped.end());
  // The map delivered the words in order and the sort is stable, so words with equal counts stay
  // sorted by name. Unlike the rows, this list is not cut.
  std::stable_sort(summary.stripped.begin(), summary.stripped.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return summary;
}

PolishSummary read_polish_summary(const fs::path& data) {
  std::ifstream in(data / "logs" / "polish.jsonl", std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // One invalid byte discards the whole text, not just its line.
  if (in.bad() || !is_valid_utf8(text)) text.clear();
  return summarize_polish_log(text);
}

Json polish_summary_json(const PolishSummary& summary) {
  Json languages = Json::array(), projects = Json::array(), stripped = Json::array();
  for (const auto& row : summary.by_language) languages.push_back(row_json(row));
  for (const auto& row : summary.by_project) projects.push_back(row_json(row));
  // Written as [word, count] pairs in an array, which keeps the ranking.
  for (const auto& [word, count] : summary.stripped) stripped.push_back(Json::array({word, count}));
  return Json{{"total", row_json(summary.total)}, {"byLanguage", languages}, {"byProject", projects},
              {"posts", summary.posts},           {"sentBack", summary.sent_back}, {"stripped", stripped}};
}

}  // namespace bm::system
