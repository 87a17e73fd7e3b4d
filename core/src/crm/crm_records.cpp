/*
 * Converts CRM records between JSON and structs, driven by one table per record type that ties
 * each key to a member. Reading goes from a decode function through decode_whole to read_record,
 * which picks a read_value overload by the member's type; writing goes through push_record and the
 * push_value overloads. A follow-up is a nested record, so both paths can re-enter themselves. A
 * new key needs a struct member and a table row; a new member type also needs a variant
 * alternative and an overload on each side.
 */
#include "crm/crm_records.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_writer.h"

namespace bm::crm {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

// One typed key of a record: its name, the member it fills and whether a record must
// have it. A record's table gives its keys' order in the file too.
template <typename Record>
struct Field {
  std::string_view key;
  std::variant<std::string Record::*, double Record::*, std::int64_t Record::*, std::optional<std::string> Record::*,
               std::optional<double> Record::*, std::optional<FollowUp> Record::*>
      member;
  bool required = false;
};

// `keys` repeats the names of `fields` at the same positions, so an index found in one is good in
// the other. N must equal the number of rows: a larger N still compiles and leaves rows with an
// empty key and a null member pointer.
template <typename Record, std::size_t N>
struct Table {
  std::array<Field<Record>, N> fields;
  std::array<std::string_view, N> keys{};
  constexpr explicit Table(std::array<Field<Record>, N> rows) : fields(rows) {
    for (std::size_t i = 0; i < N; ++i) keys[i] = rows[i].key;
  }
};

using A = Account;
using C = Contact;
using D = Deal;
using F = FollowUp;
using V = Activity;

constexpr Table<A, 6> kAccount{{{{"id", &A::id, true},
                                 {"name", &A::name, true},
                                 {"site", &A::site},
                                 {"note", &A::note},
                                 {"author", &A::author},
                                 {"updated", &A::updated, true}}}};
constexpr Table<C, 9> kContact{{{{"id", &C::id, true},
                                 {"name", &C::name, true},
                                 {"email", &C::email},
                                 {"phone", &C::phone},
                                 {"role", &C::role},
                                 {"account", &C::account},
                                 {"note", &C::note},
                                 {"author", &C::author},
                                 {"updated", &C::updated, true}}}};
// Each key of a follow-up is required, so one that lacks any of them is unreadable, and so is the
// deal that holds it.
constexpr Table<F, 3> kFollowUp{{{{"project", &F::project, true}, {"issue", &F::issue, true}, {"at", &F::at, true}}}};
constexpr Table<D, 12> kDeal{{{{"id", &D::id, true},
                               {"title", &D::title, true},
                               {"account", &D::account},
                               {"contact", &D::contact},
                               {"amount", &D::amount},
                               {"stage", &D::stage, true},
                               {"close", &D::close},
                               {"note", &D::note},
                               {"author", &D::author},
                               {"updated", &D::updated, true},
                               {"followUp", &D::follow_up},
                               {"topic", &D::topic}}}};
constexpr Table<V, 8> kActivity{{{{"id", &V::id, true},
                                  {"contact", &V::contact, true},
                                  {"deal", &V::deal},
                                  {"kind", &V::kind, true},
                                  {"text", &V::text},
                                  {"at", &V::at, true},
                                  {"author", &V::author},
                                  {"source", &V::source}}}};

[[nodiscard]] Result<void> read_value(JsonReader& r, std::string& target) {
  target = BM_TRY(r.read_string());
  return {};
}
[[nodiscard]] Result<void> read_value(JsonReader& r, double& target) {
  target = BM_TRY(r.read_f64());
  return {};
}
[[nodiscard]] Result<void> read_value(JsonReader& r, std::int64_t& target) {
  target = BM_TRY(r.read_i64());
  return {};
}
// Declared ahead because the optional overload below needs it, while its body needs read_record,
// which leads back to that overload.
[[nodiscard]] Result<void> read_value(JsonReader& r, FollowUp& target);
template <typename T>
[[nodiscard]] Result<void> read_value(JsonReader& r, std::optional<T>& target) {
  // The member is set only once the value has been read; a missing key never gets here and leaves
  // it empty. Null has no branch of its own and goes to T's reader like other input.
  T value{};
  BM_TRY(read_value(r, value));
  target = std::move(value);
  return {};
}

template <typename Record>
constexpr std::string_view record_name = "";
template <>
constexpr std::string_view record_name<Account> = "Account";
template <>
constexpr std::string_view record_name<Contact> = "Contact";
template <>
constexpr std::string_view record_name<Deal> = "Deal";
template <>
constexpr std::string_view record_name<FollowUp> = "FollowUp";
template <>
constexpr std::string_view record_name<Activity> = "Activity";

// Walks one object: a listed key fills its member, other keys go to `extra`.
// A key given twice, listed or not, makes the record unreadable.
template <typename Record, std::size_t N>
[[nodiscard]] Result<Record> read_record(JsonReader& r, const Table<Record, N>& table) {
  Record record;
  system::SeenKeys seen;
  if (r.peek() != '{') return std::unexpected(r.type_error(record_name<Record>));
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    int index = system::key_index(table.keys, *key);
    if (index < 0) {
      if (record.extra.contains(*key)) return std::unexpected(r.error(system::duplicate_field(*key)));
      BM_TRY(system::read_extra_value(r, *key, record.extra));
      continue;
    }
    // Elements read through a generic value have lost their repeats by now, so this matters when a
    // record is decoded straight from text, as read_contact does.
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    // The visit turns the variant into a typed member reference, and overload resolution then
    // picks the matching reader.
    BM_TRY(std::visit([&](auto member) { return read_value(r, record.*member); }, table.fields[index].member));
  }
  // Checked after the closing brace, as keys may come in any order. The first gap in table order
  // is the one reported: the contact {"id":"c1"} fails on "name", though "updated" is missing too.
  for (std::size_t index = 0; index < N; ++index)
    if (table.fields[index].required && !seen.has(static_cast<int>(index)))
      return std::unexpected(r.error(system::missing_field(table.keys[index])));
  return record;
}

