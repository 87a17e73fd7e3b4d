/*
 * Answers one search call with a text of ranked hit lines. The project, limit, query and kinds are
 * read first, and an error there ends the call before the walk. search_hub then walks the records
 * and calls back into one Search object: prefilter turns records away from their raw bytes, and
 * score ranks full hits into a bounded list. Accounts supply names to contacts and deals, so the
 * order in which the walk delivers them matters. At the end top_hits_finish turns the list into
 * the hits that are logged and printed.
 */
#include "search/search_tool.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "search/hub_walk.h"
#include "store/store_projects.h"
#include "system/lenient_path.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/tool_argument.h"

namespace bm::mcp::search {
namespace fs = std::filesystem;
namespace {

// The seconds from 1970 to 2001 in UTC, 11323 days of 86400 seconds. Adding them turns a time
// counted from 2001 into Unix time.
constexpr double k2001 = 978'307'200.0;
constexpr std::string_view kKindsError = "kinds are issue, doc, message, mission, workflow, task, event, crm, mail, bot.";

// Tries the word as it is, then without one final "s", then as an alias: "deals" becomes "deal",
// which is no kind itself but an alias of crm. The entry must already be lower case. The returned
// view points at constant text and outlives the argument.
std::optional<std::string_view> kind_of(std::string entry) {
  for (std::string_view k : kKinds)
    if (entry == k) return k;
  if (entry.ends_with('s')) entry.pop_back();
  for (std::string_view k : kKinds)
    if (entry == k) return k;
  static const std::map<std::string, std::string_view, std::less<>> kAliases = {
      {"msg", "message"},   {"channel", "message"},  {"ticket", "issue"},  {"document", "doc"},
      {"deal", "crm"},      {"contact", "crm"},      {"account", "crm"},   {"email", "mail"},
      {"schedule", "task"}, {"scheduled", "task"},   {"calendar", "event"}, {"wf", "workflow"},
  };
  if (auto it = kAliases.find(entry); it != kAliases.end()) return it->second;
  return std::nullopt;
}

// Takes a comma-separated string or an array, whose items that are not strings are skipped. One
// unknown kind fails the whole call, while no kind at all means every kind. "Issues, ticket" gives
// issue once, as both entries lead to the same kind.
std::expected<std::vector<std::string_view>, std::string> read_kinds(const Json& arguments) {
  std::vector<std::string> entries;
  if (auto it = arguments.find("kinds"); it != arguments.end()) {
    if (it->is_string()) {
      std::string_view rest = it->get_ref<const std::string&>();
      while (true) {
        auto comma = rest.find(',');
        entries.emplace_back(rest.substr(0, comma));
        // A comma at the end leaves one empty entry, which the loop below skips.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (it->is_array()) {
      for (const Json& e : *it)
        if (e.is_string()) entries.push_back(e.get<std::string>());
    }
  }
  std::vector<std::string_view> kinds;
  for (const auto& raw : entries) {
    std::string entry = system::to_lower(system::trim(raw));
    if (entry.empty()) continue;
    auto kind = kind_of(entry);
    if (!kind) return std::unexpected(std::string(kKindsError));
    if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) kinds.push_back(*kind);
  }
  if (kinds.empty()) kinds.assign(std::begin(kKinds), std::end(kKinds));
  return kinds;
}

// A limit that is negative, fractional or of another type counts as not given, so the caller's
// default applies instead of an error.
std::optional<std::uint64_t> read_limit(const Json& arguments) {
  auto it = arguments.find("limit");
  if (it == arguments.end()) return std::nullopt;
  // This test comes first because a value above the signed 64-bit range would not survive the
  // signed read below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
  }
  if (it->is_number_float()) {
    double v = it->get<double>();
    // The upper bound stays below 2 to the power of 64, about 1.845e19, because casting a larger
    // double is undefined. 30.0 gives 30, while 2.5 and NaN give no limit.
    if (v >= 0 && std::floor(v) == v && v < 1.8e19) return static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  if (it->is_string()) return system::parse_plus_unsigned<std::uint64_t>(system::trim(it->get_ref<const std::string&>()));
  return std::nullopt;
}

// Full Unicode lower case: the capital I with dot becomes i and a combining dot, the
// one mapping the simple table gives as a single character.
std::string unicode_lower(std::string_view text) {
  std::string t(text);
  // Two bytes become three, so the search goes on 3 bytes later, behind the replacement.
  for (std::size_t at = t.find("\xC4\xB0"); at != std::string::npos; at = t.find("\xC4\xB0", at + 3))
    t.replace(at, 2, "i\xCC\x87");
  return system::to_lower(t);
}

bool only_digits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ascii(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The query's words: lower-cased, split at Unicode white space.
std::vector<std::string> words_of(std::string_view lower) {
  std::vector<std::string> out;
  std::string collapsed = system::collapse_white_space(lower);
  std::string_view rest = collapsed;
  while (!rest.empty()) {
    auto blank = rest.find(' ');
    out.emplace_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return out;
}

bool same_ascii_nocase(std::string_view a, std::string_view b) {
  // With equal sizes a match can start only at the first byte, which makes the find a test for
  // equality.
  return a.size() == b.size() && find_ignore_ascii_case(a, system::to_lower_ascii(b)).has_value();
}

int count_lower(std::string_view hay, std::string_view needle) {
  int n = 0;
  std::size_t from = 0;
  // At most five occurrences count, so a long text that repeats a word cannot outweigh everything
  // else. Occurrences do not overlap: "aaaa" holds "aa" twice.
  while (n < 5) {
    auto at = hay.find(needle, from);
    if (at == std::string_view::npos) break;
    ++n;
    from = at + needle.size();
  }
  return n;
}

// The state of one search call, shared by its two callbacks on one thread.
struct Search {
  ScoringContext scoring;
  TopHits hits;
  std::string full_lower;
  bool all_ascii = true, raw_safe = true, raw_safe_no_colon = true;
  std::map<std::string, std::string> account_names;
  std::set<std::string> contact_ids;

  // Judges a record by its raw JSON bytes. True means that it lacks a word of the query or would
  // rank too low to be kept; every doubt gives false, which leaves the decision to score. The
  // points lean high, since matches in keys and other fields count too.
  bool prefilter(std::string_view kind, std::string_view raw, const std::optional<OrderKey>& key) {
    // While the list has room, even the lowest score can enter, so there is no rank to fail.
    if (hits.entries.size() < hits.capacity) return false;
    if (!(kind == "issue" ? raw_safe_no_colon : raw_safe)) return false;
    if (kind == "mission" && (raw.find("\"progressAt\"") != std::string_view::npos ||
                              raw.find("\"lined\"") != std::string_view::npos))
      return false;
    auto plain_string = [](std::string_view rest) -> std::optional<std::string_view> { return raw_json_string(rest); };
    RawValue title = raw_json_value(raw, "\"title\"");
    if (title.state != RawValue::State::found) return false;
    auto title_text = plain_string(title.rest);
    if (!title_text) return false;
    std::optional<std::string_view> display;
    RawValue d = raw_json_value(raw, "\"displayTitle\"");
    if (d.state == RawValue::State::undecided) return false;
    if (d.state == RawValue::State::found) {
      display = plain_string(d.rest);
      if (!display) return false;
    }
    double date = 0;
    if (kind == "issue") {
      RawValue u = raw_json_value(raw, "\"updated\"");
      if (u.state != RawValue::State::found) return false;
      auto n = raw_json_number(u.rest);
      double v = 0;
      // A date that does not parse fully into a finite number leaves the rank open, so the record
      // is not turned away.
      if (!n || std::from_chars(n->data(), n->data() + n->size(), v).ec != std::errc() || !std::isfinite(v))
        return false;
      date = v + k2001;
    }
    std::int64_t score = 0;
    for (std::size_t i = 0; i < scoring.words.size(); ++i) {
      const std::string& w = scoring.words[i];
      if (find_ignore_ascii_case(*title_text, w)) {
        // The raw count includes the title itself: a title word counted 3 times in the raw bytes
        // gives 5 + 3 = 8 points.
        score += 5 + count_occurrences(raw, w);
        continue;
      }
      bool in_display = display && find_ignore_ascii_case(*display, w);
      int n = count_occurrences(raw, w);
      if (in_display) score += 5;
      score += n;
      // Each word must match somewhere, so one missing word settles it. A word that reads as a
      // reference is excepted, because score also accepts it when it equals the hit's reference,
      // which the raw bytes need not spell that way.
      if (n == 0 && !in_display && scoring.word_refs[i].kind == QueryRef::Kind::none) return true;
    }
    const QueryRef& full = scoring.full_ref;
    // Mirrors the 100 points score gives when the whole query is the hit's reference. The digits
    // may stand anywhere in the bytes, so the bonus is granted more freely here.
    if (((full.kind == QueryRef::Kind::mission && kind == "mission") ||
         (full.kind == QueryRef::Kind::ticket && kind == "issue")) &&
        raw.find(full.digits) != std::string_view::npos)
      score += 100;
    if (top_hits_position(hits.entries, score, key, date) >= hits.capacity) {
      // The record still counts as a hit, just as top_hits_insert counts one before it looks at
      // its place.
      ++hits.count;
      return true;
    }
    return false;
  }

  // Each word must occur in the text or title or equal the reference, otherwise the record is
  // dropped uncounted. A word earns one point per occurrence in the text, up to five, and five
  // more for the title. With "login" in the title and twice in the text, and "crash" once in the
  // text, the score is 7 + 1 = 8.
  void score(const SearchHit& hit) {
    std::int64_t score = 0;
    if (all_ascii) {
      for (const std::string& w : scoring.words) {
        bool in_title = find_ignore_ascii_case(hit.title, w).has_value();
        auto at = find_ascii_nocase(hit.text, w);
        if (at) {
          int n = 1;
          std::size_t from = *at + w.size();
          while (n < 5) {
            auto next = find_ascii_nocase(hit.text.substr(std::min(from, hit.text.size())), w);
            if (!next) break;
            ++n;
            // `next` is relative to the cut text, so it is added to `from`. A word of 3 bytes
            // found at 10 sets `from` to 13; a next match 4 bytes on moves it to 20.
            from += *next + w.size();
          }
          score += n + (in_title ? 5 : 0);
        } else if (in_title) {
          score += 5;
        } else if (!same_ascii_nocase(hit.ref, w)) {
          return;
        }
      }
      if (same_ascii_nocase(hit.ref, full_lower)) score += 100;
    } else {
      // Folding ASCII letters alone would miss a word such as "École", so with any non-ASCII word
      // in the query the three texts are lowered in full, the same way as the query was.
      std::string title = unicode_lower(hit.title), ref = unicode_lower(hit.ref), text = unicode_lower(hit.text);
      for (const std::string& w : scoring.words) {
        int n = count_lower(text, w);
        bool in_title = title.find(w) != std::string::npos;
        if (n == 0 && !in_title && w != ref) return;
        score += n + (in_title ? 5 : 0);
      }
      if (full_lower == ref) score += 100;
    }
    top_hits_insert(hits, hit, score);
  }

  static SearchHit crm_hit(const mcp::crm::CrmText& t, std::string title) {
    SearchHit hit;
    hit.ref = "crm:" + t.id;
    hit.title = std::move(title);
    hit.kind = "crm";
    hit.date = t.updated + k2001;
    return hit;
  }

  std::string account_name(const std::string& id) {
    // An id not delivered so far gives an empty name, which join_lines leaves out. Accounts must
    // therefore come before the contacts and deals that name them.
    auto it = account_names.find(id);
    return it == account_names.end() ? std::string() : it->second;
  }

  void contact(const mcp::crm::CrmText& t) {
    // The account's name is part of the text, so a contact is also found by the name of its
    // account.
    std::string text = join_lines({t.email, t.phone, t.role, account_name(t.account), t.note});
    SearchHit hit = crm_hit(t, t.name);
    hit.text = text;
    if (!t.account.empty()) hit.links.push_back("crm:" + system::to_lower(t.account));
    score(hit);
  }
};

}  // namespace

RawValue raw_json_value(std::string_view raw, std::string_view key) {
  // Looks at the first occurrence alone. The quoted text may be a value instead of a key, so
  // without a colon after it the answer is undecided, not absent. For {"title" : "Fix"} the rest
  // begins at the quote before Fix. The rest is a view into `raw` and lives no longer than it.
  auto at = find_ignore_ascii_case(raw, key);
  if (!at) return {};
  std::size_t i = *at + key.size();
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\n' || raw[i] == '\r')) ++i;
  if (i >= raw.size() || raw[i] != ':') return {RawValue::State::undecided, {}};
  ++i;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\n' || raw[i] == '\r')) ++i;
  return {RawValue::State::found, raw.substr(i)};
}

std::string join_lines(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (std::string_view t : texts) {
    if (t.empty()) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

fs::path data_dir_of_hub(const fs::path& hub_dir) {
  if (hub_dir.parent_path().filename() == "hub") return hub_dir.parent_path().parent_path();
  return system::data_dir();
}

std::expected<std::string, std::string> run_search_tool(std::string_view /*name*/, const Json& arguments,
                                                        const std::optional<HubContext>& session) {
  // 1. Project.
  std::optional<HubContext> project = session;
  fs::path data = session ? data_dir_of_hub(session->hub_dir) : system::data_dir();
  if (auto it = arguments.find("project"); it != arguments.end() && it->is_string()) {
    std::string_view text = system::trim(it->get_ref<const std::string&>());
    if (!text.empty()) {
      // Without a session the approval is judged on an empty context.
      bool all = approval_is_all(session.value_or(HubContext{}), data);
      auto found = find_hub_project(data, text, all);
      if (!found) return std::unexpected(found.error());
      // Another project's records are read only at approval level "all".
      bool own = session && system::canonicalize_lenient(found->hub_dir) == system::canonicalize_lenient(session->hub_dir);
      if (!own && !all) return std::unexpected(std::string("Cross-project access via \"project\" requires approval level \"all\"."));
      // The other project is searched under the session's approval, not under one of its own.
      project = HubContext{found->hub_dir, found->project_dir, session ? session->approval : std::nullopt};
    }
  }
  // 2. Limit.
  std::optional<std::uint64_t> given = read_limit(arguments);
  std::uint64_t limit = given.value_or(30);
  // 3. Query.
  auto q = arguments.find("query");
  if (q == arguments.end() || !q->is_string() || system::trim(q->get_ref<const std::string&>()).empty())
    return std::unexpected(system::argument_problem(arguments, "query", system::ArgumentKind::text));
  std::string query_text(system::trim(q->get_ref<const std::string&>()));
  // 4. Kinds.
  auto kinds = read_kinds(arguments);
  if (!kinds) return std::unexpected(kinds.error());
  // 5. Words and terms.
  auto started = std::chrono::steady_clock::now();
  Search s;
  s.full_lower = unicode_lower(query_text);
  std::vector<std::string> words = words_of(s.full_lower);
  // The clamp to 1000 keeps the cast in range, and top_hits_new narrows the number further to 1
  // through 200: a limit of 0 keeps one hit, a limit of 500 keeps 200.
  s.hits = top_hits_new(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 1000)), words);
  SearchQuery query;
  query.all_terms = true;
  for (const auto& w : words) query.terms.push_back({parse_query_ref(w), split_terms(w, true), w});
  // Words with a character other than a digit come first, then longer before shorter, and ties
  // keep the query's order: "12 fix login" becomes login, fix, 12. `words` itself stays in the
  // order of the query, which the snippets rely on.
  std::stable_sort(query.terms.begin(), query.terms.end(), [](const SearchTerm& a, const SearchTerm& b) {
    bool da = only_digits(a.word), db = only_digits(b.word);
    if (da != db) return !da;
    return a.word.size() > b.word.size();
  });
  s.scoring.full_ref = parse_query_ref(s.full_lower);
  s.scoring.words = words;
  // Runs parallel to `scoring.words`; prefilter reads both with one index.
  for (const auto& w : words) s.scoring.word_refs.push_back(parse_query_ref(w));
  // This points into `s` itself, so `s` must not be copied or moved from here on.
  s.scoring.hits = &s.hits;
  for (const auto& w : words) {
    if (!ascii(w)) s.all_ascii = false;
    // JSON may write these characters escaped, so their absence from the raw bytes would prove
    // nothing. The same holds for non-ASCII letters, which are added below.
    if (w.find_first_of("\"/\\") != std::string::npos) s.raw_safe = false;
    if (w.find(':') != std::string::npos) s.raw_safe_no_colon = false;
  }
  s.raw_safe = s.raw_safe && s.all_ascii;
  // Must follow the line above, so that it takes in the ASCII condition too.
  s.raw_safe_no_colon = s.raw_safe_no_colon && s.raw_safe;
  // 6. Walk.
  std::uint64_t cap = limit >= 6 ? std::min<std::uint64_t>(limit, 50) * 4 : 20;
  MessageScope scope{!s.all_ascii, &s.scoring};
  WalkCalls calls;
  // The callbacks hold `s` by reference, so they must not be called after this function returns.
  calls.prefilter = [&](std::string_view kind, std::string_view raw, const std::optional<OrderKey>& key) {
    return s.prefilter(kind, raw, key);
  };
  calls.sink = [&](const SearchHit& hit) { s.score(hit); };
  calls.event_hit = [&](const EventText& e) {
    SearchHit hit;
    hit.ref = "event:" + e.id;
    hit.title = e.title;
    hit.text = e.note;
    hit.kind = "event";
    hit.date = e.start + k2001;
    s.score(hit);
  };
  calls.crm_account_hit = [&](const mcp::crm::CrmText& t) {
    // The name is stored whether or not the account itself matches, since contacts and deals look
    // it up later.
    s.account_names[t.id] = t.name;
    std::string text = join_lines({t.site, t.note});
    SearchHit hit = s.crm_hit(t, t.name);
    hit.text = text;
    s.score(hit);
  };
  calls.crm_contact_hit = [&](const mcp::crm::CrmText& t) {
    s.contact_ids.insert(t.id);
    s.contact(t);
  };
  calls.crm_db_contact_hit = [&](const DbContact& c) {
    // A contact already delivered by crm_contact_hit wins over the database row with the same id.
    // This works only for contacts that came before the row.
    if (s.contact_ids.contains(c.id)) return;
    mcp::crm::CrmText t;
    t.id = c.id;
    t.name = c.name;
    t.email = c.email;
    t.phone = c.phone;
    t.role = c.role;
    t.account = c.account;
    t.note = c.note;
    t.updated = c.updated;
    s.contact(t);
  };
  calls.crm_deal_hit = [&](const mcp::crm::CrmText& t) {
    // With the account's name in the text, a deal is also found by the name of its account.
    std::string text = join_lines({s.account_name(t.account), t.stage, t.note});
    SearchHit hit = s.crm_hit(t, t.title);
    hit.text = text;
    if (!t.account.empty()) hit.links.push_back("crm:" + system::to_lower(t.account));
    if (!t.contact.empty()) hit.links.push_back("crm:" + system::to_lower(t.contact));
    s.score(hit);
  };
  std::optional<WalkProject> walk_project;
  if (project) walk_project = WalkProject{project->hub_dir, project->project_dir};
  search_hub(walk_project, data, *kinds, {words}, static_cast<std::int64_t>(cap), query, scope, calls);
  // 9. Finish.
  std::vector<FoundHit> found = top_hits_finish(s.hits);
  system::release_memory_now();
  // 10. Log line.
  std::string kinds_text;
  // read_kinds drops duplicates, so equal sizes mean that every kind was asked for.
  if (kinds->size() == std::size(kKinds)) {
    kinds_text = "all";
  } else {
    // Going through kKinds gives the log one fixed order, whatever order the caller used.
    for (std::string_view k : kKinds)
      if (std::find(kinds->begin(), kinds->end(), k) != kinds->end()) {
        if (!kinds_text.empty()) kinds_text += ',';
        kinds_text += k;
      }
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  system::log_line("search", fmt::format("search \"{}\" kinds {}: {} hit(s), {} shown, in {} ms",
                                         one_line(query_text, 80), kinds_text, s.hits.count, found.size(), ms));
  // 11. Answer.
  if (found.empty()) return fmt::format("nothing holds \"{}\"", query_text);
  std::string counts;
  for (std::string_view k : kKinds) {
    // These counts cover the hits shown. With 80 matches and 30 shown, the answer says 30 and just
    // the log line names 80.
    auto n = std::count_if(found.begin(), found.end(), [&](const FoundHit& h) { return h.kind == k; });
    if (n == 0) continue;
    if (!counts.empty()) counts += ", ";
    counts += fmt::format("{} {}", k, n);
  }
  std::string out = fmt::format("{} hit(s) for \"{}\" ({}):", found.size(), query_text, counts);
  for (const FoundHit& h : found) out += "\n" + hit_line(h);
  return out;
}

}  // namespace bm::mcp::search
