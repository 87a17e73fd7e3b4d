#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json_extra_keys.h"
#include "system/json_reader.h"
#include "system/json_writer.h"

namespace bm::crm {

// Times are seconds since 2001-01-01T00:00:00Z, as floating-point numbers.
inline constexpr double kUnixAt2001 = 978307200.0;
// The current time in CRM seconds.
double crm_now();
// A CRM time as milliseconds since the Unix epoch, halves away from zero.
std::int64_t crm_time_to_unix_ms(double t);

// Keys a record's table does not list stay in `extra`, in reading order, and are
// written back after the listed keys.

struct Account {
  std::string id;
  std::string name;
  std::string site;
  std::string note;
  std::string author;
  double updated = 0;
  system::ExtraKeys extra;
  bool operator==(const Account&) const = default;
};

struct Contact {
  std::string id;
  std::string name;
  std::string email;
  std::string phone;
  std::string role;
  std::string account;  // id of the contact's account, empty when none
  std::string note;
  std::string author;
  double updated = 0;  // compared as a number: a NaN never equals
  system::ExtraKeys extra;
  bool operator==(const Contact&) const = default;
};

struct FollowUp {
  std::string project;
  std::int64_t issue = 0;
  double at = 0;
  system::ExtraKeys extra;
  bool operator==(const FollowUp&) const = default;
};

struct Deal {
  std::string id;
  std::string title;
  std::string account;
  std::string contact;
  double amount = 0;
  std::string stage;
  std::optional<double> close;
  std::string note;
  std::string author;
  double updated = 0;
  std::optional<FollowUp> follow_up;
  std::optional<std::string> topic;
  system::ExtraKeys extra;
  bool operator==(const Deal&) const = default;
};

struct Activity {
  std::string id;
  std::string contact;  // may be empty, but the key must be there
  std::string deal;
  std::string kind;
  std::string text;
  double at = 0;
  std::string author;
  std::string source;
  system::ExtraKeys extra;
  bool operator==(const Activity&) const = default;
};

// The content of crm.json; an empty store has four empty lists and nothing else.
struct CrmStore {
  std::vector<Account> accounts;
  std::vector<Contact> contacts;
  std::vector<Deal> deals;
  std::vector<Activity> activities;
  system::ExtraKeys extra;
};

// Decoders of one record's JSON text; the error names the key and place at fault.
[[nodiscard]] std::expected<Account, std::string> decode_account(std::string_view text);
[[nodiscard]] std::expected<Contact, std::string> decode_contact(std::string_view text);
[[nodiscard]] std::expected<Deal, std::string> decode_deal(std::string_view text);
[[nodiscard]] std::expected<Activity, std::string> decode_activity(std::string_view text);

// One contact straight from the reader's text; a key given twice is refused.
[[nodiscard]] system::JsonReader::Result<Contact> read_contact(system::JsonReader& reader);

// Compact JSON of one record, listed keys in table order, then its other keys.
void push_account(system::JsonWriter& out, const Account& account);
void push_contact(system::JsonWriter& out, const Contact& contact);
void push_deal(system::JsonWriter& out, const Deal& deal);
void push_activity(system::JsonWriter& out, const Activity& activity);

// The whole store in the file's layout: accounts, contacts (only when there are any),
// deals, activities, then the store's other keys.
std::string encode_crm_store(const CrmStore& store);

}  // namespace bm::crm
