#include "system/polish_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "system/json.h"
#include "system/log.h"
#include "system/time.h"

namespace bm::system {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kTrimBytes = 300001;
constexpr std::size_t kTrimLines = 5000;
constexpr std::size_t kKeptLines = 4000;

std::string local_stamp() {
  auto now = local_time_now();
  auto t = std::chrono::system_clock::to_time_t(now.utc) + now.offset;
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  int offset = now.offset;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return fmt::format("{}{}{:02}:{:02}", text, sign, offset / 3600, offset / 60 % 60);
}

Json list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// A failed trim leaves the file as it was: the new text goes beside it first.
void trim_if_due(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size < kTrimBytes) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  if (lines.size() <= kTrimLines) return;
  std::string kept;
  for (std::size_t i = lines.size() - kKeptLines; i < lines.size(); ++i) {
    kept += lines[i];
    kept += '\n';
  }
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(kept.data(), static_cast<std::streamsize>(kept.size())) || !out.flush()) return;
  }
  fs::rename(tmp, file, ec);
  if (ec) return;
  log_line("polish", fmt::format("record trimmed from {} to {} lines", lines.size(), kKeptLines));
}

}  // namespace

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
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_polish_log(const fs::path& data, PolishLogEntry entry) {
  if (entry.at.empty()) entry.at = local_stamp();
  std::string text = polish_log_line(entry);
  text += '\n';
  std::error_code ec;
  fs::create_directories(data / "logs", ec);
  fs::path file = data / "logs" / "polish.jsonl";
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    log_line("polish", fmt::format("record not written: {}", std::strerror(errno)));
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log_line("polish", fmt::format("record not written: {}", std::strerror(errno)));
      ::close(fd);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  trim_if_due(file);
}

}  // namespace bm::system
