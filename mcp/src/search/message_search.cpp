/*
 * Searches channel files from their end to their start and turns matching lines into hits. Each
 * file is read in windows cut at line starts; a raw check on the whole window comes first, and
 * only windows that pass are split into lines. A line then takes one of two ways: a simple one is
 * read off its bytes and scored straight into the hit list, the others are decoded in full and
 * given to the sink. The cheap checks may let a line through that does not match, as a later step
 * judges it again. One buffer serves all channels in turn.
 */
#include "search/message_search.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "hub/channel_post.h"
#include "project/channel_rows.h"
#include "search/message_line.h"
#include "system/posix.h"
#include "system/unique_fd.h"

namespace bm::mcp::search {
namespace fs = std::filesystem;
namespace {

// The starting size of a window; a longer line makes it double for that one window.
constexpr std::size_t kWindow = 65536;
constexpr std::size_t kKeptBuffer = 131072;

bool pure_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Fills the buffer with exactly n bytes, going on after short reads and interrupts. End of file
// before n bytes counts as failure, which happens when the file shrank after its size was taken.
bool read_at(int fd, std::string& buffer, std::uint64_t from, std::size_t n) {
  buffer.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buffer.data() + got, n - got, static_cast<off_t>(from + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// A simple line's fields read straight off its bytes; none sends it to the full read.
struct QuickLine {
  std::string_view author, text;
  double date = 0;
  bool never_hit = false;
};

std::optional<QuickLine> quick_read(std::string_view line) {
  std::string_view t = line;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  if (t.empty() || t.front() != '{' || t.back() != '}') return std::nullopt;
  // Without backslashes a string's raw bytes are its decoded bytes and no quote can stand inside
  // it, so a quoted key followed by a colon is a real key. A second brace, even one inside the
  // text, also sends the line to the full read.
  if (t.find('\\') != std::string_view::npos || t.find('{', 1) != std::string_view::npos) return std::nullopt;
  QuickLine q;
  auto a = raw_json_field(t, "\"a\"");
  auto tx = raw_json_field(t, "\"t\"");
  auto d = raw_json_field(t, "\"d\"");
  if (!a || !tx || !d) return std::nullopt;
  auto as = raw_json_string(*a);
  auto ts = raw_json_string(*tx);
  auto dn = raw_json_number(*d);
  if (!as || !ts || !dn) return std::nullopt;
  q.author = *as;
  q.text = *ts;
  double v = 0;
  auto [p, err] = std::from_chars(dn->data(), dn->data() + dn->size(), v);
  // The number must be used up to its last character and be finite; 1e999 is out of range and goes
  // to the full read.
  if (err != std::errc() || p != dn->data() + dn->size() || !std::isfinite(v)) return std::nullopt;
  q.date = v;
  if (auto n = raw_json_field(t, "\"n\"")) {
    if (n->starts_with("true")) {
      q.never_hit = true;
    } else if (!n->starts_with("false") && !n->starts_with("null")) {
      return std::nullopt;
    }
  }
  // The reply id is only checked here, not kept: a value such as -5 or 1.5 leaves the line to the
  // full read.
  if (auto r = raw_json_field(t, "\"r\"")) {
    if (!r->starts_with("null")) {
      auto rn = raw_json_number(*r);
      std::uint64_t u = 0;
      if (!rn) return std::nullopt;
      auto [rp, rerr] = std::from_chars(rn->data(), rn->data() + rn->size(), u);
      if (rerr != std::errc() || rp != rn->data() + rn->size()) return std::nullopt;
    }
  }
  return q;
}

struct ChannelWalk {
  const SearchQuery& query;
  const MessageScope& scope;
  const HitSink& sink;
  std::string& buffer;
  std::string channel;
  std::int64_t number = 0;
  bool ascii_channel = true;
  std::string prefix;

  void line(std::string_view text, std::uint64_t id, bool window_careful) {
    if (blank(text)) return;
    // The byte patterns that call for care hold no line feed, so a window without them has no such
    // line and the second scan is saved.
    const bool careful = window_careful && needs_careful_read(text);
    const bool plain = !scope.raw_unusable && scope.scoring;
    if (!careful) {
      if (!ascii_channel || query.target) {
        if (!raw_prefilter(query, text, "message", prefix, channel, {id, id}, false)) return;
      } else if (plain && !query.terms.empty()) {
        // Testing one term is a cheap first sieve. A term with a reference form is not used for
        // it, since it can match through the message id instead of the text.
        const SearchTerm& first = query.terms.front();
        RawCheck check{text, prefix, "message", channel, {id, id}};
        if (first.word_ref.kind == QueryRef::Kind::none && !term_matches_raw(check, first)) return;
      }
      if (ascii_channel) {
        if (auto q = quick_read(text)) {
          if (q->never_hit) return;
          if (plain && pure_ascii(q->author)) {
            std::string title = fmt::format("#{} {}", channel, q->author);
            // The line ends here with or without a score; no score means some word is missing, and
            // decoding could not change that.
            if (auto score = score_message(*scope.scoring, title, q->text, channel, id))
              insert_message_hit(*scope.scoring->hits, *score, {number, id}, channel, text, id, q->date);
            return;
          }
        }
      }
    }
    // Reached by lines the quick read could not finish, such as those with escapes or a non-ASCII
    // author. All terms are tested now, before the cost of decoding.
    if (plain && ascii_channel && !raw_prefilter(query, text, "message", prefix, channel, {id, id}, careful)) return;
    auto decoded = read_message_line(text);
    if (!decoded || decoded->never_hit) return;
    SearchHit hit;
    hit.order_key = OrderKey{number, id};
    hit.ref = fmt::format("msg:#{}/{}", channel, id);
    hit.title = fmt::format("#{} {}", channel, decoded->author);
    hit.text = decoded->text;
    if (decoded->reply_to) hit.links.push_back(fmt::format("msg:#{}/{}", channel, *decoded->reply_to));
    hit.kind = "message";
    hit.date = decoded->date;
    sink(hit);
  }

  // Works on the half-open range from begin to end, and each window's begin becomes the next one's
  // end. With 100000 bytes the first read starts at 34464; if its first line feed is at offset 99,
  // begin is 34564 and the next window covers the bytes before that.
  void file(int fd, std::uint64_t size) {
    std::uint64_t end = size;
    while (end > 0) {
      std::size_t want = kWindow;
      std::uint64_t begin = 0;
      while (true) {
        std::uint64_t start = end > want ? end - want : 0;
        if (!read_at(fd, buffer, start, static_cast<std::size_t>(end - start))) return;
        if (start == 0) {
          begin = 0;
          break;
        }
        // A line feed that ends the window starts no line inside it.
        auto lf = std::string_view(buffer).substr(0, buffer.size() - 1).find('\n');
        // The partial line in front is cut off and left to the next window. Were the final line
        // feed accepted here, begin would equal end and the outer loop would not advance.
        if (lf != std::string_view::npos) {
          buffer.erase(0, lf + 1);
          begin = start + lf + 1;
          break;
        }
        // No line starts inside the window, so the line is longer than it; the doubled range is
        // read again from the file.
        want *= 2;
      }
      std::string_view window = buffer;
      const bool careful = needs_careful_read(window);
      // The id range spans from an empty first line (begin + 1) to a last line without a line feed
      // (end + 1), so a message reference into this window is not ruled out.
      if (raw_prefilter(query, window, "message", prefix, channel, {begin + 1, end + 1}, careful)) {
        // Lines from the last to the first; a line's id is the position past its line feed.
        std::size_t stop = window.size();
        while (stop > 0) {
          std::size_t line_end = stop;
          if (window[line_end - 1] == '\n') --line_end;
          auto lf = line_end == 0 ? std::string_view::npos : window.rfind('\n', line_end - 1);
          std::size_t line_start = lf == std::string_view::npos ? 0 : lf + 1;
          // A line feed at file offset 10 gives id 11. A last line without one gets the id it will
          // have once the line feed is added.
          std::uint64_t id = begin + line_end + 1;
          line(window.substr(line_start, line_end - line_start), id, careful);
          stop = line_start;
        }
      }
      end = begin;
    }
  }
};

}  // namespace

// Each word must be found in the title or text or name this message, else there is no score. For
// words "build" and "fail", title "#build ann" and text "build failed, fail again", build gives 5
// + 1 and fail gives 2, so 8.
std::optional<std::int64_t> score_message(const ScoringContext& scoring, std::string_view title, std::string_view text,
                                          std::string_view channel, std::uint64_t id) {
  std::int64_t score = 0;
  for (std::size_t i = 0; i < scoring.words.size(); ++i) {
    const std::string& w = scoring.words[i];
    if (find_ignore_ascii_case(title, w)) {
      score += 5 + count_occurrences(text, w);
    } else if (int n = count_occurrences(text, w); n > 0) {
      // A word that only names the message adds nothing itself but keeps the line in.
      score += n;
    } else if (!(i < scoring.word_refs.size() && scoring.word_refs[i].names_message(channel, id))) {
      return std::nullopt;
    }
  }
  if (scoring.full_ref.names_message(channel, id)) score += 100;
  return score;
}

void search_channel_messages(const fs::path& hub_dir, const SearchQuery& query, const MessageScope& scope,
                             const HitSink& sink) {
  std::string buffer;
  std::int64_t number = 0;
  for (const std::string& name : project::list_channels(hub_dir)) {
    // Counted before any skip, so a channel that cannot be opened still uses up its number and the
    // others keep theirs.
    ++number;
    auto path = hub::channel_file(hub_dir, name);
    if (!path) continue;
    auto fd = system::posix::open(*path, O_RDONLY);
    if (!fd || !*fd) continue;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || st.st_size <= 0) continue;
    ChannelWalk walk{query, scope, sink, buffer, name, number, pure_ascii(name), "#" + name};
    walk.file(fd->get(), static_cast<std::uint64_t>(st.st_size));
    // One very long line can swell the shared buffer; the swap gives that memory back, which
    // clearing would not.
    if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
  }
}

}  // namespace bm::mcp::search
