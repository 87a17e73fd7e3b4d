/*
 * Reads a Peak from either of two JSON shapes and writes it back as an object. Both shapes go
 * through read_peak_value, which picks the member by its position in kPeakKeys. The first error
 * ends the reading and is handed to the caller.
 */
#include "system/memory_peak.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "system/expected.h"

namespace bm::system {

namespace {

// The order is part of the format: it gives the array positions, the case numbers below and the
// two required indexes, 0 and 1.
constexpr std::array<std::string_view, 5> kPeakKeys = {"total", "at", "session", "process", "processBytes"};

[[nodiscard]] JsonReader::Result<void> read_peak_value(JsonReader& r, Peak& peak, int index) {
  switch (index) {
    case 0: peak.total = BM_TRY(r.read_u64()); break;
    case 1: peak.at = BM_TRY(r.read_f64()); break;
    case 2: peak.session = BM_TRY(r.read_opt_string()); break;
    case 3: peak.process = BM_TRY(r.read_opt_string()); break;
    case 4: peak.process_bytes = BM_TRY(r.read_u64()); break;
  }
  return {};
}

}  // namespace

JsonReader::Result<Peak> read_peak(JsonReader& r) {
  Peak peak;
  if (r.peek() == '[') {
    BM_TRY(r.begin_array());
    for (int index = 0; index < static_cast<int>(kPeakKeys.size()); ++index) {
      bool more = false;
      more = BM_TRY(r.next_element());
      if (!more) {
        // `[5]` stops at index 1 and is refused; `[5, 7.0]` stops at index 2 and leaves the other
        // members at their defaults.
        if (index < 2) return std::unexpected(r.error(fmt::format("invalid length {}, expected struct Peak", index)));
        return peak;
      }
      BM_TRY(read_peak_value(r, peak, index));
    }
    bool more = false;
    // After five values the array has to end; a sixth is an error.
    more = BM_TRY(r.next_element());
    if (more) return std::unexpected(r.error("trailing characters"));
    return peak;
  }
  if (r.peek() != '{') return std::unexpected(r.type_error("struct Peak"));
  SeenKeys seen;
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    int index = key_index(kPeakKeys, *key);
    if (index < 0) {
      // The unknown value has to be consumed, or the reader would not stand at the next key.
      BM_TRY(r.skip_value());
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(duplicate_field(*key)));
    BM_TRY(read_peak_value(r, peak, index));
  }
  // Only the end of the object can show a key as missing, since keys come in any order.
  for (int required : {0, 1})
    if (!seen.has(required)) return std::unexpected(r.error(missing_field(kPeakKeys[required])));
  return peak;
}

Json write_peak(const Peak& peak) {
  Json out = Json::object();
  out["total"] = peak.total;
  // The tree writer keeps ".0" on a whole float; a time that is not finite is null.
  out["at"] = std::isfinite(peak.at) ? Json(peak.at) : Json();
  // Members left out here read back as their defaults, so nothing is lost.
  if (peak.session) out["session"] = *peak.session;
  if (peak.process) out["process"] = *peak.process;
  if (peak.process_bytes != 0) out["processBytes"] = peak.process_bytes;
  return out;
}

}  // namespace bm::system
