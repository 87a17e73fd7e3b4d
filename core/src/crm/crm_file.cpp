#include "crm/crm_file.h"

#include <fcntl.h>
#include <fmt/format.h>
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

// One element's text, checked as JSON; the error fails the whole file.
[[nodiscard]] Result<std::string_view> element_text(JsonReader& r, std::string_view text) {
  r.peek();
  std::size_t start = r.offset();
  BM_TRY(r.skip_value());
  return text.substr(start, r.offset() - start);
}

// Each element of the array decoded into `list`. `unreadable` gets the error of an element
// that does not decode: the element is skipped when it returns success, else the file fails.
template <typename Record, typename Decode, typename Unreadable>
[[nodiscard]] Result<void> read_records(JsonReader& r, std::string_view text, std::vector<Record>& list,
                                        Decode&& decode, Unreadable&& unreadable) {
  list.clear();  // a list given twice keeps its last one
  BM_TRY(r.begin_array());
  while (true) {
    bool more = false;
    more = BM_TRY(r.next_element());
    if (!more) break;
    std::string_view element;
    element = BM_TRY(element_text(r, text));
    auto record = decode(element);
    if (!record) {
      BM_TRY(unreadable(record.error()));
      continue;
    }
    list.push_back(std::move(*record));
  }
  return {};
}

// The same, an unreadable record logged and counted in `skipped`.
template <typename Record, typename Decode>
[[nodiscard]] Result<void> read_list(JsonReader& r, std::string_view text, std::vector<Record>& list, std::string_view kind,
                       Decode&& decode, std::size_t& skipped) {
  return read_records(r, text, list, decode, [&](const std::string& error) -> Result<void> {
    system::log_line("crm", fmt::format("skipped unreadable {} record: {}", kind, error));
    ++skipped;
    return {};
  });
}

[[nodiscard]] Result<void> parse_store(std::string_view text, bool activities, CrmFileRead& out) {
  JsonReader r(text);
  CrmStore& store = out.store;
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    if (*key == "accounts") {
      BM_TRY(read_list(r, text, store.accounts, "account", decode_account, out.skipped));
    } else if (*key == "contacts") {
      BM_TRY(read_list(r, text, store.contacts, "contact", decode_contact, out.skipped));
    } else if (*key == "deals") {
      BM_TRY(read_list(r, text, store.deals, "deal", decode_deal, out.skipped));
    } else if (*key == "activities") {
      if (activities)
        BM_TRY(read_list(r, text, store.activities, "activity", decode_activity, out.skipped));
      else
        BM_TRY(r.skip_value());
    } else {
      BM_TRY(system::read_extra_value(r, *key, store.extra));
    }
  }
  return r.expect_end();
}

[[nodiscard]] Result<std::vector<Contact>> parse_contacts_only(std::string_view text) {
  JsonReader r(text);
  std::vector<Contact> contacts;
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    if (*key != "contacts") {
      BM_TRY(r.skip_value());
      continue;
    }
    BM_TRY(read_records(r, text, contacts, decode_contact,
                        [](const std::string& error) -> Result<void> { return std::unexpected(error); }));
  }
  BM_TRY(r.expect_end());
  return contacts;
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

std::vector<Contact> read_crm_contacts_only(const std::filesystem::path& path) {
  auto bytes = file_bytes(path);
  if (!bytes) return {};
  auto contacts = parse_contacts_only(*bytes);
  if (!contacts) {
    system::log_line("crm", fmt::format("could not read contacts of {} ({} bytes): {}", file_name(path), bytes->size(),
                                        contacts.error()));
    return {};
  }
  return std::move(*contacts);
}

[[nodiscard]] std::expected<void, std::string> serialize_crm_store(const CrmStore& store, const std::filesystem::path& path) {
  auto written = system::write_file_atomic(
      path, encode_crm_store(store),
      {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(path)});
  if (!written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace bm::crm
