/*
 * Reads a folder's pull request ledger strictly: one bad entry makes the whole ledger come back
 * empty. read_shipped_prs loads the text and parse_ledger walks the outer array, handing each
 * element to read_entry, which accepts an object or a positional array. Both forms go through
 * read_field, which picks the member by its place in kKeys. Parse errors pass up as results and
 * end in a log line.
 */
#include "mission/shipped_prs.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "system/json_reader.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

using system::JsonReader;
using Result = JsonReader::Result<ShippedPr>;

constexpr const char* kFile = "shipped-prs.json";
// The order counts in three places: the positions of the array form, the case numbers in
// read_field, and index 4, the key that may be absent.
constexpr std::array<std::string_view, 6> kKeys = {"branch", "tipSha", "prUrl", "baseBranch", "workBranch", "created"};

JsonReader::Result<void> read_field(JsonReader& r, ShippedPr& pr, int index) {
  switch (index) {
    case 0: BM_JSON_READ(pr.branch, r.read_string()); break;
    case 1: BM_JSON_READ(pr.tip_sha, r.read_string()); break;
    case 2: BM_JSON_READ(pr.pr_url, r.read_string()); break;
    case 3: BM_JSON_READ(pr.base_branch, r.read_string()); break;
    case 4: BM_JSON_READ(pr.work_branch, r.read_string()); break;
    default: BM_JSON_READ(pr.created, r.read_i64()); break;
  }
  return {};
}

Result read_entry(JsonReader& r) {
  ShippedPr pr;
  if (r.peek() == '[') {
    BM_JSON_CHECK(r.begin_array());
    for (int index = 0; index < static_cast<int>(kKeys.size()); ++index) {
      bool more = false;
      BM_JSON_READ(more, r.next_element());
      // Here index is the number of elements already read, so an array that ends after prUrl
      // reports length 3.
      if (!more) return std::unexpected(r.error(fmt::format("invalid length {}, expected 6 elements", index)));
      BM_JSON_CHECK(read_field(r, pr, index));
    }
    bool more = false;
    BM_JSON_READ(more, r.next_element());
    if (more) return std::unexpected(r.error("trailing characters"));
    return pr;
  }
  BM_JSON_CHECK(r.begin_object());
  system::SeenKeys seen;
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    if (!key) break;
    int index = system::key_index(kKeys, *key);
    if (index < 0) {
      // Unknown keys are passed over together with their values, so an entry with extra keys still
      // loads.
      BM_JSON_CHECK(r.skip_value());
      continue;
    }
    // A repeated key fails the entry instead of letting the later value win.
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    BM_JSON_CHECK(read_field(r, pr, index));
  }
  // Index 4 is workBranch, which stays an empty string when absent; the array form has no such
  // allowance.
  for (int index = 0; index < static_cast<int>(kKeys.size()); ++index)
    if (index != 4 && !seen.has(index)) return std::unexpected(r.error(system::missing_field(kKeys[index])));
  return pr;
}

JsonReader::Result<std::vector<ShippedPr>> parse_ledger(std::string_view text) {
  JsonReader r(text);
  std::vector<ShippedPr> entries;
  BM_JSON_CHECK(r.begin_array());
  while (true) {
    bool more = false;
    BM_JSON_READ(more, r.next_element());
    if (!more) break;
    ShippedPr pr;
    BM_JSON_READ(pr, read_entry(r));
    entries.push_back(std::move(pr));
  }
  BM_JSON_CHECK(r.expect_end());
  return entries;
}

}  // namespace

std::vector<ShippedPr> read_shipped_prs(const fs::path& folder) {
  auto text = system::posix::read_file(folder / kFile);
  const auto where = folder.filename().string();
  if (!text) {
    if (text.error().kind != system::IoError::Kind::os || text.error().os_error != ENOENT)
      system::log_line("pr-ship", fmt::format("could not read {} in {}: {}", kFile, where, text.error().text()));
    return {};
  }
  auto entries = parse_ledger(*text);
  if (!entries) {
    system::log_line("pr-ship", fmt::format("invalid {} in {}: {}", kFile, where, entries.error()));
    return {};
  }
  return std::move(*entries);
}

}  // namespace bm::mission