Result<void> read_value(JsonReader& r, FollowUp& target) {
  target = BM_TRY(read_record(r, kFollowUp));
  return {};
}

template <typename Record, std::size_t N>
[[nodiscard]] std::expected<Record, std::string> decode_whole(std::string_view text, const Table<Record, N>& table) {
  JsonReader r(text);
  Record record;
  record = BM_TRY(read_record(r, table));
  BM_TRY(r.expect_end());
  return record;
}

void push_value(system::JsonWriter& w, std::string_view key, const std::string& value) {
  w.key(key);
  w.string(value);
}
void push_value(system::JsonWriter& w, std::string_view key, double value) {
  w.key(key);
  w.number(value);
}
void push_value(system::JsonWriter& w, std::string_view key, std::int64_t value) {
  w.key(key);
  w.integer(value);
}
void push_value(system::JsonWriter& w, std::string_view key, const FollowUp& value);
// An absent optional key is left out.
template <typename T>
void push_value(system::JsonWriter& w, std::string_view key, const std::optional<T>& value) {
  // Leaving the key out lets an empty member come back empty, as the reader fills an optional only
  // when its key is present.
  if (value) push_value(w, key, *value);
}

// Listed keys in table order, then the record's other keys.
template <typename Record, std::size_t N>
void push_record(system::JsonWriter& w, const Record& record, const Table<Record, N>& table) {
  w.begin_object();
  for (const auto& field : table.fields)
    std::visit([&](auto member) { push_value(w, field.key, record.*member); }, field.member);
  // Extras follow the typed keys, so keys that stood mixed in the input are regrouped by a
  // rewrite. read_record never puts a listed key in `extra`.
  w.entries(record.extra, table.keys);
  w.end_object();
}

void push_value(system::JsonWriter& w, std::string_view key, const FollowUp& value) {
  w.key(key);
  push_record(w, value, kFollowUp);
}

}  // namespace

double crm_now() {
  using namespace std::chrono;
  // Whole seconds and the remainder are converted apart, since a present-day nanosecond count is
  // far above 2^53, where a double stops holding each integer. 1'500'000'000 ns gives 1 + 0.5 =
  // 1.5 before kUnixAt2001 is taken off.
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9 - kUnixAt2001;
}

std::int64_t crm_time_to_unix_ms(double t) {
  // Rounds to the nearest millisecond, halves away from zero: a sum of 2.0006 seconds gives 2001,
  // where a bare cast would give 2000.
  double ms = std::round((t + kUnixAt2001) * 1000.0);
  // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(ms)) return 0;
  // The bound is 2^63, which a double holds exactly, while the largest int64, 2^63 - 1, has no
  // double of its own; hence >=, as 2^63 itself is already out of range. Infinities are clamped
  // here and on the next line.
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

[[nodiscard]] std::expected<Account, std::string> decode_account(std::string_view text) {
  return decode_whole(text, kAccount);
}
// Reads from the middle of a larger text, so unlike the decode functions it makes no check for the
// end.
[[nodiscard]] JsonReader::Result<Contact> read_contact(JsonReader& reader) { return read_record(reader, kContact); }
[[nodiscard]] std::expected<Contact, std::string> decode_contact(std::string_view text) {
  return decode_whole(text, kContact);
}
[[nodiscard]] std::expected<Deal, std::string> decode_deal(std::string_view text) { return decode_whole(text, kDeal); }
[[nodiscard]] std::expected<Activity, std::string> decode_activity(std::string_view text) {
  return decode_whole(text, kActivity);
}

void push_account(system::JsonWriter& w, const Account& a) { push_record(w, a, kAccount); }
void push_contact(system::JsonWriter& w, const Contact& c) { push_record(w, c, kContact); }
void push_deal(system::JsonWriter& w, const Deal& d) { push_record(w, d, kDeal); }
void push_activity(system::JsonWriter& w, const Activity& a) { push_record(w, a, kActivity); }

namespace {
template <typename Record, typename Push>
void push_list(system::JsonWriter& w, std::string_view key, const std::vector<Record>& list, Push&& push) {
  w.key(key);
  w.begin_array();
  for (const Record& record : list) push(w, record);
  w.end_array();
}
// These must match the names read_crm_object handles and encode_crm_store writes; a new list has
// to be added in all three places.
constexpr std::array<std::string_view, 4> kStoreKeys = {"accounts", "contacts", "deals", "activities"};
}  // namespace

// An empty store gives {"accounts":[],"deals":[],"activities":[]}, as contacts alone are left out
// when empty. A store read without its activities would be written with an empty list, so it must
// not be saved over the file.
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
