#include "crm/crm_records.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_writer.h"

namespace bm::crm {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

constexpr std::array<std::string_view, 6> kAccountKeys = {"id", "name", "site", "note", "author", "updated"};
constexpr std::array<std::string_view, 9> kContactKeys = {"id",      "name", "email",  "phone",  "role",
                                                          "account", "note", "author", "updated"};
constexpr std::array<std::string_view, 12> kDealKeys = {"id",    "title", "account", "contact", "amount",   "stage",
                                                        "close", "note",  "author",  "updated", "followUp", "topic"};
constexpr std::array<std::string_view, 3> kFollowUpKeys = {"project", "issue", "at"};
constexpr std::array<std::string_view, 8> kActivityKeys = {"id",   "contact", "deal",   "kind",
                                                           "text", "at",      "author", "source"};

// Walks one object: `field(index)` reads a listed key's value, other keys go to `extra`.
// A key given twice, listed or not, makes the record unreadable.
template <std::size_t N, typename Field>
[[nodiscard]] Result<void> read_record(JsonReader& r, const std::array<std::string_view, N>& keys, system::ExtraKeys& extra,
                         std::initializer_list<int> required, Field&& field) {
  system::SeenKeys seen;
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    int index = system::key_index(keys, *key);
    if (index < 0) {
      if (extra.contains(*key)) return std::unexpected(r.error(system::duplicate_field(*key)));
      BM_TRY(system::read_extra_value(r, *key, extra));
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    BM_TRY(field(index));
  }
  for (int index : required)
    if (!seen.has(index)) return std::unexpected(r.error(system::missing_field(keys[index])));
  return {};
}

[[nodiscard]] Result<void> into(std::string& target, JsonReader& r) {
  target = BM_TRY(r.read_string());
  return {};
}
[[nodiscard]] Result<void> into(double& target, JsonReader& r) {
  target = BM_TRY(r.read_f64());
  return {};
}

[[nodiscard]] Result<FollowUp> read_follow_up(JsonReader& r) {
  FollowUp f;
  BM_TRY(read_record(r, kFollowUpKeys, f.extra, {0, 1, 2}, [&](int index) -> Result<void> {
    switch (index) {
      case 0:
        return into(f.project, r);
      case 1:
        f.issue = BM_TRY(r.read_i64());
        return {};
      default:
        return into(f.at, r);
    }
  }));
  return f;
}

template <typename Record, typename Read>
[[nodiscard]] std::expected<Record, std::string> decode_whole(std::string_view text, Read&& read) {
  JsonReader r(text);
  Record record;
  record = BM_TRY(read(r));
  BM_TRY(r.expect_end());
  return record;
}

void push_text(system::JsonWriter& w, std::string_view key, const std::string& value) {
  w.key(key);
  w.string(value);
}
void push_number(system::JsonWriter& w, std::string_view key, double value) {
  w.key(key);
  w.number(value);
}

}  // namespace

double crm_now() {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9 - kUnixAt2001;
}

