/*
 * Loads crm.json whole into memory and walks its top-level object with a pull reader, turning each
 * element of one chosen list into a fresh record. A record goes to the caller's callback before
 * the next one is decoded, so a late error cannot take back earlier ones. The decoders return
 * their errors as values, which stream_array turns into a single log line. Nothing is kept between
 * calls.
 */
#include "crm/crm_streams.h"

#include <fmt/format.h>

#include <array>
#include <expected>
#include <functional>
#include <optional>

#include "system/json_reader.h"
#include "system/log.h"

namespace bm::mcp::crm {
namespace fs = std::filesystem;
namespace {

using system::JsonReader;
using Result = std::expected<void, std::string>;

// The whole file, none when it cannot be read; crm.json is read as one text and its
// records decoded one at a time.
std::optional<std::string> file_text(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out;
  char chunk[8192];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  // The error flag has to be read before fclose ends the stream. Without it, a read that broke off
  // halfway would pass for a shorter file and be reported as bad JSON.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return out;
}

// `decode` must consume exactly one value from the reader, since the walk goes straight on to the
// next element. `step` gets the record by value and owns it.
template <typename Record>
void stream_array(const fs::path& path, std::string_view key, const std::function<Result(JsonReader&, Record&)>& decode,
                  const std::function<void(Record)>& step) {
  auto text = file_text(path);
  if (!text || text->empty()) return;
  JsonReader r(*text);
  // The walk sits in a lambda so that every early return carries its error to the one log call
  // below.
  Result outcome = [&]() -> Result {
    if (r.peek() != '{') return std::unexpected(r.type_error("an object of lists"));
    if (auto b = r.begin_object(); !b) return b;
    while (true) {
      auto k = r.next_key();
      if (!k) return std::unexpected(k.error());
      if (!*k) break;
      // A match does not end the loop: the rest of the object is still read, and a key that came
      // twice would have both its lists streamed.
      if (**k != key) {
        if (auto s = r.skip_value(); !s) return s;
        continue;
      }
      // A null list counts as an empty one.
      if (r.take_null()) continue;
      if (r.peek() != '[') return std::unexpected(r.type_error("a list"));
      if (auto b = r.begin_array(); !b) return b;
      while (true) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // A new record for each element, so a field missing from one keeps its default instead of
        // the value of the element before.
        Record record;
        if (auto d = decode(r, record); !d) return d;
        step(std::move(record));
      }
    }
    // Text after the closing brace is an error too, though by then every record has been handed
    // over.
    return r.expect_end();
  }();
  if (!outcome)
    system::log_line("crm", fmt::format("could not read {} of {} ({} bytes): {}", key, path.string(), text->size(),
                                        outcome.error()));
}

Result into(std::expected<std::string, std::string> v, std::string& out) {
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

// Reads a deal written as an object or as an array in the order of kKeys. Both forms go through
// `field`, so a position and its key name always fill the same member.
Result decode_head(JsonReader& r, DealHead& d) {
  constexpr std::array<std::string_view, 8> kKeys = {"id", "title", "account", "contact", "amount", "stage", "note", "topic"};
  auto field = [&](int i) -> Result {
    switch (i) {
      case 0: return into(r.read_string(), d.id);
      case 1: return into(r.read_string(), d.title);
      case 2: return into(r.read_string(), d.account);
      case 3: return into(r.read_string(), d.contact);
      case 4: {
        auto v = r.read_f64();
        if (!v) return std::unexpected(v.error());
        d.amount = *v;
        return {};
      }
      case 5: return into(r.read_string(), d.stage);
      case 6: return into(r.read_string(), d.note);
      default: {
        auto v = r.read_opt_string();
        if (!v) return std::unexpected(v.error());
        d.topic = std::move(*v);
        return {};
      }
    }
  };
  if (r.peek() == '[') {
    if (auto b = r.begin_array(); !b) return b;
    int i = 0;
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (i < 8) {
        if (auto f = field(i); !f) return f;
      } else if (auto s = r.skip_value(); !s) {
        return s;
      }
      ++i;
    }
    // Position 5, the stage, is the last one an array must reach; note and topic may be left off.
    // Five elements are refused, six pass, and a ninth is skipped by the loop above.
    if (i < 2 || i < 6)
      return std::unexpected(r.error(fmt::format("invalid length {}, expected struct DealHead with 8 elements", i)));
    return {};
  }
  if (r.peek() != '{') return std::unexpected(r.type_error("struct DealHead"));
  if (auto b = r.begin_object(); !b) return b;
  system::SeenKeys seen;
  while (true) {
    auto k = r.next_key();
    if (!k) return std::unexpected(k.error());
    if (!*k) break;
    std::string name(**k);
    int i = -1;
    // Turns the key into its position in kKeys; a key that is not there stays -1 and its value is
    // skipped.
    for (int j = 0; j < 8; ++j)
      if (kKeys[static_cast<std::size_t>(j)] == name) i = j;
    if (i < 0) {
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    if (!seen.mark(i)) return std::unexpected(r.error(fmt::format("duplicate field `{}`", name)));
    if (auto f = field(i); !f) return f;
  }
  // Positions 0, 1 and 5 are id, title and stage. The other fields keep their defaults when
  // absent.
  for (int i : {0, 1, 5})
    if (!seen.has(i))
      return std::unexpected(r.error(fmt::format("missing field `{}`", kKeys[static_cast<std::size_t>(i)])));
  return {};
}

// More lenient than decode_head: no key is required, and a null or missing text becomes empty.
// Unknown keys are skipped, but a repeated known key still ends the stream.
Result decode_text(JsonReader& r, CrmText& c) {
  constexpr std::array<std::string_view, 12> kKeys = {"id",    "name", "title", "account", "contact", "email",
                                                      "phone", "site", "role",  "stage",   "note",    "updated"};
  // Must keep the order of the first eleven names in kKeys, because the position found there picks
  // the target here. Position 11, `updated`, is a number and is handled apart.
  std::array<std::string*, 11> texts = {&c.id,    &c.name, &c.title, &c.account, &c.contact, &c.email,
                                        &c.phone, &c.site, &c.role,  &c.stage,   &c.note};
  if (r.peek() != '{') return std::unexpected(r.type_error("struct CrmText"));
  if (auto b = r.begin_object(); !b) return b;
  system::SeenKeys seen;
  while (true) {
    auto k = r.next_key();
    if (!k) return std::unexpected(k.error());
    if (!*k) break;
    std::string name(**k);
    int i = -1;
    for (int j = 0; j < 12; ++j)
      if (kKeys[static_cast<std::size_t>(j)] == name) i = j;
    if (i < 0) {
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    if (!seen.mark(i)) return std::unexpected(r.error(fmt::format("duplicate field `{}`", name)));
    if (i == 11) {
      auto v = r.read_opt_f64();
      if (!v) return std::unexpected(v.error());
      c.updated = v->value_or(0);
    } else {
      auto v = r.read_opt_string();
      if (!v) return std::unexpected(v.error());
      *texts[static_cast<std::size_t>(i)] = v->value_or("");
    }
  }
  return {};
}

}  // namespace

void stream_deal_heads(const fs::path& file, const std::function<void(DealHead)>& step) {
  stream_array<DealHead>(file, "deals", decode_head, step);
}

// Reading "deals" here accepts more than stream_deal_heads does: a deal without a stage passes as
// a CrmText but ends the other stream.
void stream_crm_texts(const fs::path& file, std::string_view key, const std::function<void(CrmText)>& step) {
  stream_array<CrmText>(file, key, decode_text, step);
}

}  // namespace bm::mcp::crm
