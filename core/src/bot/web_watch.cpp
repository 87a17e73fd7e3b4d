#include "bot/web_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>

#include "agent/address_check.h"
#include "agent/remote_endpoint.h"
#include "system/hash.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "system/url.h"

namespace bm::bot {
namespace {

constexpr std::size_t kFeedItems = 200;
constexpr std::size_t kSeenIds = 200;
constexpr std::size_t kMemoryEntries = 256;
constexpr std::size_t kMemoryText = 65536;
constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;
constexpr int kRedirects = 5;
constexpr auto kFetchLimit = std::chrono::seconds(15);

std::atomic<bool> g_loopback_for_tests{false};

// The last full answer per (project, address), so a 304 still knows the page.
struct MemoryEntry {
  std::string text;
  std::vector<FeedItem> items;
  std::optional<std::string> etag, last_modified, changed;
  std::string hash;
  std::uint64_t seq = 0;
  bool feed = false;
};
struct Memory {
  std::mutex lock;
  std::map<std::string, MemoryEntry> entries;
  std::atomic<std::uint64_t> seq{0};
};
Memory& memory() {
  static Memory table;
  return table;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_ci(std::string_view text, std::string_view pattern, std::size_t from = 0) {
  if (pattern.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + pattern.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < pattern.size() && lower(text[i + k]) == pattern[k]) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<std::uint32_t> entity_number(std::string_view digits, int base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
  return value;
}

std::string decode_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    std::size_t semi = text.substr(i + 1, 11).find(';');
    if (semi == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    std::string_view name = text.substr(i + 1, semi);
    std::optional<std::string> gives;
    if (name == "lt") gives = "<";
    else if (name == "gt") gives = ">";
    else if (name == "amp") gives = "&";
    else if (name == "quot") gives = "\"";
    else if (name == "apos" || name == "#39") gives = "'";
    else if (name == "nbsp") gives = " ";
    else if (name.starts_with("#x") || name.starts_with("#X")) {
      if (auto cp = entity_number(name.substr(2), 16)) system::append_utf8(gives.emplace(), static_cast<char32_t>(*cp));
    } else if (name.starts_with('#')) {
      if (auto cp = entity_number(name.substr(1), 10)) system::append_utf8(gives.emplace(), static_cast<char32_t>(*cp));
    }
    if (!gives) {
      out += text[i++];
      continue;
    }
    out += *gives;
    i += semi + 2;
  }
  return out;
}

std::string squeeze_space(std::string_view text) { return system::collapse_white_space(text); }

struct Tag {
  std::string_view attributes;
  std::string inner;
};

std::optional<Tag> find_tag(std::string_view text, std::string_view name) {
  std::string open = "<" + std::string(name);
  std::size_t at = 0;
  while (true) {
    at = find_ci(text, open, at);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t after = at + open.size();
    if (after < text.size() && (is_space_byte(text[after]) || text[after] == '/' || text[after] == '>')) break;
    at = after;
  }
  std::size_t close = text.find('>', at);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view attributes = text.substr(at + open.size(), close - at - open.size());
  std::string_view trimmed_end = attributes;
  while (!trimmed_end.empty() && is_space_byte(trimmed_end.back())) trimmed_end.remove_suffix(1);
  if (trimmed_end.ends_with('/')) return Tag{attributes, ""};
  std::size_t end = find_ci(text, "</" + std::string(name), close);
  std::string_view raw = text.substr(close + 1, end == std::string_view::npos ? std::string_view::npos : end - close - 1);
  std::string_view trimmed = system::trim(raw);
  if (trimmed.size() > 11 && trimmed.starts_with("<![CDATA[") && trimmed.ends_with("]]>")) raw = trimmed.substr(9, trimmed.size() - 12);
  return Tag{attributes, html_to_text(raw)};
}

std::string href_of(std::string_view attributes) {
  std::size_t at = find_ci(attributes, "href=");
  if (at == std::string_view::npos) return {};
  std::string_view rest = attributes.substr(at + 5);
  if (rest.empty()) return {};
  if (rest.front() == '"' || rest.front() == '\'') {
    std::size_t end = rest.find(rest.front(), 1);
    if (end == std::string_view::npos) return {};
    return decode_entities(rest.substr(1, end - 1));
  }
  auto words = system::white_space_words(rest);
  return words.empty() ? std::string() : std::string(words.front());
}

std::string one_line(std::string_view text) {
  std::string squeezed = squeeze_space(text);
  if (system::utf8_char_count(squeezed) <= 300) return squeezed;
  return std::string(system::utf8_first_chars(squeezed, 300)) + "\u2026";
}

std::string trim_end(std::string text) {
  while (!text.empty() && is_space_byte(text.back())) text.pop_back();
  return text;
}

std::uint32_t plus_one(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

std::string display_form(std::string_view address) { return std::string(system::trim(address)); }

std::optional<std::string> header_of(const agent::HttpAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers)
    if (system::to_lower_ascii(key) == name) return value;
  return std::nullopt;
}

// The address's checked endpoint: http or https, no credentials, only public addresses
// (loopback too while tests allow it), the connection pinned to what was checked.
std::expected<agent::CheckedEndpoint, std::string> web_endpoint(std::string_view address) {
  auto url = system::parse_url(system::trim(address));
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::unexpected("not an http or https address");
  if (!url->username.empty() || !url->password.empty()) return std::unexpected("the address carries credentials");
  if (!url->host || url->host->empty()) return std::unexpected("the address has no host");
  std::uint16_t port = url->port.value_or(url->scheme == "https" ? 443 : 80);
  std::string host = *url->host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::vector<agent::IpAddress> addresses;
  if (auto ip = agent::ip_from_text(host)) addresses.push_back(*ip);
  else addresses = agent::resolve_socket_addresses(host, port);
  if (addresses.empty()) return std::unexpected(fmt::format("host '{}' could not be resolved", host));
  for (const auto& ip : addresses) {
    bool loopback = ip.v6 ? ip == *agent::ip_from_text("::1") : ip.bytes[0] == 127;
    if (agent::ip_is_not_public(ip) && !(loopback && g_loopback_for_tests.load()))
      return std::unexpected(fmt::format("address {} is not public", ip.text()));
  }
  return agent::CheckedEndpoint{*url, std::move(addresses), port};
}

std::string resolve_location(const system::Url& base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  std::string origin = base.scheme + "://" + base.host.value_or("") + (base.port ? fmt::format(":{}", *base.port) : "");
  if (location.starts_with('/')) return origin + std::string(location);
  std::string path = base.path;
  path = path.substr(0, path.rfind('/') + 1);
  return origin + path + std::string(location);
}

}  // namespace

void allow_loopback_web_for_tests(bool allow) { g_loopback_for_tests = allow; }

bool is_feed_document(std::string_view content_type, std::string_view body) {
  std::string type = system::to_lower_ascii(content_type);
  if (type.find("rss") != std::string::npos || type.find("atom") != std::string::npos) return true;
  std::string head = system::to_lower_ascii(system::utf8_first_chars(body, 2048));
  if (head.find("<html") != std::string::npos) return false;
  return head.find("<rss") != std::string::npos || head.find("<feed") != std::string::npos ||
         head.find("<rdf:rdf") != std::string::npos;
}

std::vector<FeedItem> feed_items(std::string_view text) {
  std::vector<FeedItem> out;
  for (std::string_view name : {"item", "entry"}) {
    std::string open = "<" + std::string(name), close = "</" + std::string(name) + ">";
    std::size_t at = 0;
    while (out.size() < kFeedItems) {
      at = find_ci(text, open, at);
      if (at == std::string_view::npos) break;
      std::size_t after = at + open.size();
      if (after >= text.size() || !(is_space_byte(text[after]) || text[after] == '>')) {
        at = after;
        continue;
      }
      std::size_t end = find_ci(text, close, at);
      std::string_view item = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      at = std::max(end == std::string_view::npos ? text.size() : end, at + 1);
      FeedItem found;
      if (auto title = find_tag(item, "title")) found.title = title->inner;
      if (auto link = find_tag(item, "link")) found.link = link->inner.empty() ? href_of(link->attributes) : link->inner;
      if (auto guid = find_tag(item, "guid"); guid && !guid->inner.empty()) found.id = guid->inner;
      else if (auto id = find_tag(item, "id"); id && !id->inner.empty()) found.id = id->inner;
      else if (!found.link.empty()) found.id = found.link;
      else if (!found.title.empty()) found.id = found.title;
      else continue;
      out.push_back(std::move(found));
    }
    if (!out.empty()) break;
  }
  return out;
}

std::string html_to_text(std::string_view markup) {
  std::string collected;
  std::size_t i = 0;
  while (i < markup.size()) {
    if (markup[i] != '<') {
      collected += markup[i++];
      continue;
    }
    collected += ' ';
    std::string_view rest = markup.substr(i);
    std::size_t next = std::string_view::npos;
    if (rest.starts_with("<!--")) {
      if (auto end = rest.find("-->"); end != std::string_view::npos) next = i + end + 3;
    } else if (find_ci(rest.substr(0, 7), "<script") == 0 || find_ci(rest.substr(0, 6), "<style") == 0) {
      std::string closing = find_ci(rest.substr(0, 7), "<script") == 0 ? "</script" : "</style";
      if (auto end = find_ci(rest, closing); end != std::string_view::npos)
        if (auto gt = rest.find('>', end); gt != std::string_view::npos) next = i + gt + 1;
    } else if (auto gt = rest.find('>'); gt != std::string_view::npos) {
      next = i + gt + 1;
    }
    if (next == std::string_view::npos) break;
    i = next;
  }
  return squeeze_space(decode_entities(collected));
}

std::string change_snippet(std::string_view old_text, std::string_view new_text) {
  if (old_text.empty()) return std::string(system::utf8_first_chars(new_text, 300));
  std::size_t p = 0;
  while (p < old_text.size() && p < new_text.size() && old_text[p] == new_text[p]) ++p;
  while (p > 0 && p < new_text.size() && (static_cast<unsigned char>(new_text[p]) & 0xC0) == 0x80) --p;
  std::size_t o = old_text.size(), n = new_text.size();
  while (o > p && n > p && old_text[o - 1] == new_text[n - 1]) --o, --n;
  while (n < new_text.size() && (static_cast<unsigned char>(new_text[n]) & 0xC0) == 0x80) ++n;
  while (o < old_text.size() && (static_cast<unsigned char>(old_text[o]) & 0xC0) == 0x80) ++o;
  while (p > 0 && !is_space_byte(new_text[p - 1])) --p;
  std::string_view added = system::trim(new_text.substr(p, n - p));
  if (!added.empty()) return std::string(system::utf8_first_chars(added, 300));
  std::size_t from = std::min(p, old_text.size()), to = std::min(std::max(p, o), old_text.size());
  std::string removed = fmt::format("removed {}", system::trim(old_text.substr(from, to - from)));
  return std::string(system::utf8_first_chars(removed, 300));
}

std::string web_outcome_json(const WebOutcome& outcome) {
  Json out = Json::object();
  out["ok"] = outcome.ok;
  if (outcome.error) out["error"] = *outcome.error;
  out["not_modified"] = outcome.not_modified;
  if (outcome.etag) out["etag"] = *outcome.etag;
  if (outcome.last_modified) out["last_modified"] = *outcome.last_modified;
  if (outcome.hash) out["hash"] = *outcome.hash;
  if (outcome.changed) out["changed"] = *outcome.changed;
  out["feed"] = outcome.feed;
  Json items = Json::array();
  for (const auto& item : outcome.items) items.push_back(Json{{"id", item.id}, {"title", item.title}, {"link", item.link}});
  out["items"] = std::move(items);
  if (outcome.retry_after) out["retry_after"] = *outcome.retry_after;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<WebOutcome> parse_web_outcome(std::string_view text) {
  auto json = parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = json->find(key);
    if (it != json->end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  auto flag = [&](const char* key) {
    auto it = json->find(key);
    return it != json->end() && it->is_boolean() && it->get<bool>();
  };
  auto ok = json->find("ok");
  if (ok == json->end() || !ok->is_boolean()) return std::nullopt;
  WebOutcome out;
  out.ok = ok->get<bool>();
  out.error = text_of("error");
  out.not_modified = flag("not_modified");
  out.etag = text_of("etag");
  out.last_modified = text_of("last_modified");
  out.hash = text_of("hash");
  out.changed = text_of("changed");
  out.feed = flag("feed");
  if (auto items = json->find("items"); items != json->end() && items->is_array())
    for (const auto& item : *items) {
      if (!item.is_object()) return std::nullopt;
      FeedItem found;
      for (auto [key, field] : {std::pair{"id", &found.id}, {"title", &found.title}, {"link", &found.link}})
        if (auto it = item.find(key); it != item.end() && it->is_string()) *field = it->get<std::string>();
      out.items.push_back(std::move(found));
    }
  if (auto wait = json->find("retry_after"); wait != json->end() && wait->is_number_unsigned())
    out.retry_after = wait->get<std::uint64_t>();
  return out;
}

WebOutcome fetch_web_page(std::string_view hub_text, std::string_view address, const std::optional<MindWeb>& previous) {
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  std::string key = fmt::format("{}\n{}", hub_text, address);
  std::optional<MemoryEntry> remembered;
  {
    std::lock_guard guard(memory().lock);
    if (auto it = memory().entries.find(key); it != memory().entries.end()) remembered = it->second;
  }
  std::optional<std::string> etag, last_modified;
  if (remembered) etag = remembered->etag, last_modified = remembered->last_modified;
  else if (previous) etag = previous->etag, last_modified = previous->last_modified;
  std::string shown = display_form(address);
  WebOutcome out;
  auto failed = [&](std::string message) {
    system::log_line("bot", fmt::format("web {} fetch failed after {}ms: {}", shown, elapsed(), message));
    out.error = std::move(message);
    return out;
  };

  std::string target(system::trim(address));
  agent::HttpAnswer answer;
  for (int hop = 0;; ++hop) {
    auto endpoint = web_endpoint(target);
    if (!endpoint) return failed(endpoint.error());
    std::vector<std::pair<std::string, std::string>> headers{
        {"Accept", "text/html, application/rss+xml, application/atom+xml, application/xml;q=0.9, */*;q=0.5"},
        {"User-Agent", "Brindlemor"}};
    if (etag) headers.emplace_back("If-None-Match", *etag);
    if (last_modified) headers.emplace_back("If-Modified-Since", *last_modified);
    auto got = agent::http_exchange(*endpoint, "GET", headers, "", kFetchLimit);
    if (!got) return failed(got.error());
    answer = std::move(*got);
    auto location = header_of(answer, "location");
    if (answer.status >= 300 && answer.status < 400 && answer.status != 304 && location && hop < kRedirects) {
      target = resolve_location(endpoint->url, *location);
      continue;
    }
    break;
  }
  if (answer.status == 304) {
    system::log_line("bot", fmt::format("web {} not modified (304) after {}ms: body not read", shown, elapsed()));
    out.ok = out.not_modified = true;
    out.etag = header_of(answer, "etag") ? header_of(answer, "etag") : etag;
    out.last_modified = header_of(answer, "last-modified") ? header_of(answer, "last-modified") : last_modified;
    if (remembered) {
      out.hash = remembered->hash;
      out.changed = remembered->changed;
      out.feed = remembered->feed;
      out.items = remembered->items;
    }
    return out;
  }
  if (answer.status < 200 || answer.status >= 300) {
    std::optional<std::uint64_t> wait;
    if (auto retry = header_of(answer, "retry-after")) {
      std::uint64_t seconds = 0;
      auto text = system::trim(*retry);
      if (auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
          error == std::errc() && end == text.data() + text.size())
        wait = seconds;
    }
    system::log_line("bot", fmt::format("web {} HTTP {} after {}ms{}", shown, answer.status, elapsed(),
                                        wait ? fmt::format(" (retry-after {}s)", *wait) : ""));
    out.error = fmt::format("HTTP {}", answer.status);
    out.retry_after = wait;
    return out;
  }
  if (answer.body.size() > kBodyLimit) answer.body.resize(kBodyLimit);
  std::string body = system::utf8_lossy(answer.body);
  out.ok = true;
  out.etag = header_of(answer, "etag");
  out.last_modified = header_of(answer, "last-modified");
  out.feed = is_feed_document(header_of(answer, "content-type").value_or(""), body);
  std::string text, detail;
  if (out.feed) {
    out.items = feed_items(body);
    std::string ids;
    for (std::size_t i = 0; i < out.items.size(); ++i) ids += (i ? "\n" : "") + out.items[i].id;
    out.hash = system::fnv1a64_hex(ids);
    if (remembered) out.changed = remembered->changed;
    detail = fmt::format("feed of {} items", out.items.size());
  } else {
    text = html_to_text(body);
    out.hash = system::fnv1a64_hex(text);
    if (remembered && remembered->hash == *out.hash) out.changed = remembered->changed;
    else out.changed = change_snippet(remembered ? remembered->text : "", text);
    detail = fmt::format("page of {} chars", system::utf8_char_count(text));
  }
  system::log_line("bot", fmt::format("web {} fetched {} bytes in {}ms: {}", shown, answer.body.size(), elapsed(), detail));
  std::uint64_t seq = ++memory().seq;
  {
    std::lock_guard guard(memory().lock);
    auto& entries = memory().entries;
    if (!entries.contains(key) && entries.size() >= kMemoryEntries)
      entries.erase(std::min_element(entries.begin(), entries.end(),
                                     [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; }));
    entries.insert_or_assign(key, MemoryEntry{std::string(system::utf8_first_chars(text, kMemoryText)), out.items, out.etag,
                                              out.last_modified, out.changed, *out.hash, seq, out.feed});
  }
  return out;
}

WebNews evaluate_web_outcome(std::string_view bot, std::string_view address, const WebOutcome& outcome, double fetched_at,
                             double now, const std::optional<MindWeb>& previous, std::uint64_t interval) {
  std::string shown = display_form(address);
  WebNews news;
  MindWeb& state = news.state;
  if (previous) state = *previous;
  state.at = fetched_at;
  bool first_look = !previous || (!previous->hash && previous->seen.empty());
  const double base = static_cast<double>(std::max<std::uint64_t>(interval, 1));
  if (!outcome.ok) {
    state.fails = plus_one(state.fails);
    double wait = base;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(state.fails, 20); ++i) {
      if (wait > 43199) {
        wait = interval >= 86401 ? static_cast<double>(interval) : 86400;
        break;
      }
      wait *= 2;
    }
    if (outcome.retry_after && static_cast<double>(*outcome.retry_after) >= wait) wait = static_cast<double>(*outcome.retry_after);
    state.next = now + wait;
    system::log_line("bot", fmt::format("{} web {} failed {} time(s) in a row: {}; next try in {}s", bot, shown, state.fails,
                                        outcome.error.value_or("unknown error"), static_cast<std::uint64_t>(wait)));
    return news;
  }
  if (first_look && outcome.not_modified && !outcome.hash && outcome.items.empty()) {
    state.fails = 0;
    state.next = now + static_cast<double>(interval);
    return news;
  }
  state.fails = 0;
  if (outcome.etag) state.etag = outcome.etag;
  if (outcome.last_modified) state.last_modified = outcome.last_modified;
  if (outcome.feed) {
    std::vector<const FeedItem*> fresh;
    for (const auto& item : outcome.items)
      if (std::find(state.seen.begin(), state.seen.end(), item.id) == state.seen.end()) fresh.push_back(&item);
    std::vector<std::string> before_ids;
    for (const FeedItem* item : fresh) {
      if (!first_look)
        news.lines.push_back(trim_end(
            fmt::format("[web:{}] new: {} {}", shown, one_line(item->title), item->link.empty() ? item->id : item->link)));
      before_ids.push_back(item->id);
    }
    for (auto& id : before_ids) state.seen.push_back(std::move(id));
    if (state.seen.size() > kSeenIds) state.seen.erase(state.seen.begin(), state.seen.end() - kSeenIds);
  } else if (!first_look && outcome.hash && state.hash != outcome.hash) {
    news.lines.push_back(trim_end(fmt::format("[web:{}] changed: {}", shown, one_line(outcome.changed.value_or("")))));
  }
  if (outcome.hash) state.hash = outcome.hash;
  state.quiet = (first_look || !news.lines.empty()) ? 0 : plus_one(state.quiet);
  double delay = std::min(base * static_cast<double>(1u << std::min<std::uint32_t>(state.quiet / 3, 2)), 4 * base);
  state.next = now + delay;
  if (state.quiet % 3 == 0 && delay > static_cast<double>(interval))
    system::log_line("bot", fmt::format("{} web {}: unchanged {} times in a row, next fetch in {}s (every {}s)", bot, shown,
                                        state.quiet, static_cast<std::uint64_t>(delay), interval));
  if (first_look)
    system::log_line("bot", fmt::format("{} started watching web {}: nothing fires on the first look", bot, shown));
  else if (!news.lines.empty())
    system::log_line("bot", fmt::format("{} web {}: {} news line(s)", bot, shown, news.lines.size()));
  return news;
}

}  // namespace bm::bot