std::int64_t crm_time_to_unix_ms(double t) {
  double ms = std::round((t + kUnixAt2001) * 1000.0);
  if (std::isnan(ms)) return 0;
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

[[nodiscard]] std::expected<Account, std::string> decode_account(std::string_view text) {
  return decode_whole<Account>(text, [](JsonReader& r) -> Result<Account> {
    Account a;
    BM_TRY(read_record(r, kAccountKeys, a.extra, {0, 1, 5}, [&](int index) -> Result<void> {
      switch (index) {
        case 0:
          return into(a.id, r);
        case 1:
          return into(a.name, r);
        case 2:
          return into(a.site, r);
        case 3:
          return into(a.note, r);
        case 4:
          return into(a.author, r);
        default:
          return into(a.updated, r);
      }
    }));
    return a;
  });
}

[[nodiscard]] std::expected<Contact, std::string> decode_contact(std::string_view text) {
  return decode_whole<Contact>(text, [](JsonReader& r) -> Result<Contact> {
    Contact c;
    std::string* texts[] = {&c.id, &c.name, &c.email, &c.phone, &c.role, &c.account, &c.note, &c.author};
    BM_TRY(read_record(r, kContactKeys, c.extra, {0, 1, 8}, [&](int index) -> Result<void> {
      if (index == 8) return into(c.updated, r);
      return into(*texts[index], r);
    }));
    return c;
  });
}

[[nodiscard]] std::expected<Deal, std::string> decode_deal(std::string_view text) {
  return decode_whole<Deal>(text, [](JsonReader& r) -> Result<Deal> {
    Deal d;
    BM_TRY(read_record(r, kDealKeys, d.extra, {0, 1, 5, 9}, [&](int index) -> Result<void> {
      switch (index) {
        case 0:
          return into(d.id, r);
        case 1:
          return into(d.title, r);
        case 2:
          return into(d.account, r);
        case 3:
          return into(d.contact, r);
        case 4:
          return into(d.amount, r);
        case 5:
          return into(d.stage, r);
        case 6: {
          double close = 0;
          close = BM_TRY(r.read_f64());
          d.close = close;
          return {};
        }
        case 7:
          return into(d.note, r);
        case 8:
          return into(d.author, r);
        case 9:
          return into(d.updated, r);
        case 10: {
          FollowUp f;
          f = BM_TRY(read_follow_up(r));
          d.follow_up = std::move(f);
          return {};
        }
        default: {
          std::string topic;
          BM_TRY(into(topic, r));
          d.topic = std::move(topic);
          return {};
        }
      }
    }));
    return d;
  });
}

[[nodiscard]] std::expected<Activity, std::string> decode_activity(std::string_view text) {
  return decode_whole<Activity>(text, [](JsonReader& r) -> Result<Activity> {
    Activity a;
    std::string* texts[] = {&a.id, &a.contact, &a.deal, &a.kind, &a.text, nullptr, &a.author, &a.source};
    BM_TRY(read_record(r, kActivityKeys, a.extra, {0, 1, 3, 5}, [&](int index) -> Result<void> {
      if (index == 5) return into(a.at, r);
      return into(*texts[index], r);
    }));
    return a;
  });
}

void push_account(system::JsonWriter& w, const Account& a) {
  w.begin_object();
  push_text(w, "id", a.id);
  push_text(w, "name", a.name);
  push_text(w, "site", a.site);
  push_text(w, "note", a.note);
  push_text(w, "author", a.author);
  push_number(w, "updated", a.updated);
  w.entries(a.extra, kAccountKeys);
  w.end_object();
}

void push_contact(system::JsonWriter& w, const Contact& c) {
  w.begin_object();
  push_text(w, "id", c.id);
  push_text(w, "name", c.name);
  push_text(w, "email", c.email);
  push_text(w, "phone", c.phone);
  push_text(w, "role", c.role);
  push_text(w, "account", c.account);
  push_text(w, "note", c.note);
  push_text(w, "author", c.author);
  push_number(w, "updated", c.updated);
  w.entries(c.extra, kContactKeys);
  w.end_object();
}

void push_deal(system::JsonWriter& w, const Deal& d) {
  w.begin_object();
  push_text(w, "id", d.id);
  push_text(w, "title", d.title);
  push_text(w, "account", d.account);
  push_text(w, "contact", d.contact);
  push_number(w, "amount", d.amount);
  push_text(w, "stage", d.stage);
  if (d.close) push_number(w, "close", *d.close);
  push_text(w, "note", d.note);
  push_text(w, "author", d.author);
  push_number(w, "updated", d.updated);
  if (d.follow_up) {
    w.key("followUp");
    w.begin_object();
    push_text(w, "project", d.follow_up->project);
    w.key("issue");
    w.integer(d.follow_up->issue);
    push_number(w, "at", d.follow_up->at);
    w.entries(d.follow_up->extra, kFollowUpKeys);
    w.end_object();
  }
  if (d.topic) push_text(w, "topic", *d.topic);
  w.entries(d.extra, kDealKeys);
  w.end_object();
}

void push_activity(system::JsonWriter& w, const Activity& a) {
  w.begin_object();
  push_text(w, "id", a.id);
  push_text(w, "contact", a.contact);
  push_text(w, "deal", a.deal);
  push_text(w, "kind", a.kind);
  push_text(w, "text", a.text);
  push_number(w, "at", a.at);
  push_text(w, "author", a.author);
  push_text(w, "source", a.source);
  w.entries(a.extra, kActivityKeys);
  w.end_object();
}

namespace {
template <typename Record, typename Push>
void push_list(system::JsonWriter& w, std::string_view key, const std::vector<Record>& list, Push&& push) {
  w.key(key);
  w.begin_array();
  for (const Record& record : list) push(w, record);
  w.end_array();
}
constexpr std::array<std::string_view, 4> kStoreKeys = {"accounts", "contacts", "deals", "activities"};
}  // namespace

std::string encode_crm_store(const CrmStore& store) {
  system::JsonWriter w;
  w.begin_object();
  push_list(w, "accounts", store.accounts, push_account);
  if (!store.contacts.empty()) push_list(w, "contacts", store.contacts, push_contact);
  push_list(w, "deals", store.deals, push_deal);
  push_list(w, "activities", store.activities, push_activity);
  w.entries(store.extra, kStoreKeys);
  w.end_object();
  return w.take();
}

}  // namespace bm::crm
