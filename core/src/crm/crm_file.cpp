/*
 * Turns crm.json into a CrmStore and back, with two ways of reading that treat a bad record
 * differently. The tolerant way walks the top object in read_crm_object and passes each list
 * element through a generic value to its decoder, so a bad record costs that record alone. The
 * strict way, stream_contacts, decodes contacts straight from the text and gives up at the first
 * error. Saving encodes the whole store in memory, then swaps the file. The lock file is named
 * here but not taken.
 */
#include "crm/crm_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <sys/stat.h>

#include <system_error>

#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/json_reader.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/temp_path.h"
#include "system/text.h"

namespace bm::crm {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

// The file's bytes, or nothing when it is missing, unopenable, or empty.
std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  auto fd = system::posix::open(path, O_RDONLY);
  if (!fd) return std::nullopt;
  auto st = system::posix::fstat(fd->get());
  if (!st || st->st_size == 0) return std::nullopt;
  std::string bytes;
  // The size is a hint for one allocation; the loop reads until read() returns 0, so a file that
  // grew after fstat still comes in whole.
  bytes.reserve(static_cast<std::size_t>(st->st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::string file_name(const std::filesystem::path& path) { return system::utf8_lossy(path.filename().string()); }

// One element read as a generic value first, so a key repeated inside a record keeps its
// last value (as other versions of the program wrote it), then decoded as its record.
template <typename Decode>
[[nodiscard]] auto decode_element(JsonReader& r, Decode&& decode) -> Result<decltype(decode(std::string_view()))> {
  // Errors come in two layers: the outer Result fails when the JSON itself is broken, which ends
  // the whole read; the inner expected fails when a sound value does not fit the record, which
  // read_list survives. Of three contacts whose second lacks "updated", two are kept and `skipped`
  // grows by 1.
  Json value;
  value = BM_TRY(r.read_value());
  return decode(value.dump());
}

// Each element of the array into `list`; one that does not decode is left out and logged.
template <typename Record, typename Decode>
[[nodiscard]] Result<void> read_list(JsonReader& r, std::vector<Record>& list, std::string_view kind, Decode&& decode,
                                     std::size_t& skipped) {
  list.clear();  // a list given twice keeps its last one
  BM_TRY(r.begin_array());
  while (true) {
    bool more = false;
    more = BM_TRY(r.next_element());
    if (!more) return {};
    std::expected<Record, std::string> record;
    record = BM_TRY(decode_element(r, decode));
    if (!record) {
      system::log_line("crm", fmt::format("skipped unreadable {} record: {}", kind, record.error()));
      ++skipped;
      continue;
    }
    list.push_back(std::move(*record));
  }
}

[[nodiscard]] Result<void> parse_store(std::string_view text, bool activities, CrmFileRead& out) {
  JsonReader r(text);
  if (r.peek() != '{') return std::unexpected(r.type_error("the CRM"));
  auto store = read_crm_object(r, activities, &out.skipped);
  if (!store) return std::unexpected(std::move(store.error()));
  out.store = std::move(*store);
  // The store is handed out before this check, so text after the closing brace fails the parse
  // with `out` already filled; read_crm_file empties the store again on that error.
  return r.expect_end();
}

// Hands each contact over as it is read; false when the reading stopped at an error
// (logged), so a caller that must see every contact can tell.
bool stream_contacts(const std::filesystem::path& path, const std::function<void(Contact)>& take) {
  auto bytes = file_bytes(path);
  if (!bytes) return true;
  JsonReader r(*bytes);
  auto streamed = [&]() -> Result<void> {
    BM_TRY(r.begin_object());
    while (true) {
      std::optional<std::string_view> key;
      key = BM_TRY(r.next_key());
      if (!key) return {};  // what follows the object is not examined
      if (*key != "contacts") {
        BM_TRY(r.skip_value());
        continue;
      }
      // A second "contacts" key is streamed too, so its contacts add to those of the first, where
      // read_list would keep the last list alone.
      BM_TRY(r.begin_array());
      while (true) {
        bool more = false;
        more = BM_TRY(r.next_element());
        if (!more) break;
        Contact contact;
        // Read without the generic value, so a key repeated inside a contact is an error here. If
        // the second of three contacts has one, `take` has received the first, never sees the
        // third, and the result is false.
        contact = BM_TRY(read_contact(r));
        take(std::move(contact));
      }
    }
  }();
  if (streamed) return true;
  system::log_line("crm", fmt::format("could not read contacts of {} ({} bytes): {}", file_name(path), bytes->size(),
                                      streamed.error()));
  return false;
}

}  // namespace

std::filesystem::path crm_file(const std::filesystem::path& folder) { return folder / "crm.json"; }
std::filesystem::path crm_lock_file(const std::filesystem::path& folder) { return folder / ".crm.lock"; }

CrmFileRead read_crm_file(const std::filesystem::path& path, bool activities) {
  CrmFileRead out;
  auto bytes = file_bytes(path);
  if (!bytes) return out;
  if (auto parsed = parse_store(*bytes, activities, out); !parsed) {
    system::log_line("crm",
                     fmt::format("could not read {} ({} bytes): {}", file_name(path), bytes->size(), parsed.error()));
    out.store = CrmStore{};
    out.unparsable = true;
  }
  return out;
}

CrmStore read_crm_store(const std::filesystem::path& path, bool activities) {
  return std::move(read_crm_file(path, activities).store);
}

Result<CrmStore> read_crm_object(JsonReader& r, bool with_activities, std::size_t* skipped) {
  CrmStore store;
  std::size_t left_out = 0;
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    if (*key == "accounts") {
      BM_TRY(read_list(r, store.accounts, "account", decode_account, left_out));
    } else if (*key == "contacts") {
      BM_TRY(read_list(r, store.contacts, "contact", decode_contact, left_out));
    } else if (*key == "deals") {
      BM_TRY(read_list(r, store.deals, "deal", decode_deal, left_out));
    } else if (*key == "activities") {
      if (with_activities)
        BM_TRY(read_list(r, store.activities, "activity", decode_activity, left_out));
      else
        BM_TRY(r.skip_value());
    } else {
      // Unknown keys are carried in `extra`, so that encode_crm_store can write them back and a
      // save does not lose them.
      BM_TRY(system::read_extra_value(r, *key, store.extra));
    }
  }
  if (skipped) *skipped += left_out;
  return store;
}

void stream_crm_contacts(const std::filesystem::path& path, const std::function<void(Contact)>& take) {
  stream_contacts(path, take);
}

std::optional<std::vector<Contact>> read_crm_contacts_whole(const std::filesystem::path& path) {
  std::vector<Contact> contacts;
  // A missing or empty file gives an engaged but empty vector, which callers must tell apart from
  // nullopt, the sign of a list cut short.
  if (!stream_contacts(path, [&](Contact c) { contacts.push_back(std::move(c)); })) return std::nullopt;
  return contacts;
}

[[nodiscard]] std::expected<void, std::string> serialize_crm_store(const CrmStore& store, const std::filesystem::path& path) {
  // The text is complete before the writer is called. The temporary sits in the same folder
  // because a rename replaces a file atomically only within one file system.
  auto written = system::write_file_atomic(
      path, encode_crm_store(store),
      {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(path)});
  if (!written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace bm::crm
