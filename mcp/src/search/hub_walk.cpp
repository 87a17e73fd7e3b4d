/*
 * Walks the sources of a hub, such as issues, documents, missions, tasks and mail, and hands what
 * it finds to the callbacks in WalkCalls. search_hub picks the Walk methods by the wanted kinds
 * and runs them in a fixed order. Issues and missions go through scan_numbered, which reads files
 * on several threads, drops those that fail a check on the raw bytes and decodes the rest one by
 * one in order. Those two also use the process's search cache, which search_hub holds only for
 * that stretch. The other methods read one source at a time, several of them through the buffer
 * they share in Walk. A source that is missing or cannot be read is skipped, and the walk goes on.
 */
#include "search/hub_walk.h"

#include <fmt/format.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "bot/bot_folders.h"
#include "crm/contacts_db.h"
#include "crm/crm_file.h"
#include "hub/doc_tree.h"
#include "hub/docs_folder.h"
#include "hub/issue_store.h"
#include "mail/stored_search.h"
#include "mission/launch/approval.h"
#include "search/search_cache.h"
#include "store/store_scan.h"
#include "system/json.h"
#include "system/json_reader.h"
#include "system/lenient_path.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/threads.h"
#include "system/unique_fd.h"

namespace bm::mcp::search {
namespace fs = std::filesystem;
namespace {

// Seconds from the start of 1970 to the start of 2001 in UTC, 11323 days of 86400 seconds. Records
// store their times counted from 2001, and adding this gives the Unix seconds that hits carry.
constexpr double k2001 = 978'307'200.0;
// Capacity in bytes above which a read buffer is given back instead of kept for the next file.
constexpr std::size_t kKeptBuffer = 16384;
// Containers of the order keys of issue and mission hits; channels count from 1.
constexpr std::int64_t kIssueContainer = -1;
// Archived issues have a container of their own, so number 12 in each of the two folders gives two
// different keys, {-1, 12} and {-2, 12}.
constexpr std::int64_t kArchiveContainer = -2;
constexpr std::int64_t kMissionContainer = -3;

// An empty file gives true with an empty buffer, a file that cannot be opened false. The last read
// usually comes up short and fails, but its bytes still count, which is why gcount is tested too:
// 20000 bytes arrive as 8192, 8192 and 3616.
bool read_whole(const fs::path& path, std::string& buffer) {
  buffer.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char chunk[8192];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) buffer.append(chunk, static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

// Clearing a string keeps its storage, so one huge file would hold that memory for the rest of the
// walk. Swapping with a fresh string frees it.
void release_if_grown(std::string& buffer) {
  if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
}

bool has(const std::vector<std::string_view>& kinds, std::string_view k) {
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

// A member of another type counts as missing, so a malformed field costs only its own text and not
// the whole record.
std::string text_member(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<double> number_member(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Casting a double that does not fit is undefined behaviour, so the ends are clamped first and NaN
// becomes 0. The bounds are 2 to the power of 63, as INT64_MAX itself has no exact double. In
// range the fraction is cut off: 3.9 gives 3.
std::int64_t saturating(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// Accepts whole numbers written as decimals too, so 12.0 gives 12.
std::optional<std::int64_t> int_member(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number()) return saturating(it->get<double>());
  return std::nullopt;
}

// Puts a line break only between two non-empty parts, so missing fields leave no blank lines in a
// hit's text.
void join_into(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out += '\n';
  out += part;
}

// Number of files whose bytes are held at one time, which bounds the memory a large folder needs.
constexpr std::size_t kFetchChunk = 2048;
constexpr unsigned kMostFetchers = 8;

// Files named by a number, highest first, each handed over with its bytes. Several
// threads stat and read a chunk of files and run the raw check (pass) on them; the
// steps then run one by one in that order, so the answer is the one a single reader gives.
// Through the process's cache when the walk holds it.
void scan_numbered(SearchCache* cache, const fs::path& folder,
                   const std::function<bool(std::string_view bytes, bool careful)>& pass,
                   const std::function<void(std::string_view bytes, std::int64_t number)>& step) {
  auto ids = numbered_json_ids(folder);
  if (ids.empty()) return;
  // The steps see the highest number first, hence the reversal after sorting.
  sort_numbered_ids(ids);
  std::reverse(ids.begin(), ids.end());
  // The folder is opened once and its descriptor serves each fetch. A folder that cannot be opened
  // ends the scan without a step.
  auto opened = system::posix::open(folder, O_RDONLY | O_DIRECTORY);
  if (!opened || !*opened) return;
  system::UniqueFd dir = std::move(*opened);
  // One file's state between the threads and the steps. Each slot is written by the one thread
  // that drew its index, so the slots need no lock.
  struct Slot {
    Fetched fetched;
    bool careful = false;
    bool passed = false;
  };
  std::vector<Slot> slots(std::min(kFetchChunk, ids.size()));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With 5000 files the rounds take 2048, 2048 and 904. A round is fetched and stepped through
  // completely before the next begins.
  for (std::size_t start = 0; start < ids.size(); start += kFetchChunk) {
    const std::size_t count = std::min(kFetchChunk, ids.size() - start);
    // Runs on several threads at once, and so does pass, which therefore must not change anything
    // shared. The step callback has no such limit, as it runs on the calling thread alone.
    auto fetch = [&](std::size_t i) {
      Slot& slot = slots[i];
      fetch_file(cache, dir.get(), folder, ids[start + i].file_name(), slot.fetched);
      slot.passed = false;
      if (!slot.fetched.ok) return;
      // An unchanged file has its bytes in the cache, any other in the slot's own read.
      // take_fetched, which is also given the cache, is called only after the threads have ended.
      const std::string& bytes = slot.fetched.unchanged ? cache->files.find(slot.fetched.key)->second.bytes
                                                        : slot.fetched.read->bytes;
      slot.careful = needs_careful_read(bytes);
      slot.passed = pass(bytes, slot.careful);
    };
    // One thread for each 64 files begun, held to the core count and to kMostFetchers. 63 files
    // are read by the calling thread alone, 64 by two threads, and 500 would give 500 / 64 + 1 =
    // 8, or 4 on a machine with four cores.
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>({cores, kMostFetchers, count / 64 + 1}));
    // Hands out the indexes, each to one thread, so a slow file holds up only the thread that drew
    // it.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t i = next++; i < count; i = next++) fetch(i);
    };
    {
      // A helper that cannot start leaves its share to the others; this thread works too.
      std::vector<system::JoinableThread> helpers;
      // Counts from 1 because the calling thread is a worker as well. The helpers live in this
      // block, and the loop below needs them finished when the block ends, because it reads the
      // slots without any lock.
      for (unsigned t = 1; t < threads; ++t) {
        if (auto helper = system::spawn_joinable("bm-search-read", 0, worker)) helpers.push_back(std::move(*helper));
      }
      // With no helper at all, this call works through the whole round.
      worker();
    }
    for (std::size_t i = 0; i < count; ++i) {
      Slot& slot = slots[i];
      // Called for each slot, also when the file did not pass; a null result means there are no
      // bytes to step through.
      const std::string* bytes = take_fetched(cache, slot.fetched);
      if (bytes && slot.passed) step(*bytes, ids[start + i].number);
      // The slots are used again in the next round, so the bytes are let go here rather than held
      // beside those of later files.
      slot.fetched = Fetched{};
    }
  }
}

// Gives only JSON objects, so the callers can look up members without testing the type again.
// Anything else is logged with its path, and the scan goes on with the next file.
std::optional<Json> decoded(std::string_view bytes, const fs::path& folder, std::int64_t number) {
  auto v = parse_json(bytes);
  if (!v || !v->is_object()) {
    system::log_line("search", fmt::format("could not read {}: not valid JSON", (folder / fmt::format("{}.json", number)).string()));
    return std::nullopt;
  }
  return std::move(*v);
}

// One search's state. The reference members refer to search_hub's arguments, so a Walk must not
// outlive that call. buffer is shared by the methods that read whole files, which works because
// they run one after another on one thread. Apart from tasks, the methods that read project use it
// unchecked and may be called only when there is one.
struct Walk {
  const std::optional<WalkProject>& project;
  const fs::path& data;
  const SearchQuery& query;
  const WalkCalls& calls;
  SearchCache* cache = nullptr;
  std::string buffer;

  // An issue passes three gates, cheapest first: the raw check on the reading threads, the
  // caller's prefilter, then decoding. The open issues are scanned completely before the archive.
  void issues() {
    std::string prefix = hub::ticket_prefix(project->hub_dir);
    for (bool archive : {false, true}) {
      fs::path folder = project->hub_dir / "issues";
      if (archive) folder /= "archive";
      std::int64_t container = archive ? kArchiveContainer : kIssueContainer;
      auto pass = [&](std::string_view bytes, bool careful) {
        return raw_prefilter(query, bytes, "issue", {}, {}, {}, careful);
      };
      scan_numbered(cache, folder, pass, [&](std::string_view bytes, std::int64_t n) {
        OrderKey key{container, static_cast<std::uint64_t>(n)};
        // A true answer means that this record needs no hit, which saves parsing it.
        if (calls.prefilter && calls.prefilter("issue", bytes, key)) return;
        auto j = decoded(bytes, folder, n);
        if (!j) return;
        // The searchable text is the body followed by each comment's text, one below the other.
        std::string text = text_member(*j, "body");
        if (auto c = j->find("comments"); c != j->end() && c->is_array())
          for (const Json& comment : *c)
            if (comment.is_object()) join_into(text, text_member(comment, "text"));
        SearchHit hit;
        hit.order_key = key;
        hit.ref = fmt::format("{}-{}", prefix, n);
        hit.title = text_member(*j, "title");
        if (auto m = int_member(*j, "mission")) hit.links.push_back(fmt::format("mission:{}", *m));
        hit.text = text;
        hit.kind = "issue";
        // Without a time the hit keeps its default date.
        if (auto u = number_member(*j, "updated")) hit.date = *u + k2001;
        calls.sink(hit);
      });
    }
  }

  // Takes the same path as issues, but over one folder. The text is built from the goal, the
  // criteria and then the summary, branch and progress.
  void missions() {
    fs::path folder = project->hub_dir / "missions";
    auto pass = [&](std::string_view bytes, bool careful) {
      return raw_prefilter(query, bytes, "mission", {}, {}, {}, careful);
    };
    scan_numbered(cache, folder, pass, [&](std::string_view bytes, std::int64_t n) {
      OrderKey key{kMissionContainer, static_cast<std::uint64_t>(n)};
      if (calls.prefilter && calls.prefilter("mission", bytes, key)) return;
      auto j = decoded(bytes, folder, n);
      if (!j) return;
      std::string text = text_member(*j, "goal");
      if (auto c = j->find("criteria"); c != j->end() && c->is_array())
        for (const Json& criterion : *c)
          if (criterion.is_object()) join_into(text, text_member(criterion, "text"));
      for (const char* k : {"summary", "branch", "progress"}) join_into(text, text_member(*j, k));
      SearchHit hit;
      hit.order_key = key;
      // The id stored in the record wins over the number in the file name, which stands in when
      // the id is missing. The order key uses the file's number in both cases.
      hit.ref = fmt::format("mission:{}", int_member(*j, "id").value_or(n));
      std::string display = text_member(*j, "displayTitle");
      hit.title = display.empty() ? text_member(*j, "title") : display;
      hit.text = text;
      hit.kind = "mission";
      if (auto at = number_member(*j, "progressAt")) hit.date = *at + k2001;
      calls.sink(hit);
    });
  }

  // A record without a name passes the raw check only with every term (or any, for a
  // query that needs just one).
  bool raw_terms(std::string_view text, std::string_view kind, std::string_view name) {
    // With no terms at all, a query that needs all of them lets each record through, and one that
    // needs any lets none through.
    RawCheck check{text, name, kind, {}, {}};
    auto ok = [&](const SearchTerm& t) { return term_matches_raw(check, t); };
    return query.all_terms ? std::all_of(query.terms.begin(), query.terms.end(), ok)
                           : std::any_of(query.terms.begin(), query.terms.end(), ok);
  }

  // Unlike issues, documents are read here one at a time without the cache, and each one left
  // after the raw check goes to the sink.
  void documents() {
    auto tree = hub::read_doc_tree(project->hub_dir);
    std::map<std::string, std::string> ids = tree.ids.value_or(std::map<std::string, std::string>{});
    for (const hub::DocEntry& doc : hub::read_docs_folder(project->hub_dir)) {
      if (!read_whole(project->hub_dir / "docs" / (doc.name + ".md"), buffer)) continue;
      // The raw check may reject a document only if its bytes need no careful read. Otherwise the
      // document is passed on, as a mismatch in the raw bytes would prove nothing.
      if (!needs_careful_read(buffer) && !raw_terms(buffer, "doc", doc.name)) {
        release_if_grown(buffer);
        continue;
      }
      SearchHit hit;
      auto id = ids.find(doc.name);
      // A document that the tree gives an id is named by it; the others are referred to by name in
      // double brackets.
      hit.ref = id != ids.end() ? "doc:" + id->second : "[[" + doc.name + "]]";
      hit.title = doc.name;
      hit.text = buffer;
      hit.kind = "doc";
      // The modification time is in milliseconds, while hits carry seconds.
      hit.date = static_cast<double>(doc.modified) / 1000.0;
      calls.sink(hit);
      // Released only after the sink has returned, because the hit's text was taken from this
      // buffer.
      release_if_grown(buffer);
    }
  }

  // The files lie in the data folder, under the name of the hub's folder, and are visited in
  // sorted order without the reversal that issues get. One that cannot be read or parsed is
  // skipped without a log line.
  void workflows() {
    fs::path folder = data / "workflows" / project->hub_dir.filename();
    auto ids = numbered_json_ids(folder);
    sort_numbered_ids(ids);
    for (const auto& entry : ids) {
      if (!read_whole(folder / entry.file_name(), buffer)) continue;
      if (!needs_careful_read(buffer) && !raw_terms(buffer, "workflow", {})) continue;
      auto j = parse_json(buffer);
      release_if_grown(buffer);
      if (!j) continue;
      std::int64_t id = 0;
      std::string name;
      double created = 0;
      // Points into the parsed value j, so it is valid only within this pass of the loop.
      const Json* steps = nullptr;
      // Two layouts are accepted: an object with named members, or an array that starts with id,
      // name, creation time and steps, such as [7, "Build", 0, []]. In the object form missing
      // members get defaults; an array that does not fit is skipped.
      if (j->is_object()) {
        id = int_member(*j, "id").value_or(0);
        name = text_member(*j, "name");
        created = number_member(*j, "created").value_or(0);
        if (auto s = j->find("steps"); s != j->end()) steps = &*s;
      } else if (j->is_array() && j->size() >= 4 && (*j)[0].is_number() && (*j)[1].is_string() &&
                 (*j)[2].is_number()) {
        id = saturating((*j)[0].get<double>());
        name = (*j)[1].get<std::string>();
        created = (*j)[2].get<double>();
        steps = &(*j)[3];
      } else {
        continue;
      }
      // An object without steps still gives a hit with empty text, but steps of a wrong type drop
      // the workflow.
      if (steps && !steps->is_array()) continue;
      std::string text;
      if (steps)
        for (const Json& step : *steps) {
          if (!step.is_object()) continue;
          // A step adds its prompt, or its command when the prompt is missing or empty.
          std::string prompt = text_member(step, "prompt");
          join_into(text, prompt.empty() ? text_member(step, "command") : prompt);
        }
      SearchHit hit;
      hit.ref = fmt::format("wf:{}", id);
      hit.title = name;
      hit.text = text;
      hit.kind = "workflow";
      hit.date = created + k2001;
      calls.sink(hit);
    }
  }

  // There is no raw check here: each listed bot goes to the sink, whether or not it matches the
  // query.
  void bots() {
    for (const bot::Bot& b : bot::list_bots(bot::hub_bots_location(project->hub_dir))) {
      SearchHit hit;
      hit.ref = "@" + b.name;
      hit.title = hit.ref;
      hit.text = b.role;
      hit.kind = "bot";
      calls.sink(hit);
    }
  }

  // Works without a project as well. Tasks that name no project are always included. Those that
  // name one need either the approval mode "all" or a match with the current project's folder.
  void tasks() {
    const bool every_project = mission::approval_mode(data) == "all";
    std::optional<std::string> prefix;
    std::optional<fs::path> own;
    if (project) {
      prefix = hub::ticket_prefix(project->hub_dir);
      if (project->project_dir) own = system::canonicalize_lenient(*project->project_dir);
    }
    if (!read_whole(data / "scheduled.json", buffer)) return;
    auto list = parse_json(buffer);
    release_if_grown(buffer);
    if (!list || !list->is_array()) return;
    for (const Json& task : *list) {
      if (!task.is_object()) continue;
      std::string project_text = text_member(task, "project");
      if (!project_text.empty() && !every_project) {
        // Both paths are brought to canonical form first, so two spellings of one folder still
        // match. Without a project folder, a task that names a project is left out.
        if (!own || system::canonicalize_lenient(project_text) != *own) continue;
      }
      SearchHit hit;
      // The number means something only together with this project's ticket prefix. A task of
      // another project therefore gets no issue link, as the same number would point to the wrong
      // ticket here.
      if (auto issue = number_member(task, "issue");
          issue && prefix && (project_text.empty() || (project && project->project_dir == project_text)))
        hit.links.push_back(fmt::format("{}-{}", *prefix, saturating(*issue)));
      if (auto wf = int_member(task, "workflow")) hit.links.push_back(fmt::format("wf:{}", *wf));
      if (auto m = int_member(task, "mission")) hit.links.push_back(fmt::format("mission:{}", *m));
      std::string kind = text_member(task, "kind"), text = text_member(task, "text"),
                  result = text_member(task, "result");
      hit.ref = "task:" + text_member(task, "id");
      // A task of kind "run" with the text "tests" is titled "run: tests"; without text the kind
      // stands alone.
      hit.title = text.empty() ? kind : fmt::format("{}: {}", kind, text);
      std::string body = text;
      join_into(body, result);
      hit.text = body;
      hit.kind = "task";
      if (auto at = number_member(task, "at")) hit.date = *at + k2001;
      calls.sink(hit);
    }
  }

  // Reads the calendar as a stream and hands over each event as it comes, so the whole file is
  // never held as one parsed value. An empty file counts as no events and logs nothing.
  void events() {
    fs::path path = data / "calendar.json";
    if (!read_whole(path, buffer) || buffer.empty()) return;
    system::JsonReader r(buffer);
    // The reading sits in a lambda so that an error at any depth comes back as one result and is
    // logged in one place. Events handed over before the error stay handed over.
    auto walk = [&]() -> std::expected<void, std::string> {
      if (auto b = r.begin_object(); !b) return b;
      while (true) {
        auto k = r.next_key();
        if (!k) return std::unexpected(k.error());
        if (!*k) break;
        // Other members must still be read past, or the reader would not stand at the next key.
        if (**k != "events") {
          if (auto s = r.skip_value(); !s) return s;
          continue;
        }
        // A null in place of the list counts as an empty one.
        if (r.take_null()) continue;
        if (auto b = r.begin_array(); !b) return b;
        while (true) {
          auto more = r.next_element();
          if (!more) return std::unexpected(more.error());
          if (!*more) break;
          auto v = r.read_value();
          if (!v) return std::unexpected(v.error());
          // An element that is not an object ends the walk, so the events after it are not
          // reached.
          if (!v->is_object()) return std::unexpected(r.error("invalid type, expected struct Event"));
          EventText e{text_member(*v, "id"), text_member(*v, "title"), text_member(*v, "note"),
                      number_member(*v, "start").value_or(0)};
          // The start is passed on as stored, without the shift by k2001 that hits get here.
          calls.event_hit(e);
        }
      }
      // Anything left after the closing brace makes the file count as faulty, though its events
      // have been delivered by then.
      return r.expect_end();
    }();
    if (!walk)
      system::log_line("calendar", fmt::format("could not read events of {} ({} bytes): {}", path.string(),
                                               buffer.size(), walk.error()));
    release_if_grown(buffer);
  }

  // Contacts can come from the CRM file and from the database, each through its own callback, and
  // nothing here removes doubles between them. The database is read only if its file exists, and a
  // failure there is logged without holding back the deals.
  void crm_records() {
    fs::path file = bm::crm::crm_file(data);
    mcp::crm::stream_crm_texts(file, "accounts", [&](mcp::crm::CrmText t) { calls.crm_account_hit(t); });
    mcp::crm::stream_crm_texts(file, "contacts", [&](mcp::crm::CrmText t) { calls.crm_contact_hit(t); });
    if (fs::exists(bm::crm::collections_db_file(data))) {
      auto contacts = bm::crm::read_contacts_table(data);
      if (!contacts) {
        system::log_line("search", fmt::format("crm contacts not searched: {}", contacts.error()));
      } else {
        for (const auto& c : *contacts)
          calls.crm_db_contact_hit({c.id, c.name, c.email, c.phone, c.role, c.account, c.note, c.updated});
      }
    }
    mcp::crm::stream_crm_texts(file, "deals", [&](mcp::crm::CrmText t) { calls.crm_deal_hit(t); });
  }

  // Each group of words is a search of its own and gets the full cap, so the cap does not bound
  // the total. A message found by two groups reaches the sink twice. A failed group is logged and
  // the next one still runs.
  void mail(const std::vector<std::vector<std::string>>& groups, std::int64_t cap) {
    for (const auto& words : groups) {
      auto found = mail::search_stored_mail(data, words, cap, [&](const mail::StoredMailHit& m) {
        SearchHit hit;
        hit.ref = fmt::format("mail:{}", m.id);
        hit.title = m.subject;
        // The sender goes in front of the message text, so it is part of what a hit can match.
        std::string text = m.from;
        join_into(text, m.text);
        hit.text = text;
        hit.kind = "mail";
        hit.date = static_cast<double>(m.date_ms) / 1000.0;
        calls.sink(hit);
      });
      if (!found) system::log_line("search", fmt::format("mail not searched: {}", found.error()));
    }
  }
};

}  // namespace

// The order of the sources is fixed here and does not follow the order of kinds. Without a
// project, the kinds that live in a hub are passed over silently, while tasks, events, CRM records
// and mail need only the data folder.
void search_hub(const std::optional<WalkProject>& project, const fs::path& data,
                const std::vector<std::string_view>& kinds, const std::vector<std::vector<std::string>>& mail_words,
                std::int64_t candidate_cap, const SearchQuery& query, const MessageScope& scope, const WalkCalls& calls) {
  Walk walk{project, data, query, calls, nullptr, {}};
  if (project) {
    // Another search of this process holding the cache: this one reads from disk.
    SearchCache* cache = nullptr;
    // held must stay alive for as long as walk.cache is in use, since it is what keeps other
    // searches off the cache.
    auto held = try_take_search_cache(cache);
    walk.cache = cache;
    if (has(kinds, "issue")) walk.issues();
    if (has(kinds, "doc")) walk.documents();
    if (has(kinds, "message")) search_channel_messages(project->hub_dir, query, scope, calls.sink);
    if (has(kinds, "mission")) walk.missions();
    // Taken away before the release, so no later method can reach a cache that another search may
    // already hold.
    walk.cache = nullptr;
    if (cache) release_search_cache(held, *cache);
    if (has(kinds, "workflow")) walk.workflows();
    if (has(kinds, "bot")) walk.bots();
  }
  // From here on the sources belong to the data folder and are searched with or without a project.
  if (has(kinds, "task")) walk.tasks();
  if (has(kinds, "event")) walk.events();
  if (has(kinds, "crm")) walk.crm_records();
  if (has(kinds, "mail")) walk.mail(mail_words, candidate_cap);
}

}  // namespace bm::mcp::search
