/*
 * Converts a wait reason between its typed variant and its stored JSON. Writing visits the variant
 * and emits the kind followed by that variant's members. Reading first splits the stored value
 * into a tag and the remaining data, either key-value entries or positional elements, and the tag
 * then picks a variant whose members are bound to typed converters. The first converter that fails
 * ends the read, and its text travels back unchanged as the error. The member order in the reading
 * branches is the positional order of the array form, so it must stay in step with data already
 * stored.
 */
#include "system/wait_detail.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace bm::system {
namespace {

using Result = std::expected<WaitDetail, std::string>;

// Used only to list the accepted tags in the unknown-variant error. A new kind also needs its own
// branch in read_tagged and in wait_detail_to_json.
constexpr std::array<std::string_view, 7> kNames = {"cpuHigh",   "coreLimit",  "memoryCap", "memoryPressure",
                                                    "memoryLow", "queueAhead", "after"};

// Names the JSON value found, for error texts: scalars show their content, while arrays and
// objects give only their shape, so a large value can't flood the message.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string:
      return fmt::format("string \"{}\"", v.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// For a value of the wrong JSON type: 1.5 read as a size gives "invalid type: floating point
// `1.5`, expected u64".
std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// For a value of the right type but out of range: -1 read as a size gives "invalid value: integer
// `-1`, expected u64".
std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

// One field converter per field type; each gives an error text or stores the value.
std::optional<std::string> read(const Json& v, double& out) {
  // Integers are accepted too, so a load stored as 2 reads as 2.0.
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}

// Accepts both integer representations of the JSON library, as long as the value is not negative.
std::optional<std::string> read(const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return std::nullopt;
  }
  // Our reader keeps integers that fit as signed ones, so a size read back from a file
  // arrives signed.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
  }
  // Only negative integers get this far, so the type is right and the value is at fault. Floats
  // and non-numbers fall through to the type error.
  if (v.is_number_integer()) return invalid_value(v, "u64");
  return invalid_type(v, "u64");
}

std::optional<std::string> read(const Json& v, std::int32_t& out) {
  // The unsigned case must come first, because is_number_integer is also true for unsigned values.
  // Read as signed 64-bit, 18446744073709551615 would turn into -1 and pass the range check below.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return invalid_value(v, "i32");
    out = static_cast<std::int32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    // Widened to 64 bits before the comparison, so that 2147483648 is refused instead of being cut
    // to 32 bits.
    auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
      return invalid_value(v, "i32");
    out = static_cast<std::int32_t>(n);
    return std::nullopt;
  }
  return invalid_type(v, "i32");
}

std::optional<std::string> read(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  // The target is filled item by item, so a bad item leaves it partly filled; finish then drops
  // the whole variant. The error describes the item, not the array.
  out.clear();
  for (const auto& item : v) {
    if (!item.is_string()) return invalid_type(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return std::nullopt;
}

// Pairs a JSON key with a converter that already knows its target. Hiding the target's type behind
// std::function lets members of different types share one list.
struct Field {
  std::string_view key;
  std::function<std::optional<std::string>(const Json&)> read;
};

// The type of the target selects the read overload at compile time. The target is captured by
// reference, so the variant must outlive the Field; read_tagged ensures this by using the fields
// within the same statement that finishes the variant.
template <typename T>
Field field(std::string_view key, T& target) {
  return {key, [&target](const Json& v) { return read(v, target); }};
}

// Reads the fields of one variant from the buffered entries or positional elements.
[[nodiscard]] std::expected<void, std::string> read_fields(std::vector<Field> fields,
                                             const std::vector<std::pair<std::string, Json>>* entries,
                                             const std::vector<Json>* elements, std::string_view name) {
  // Exactly one of the two sources is non-null: entries for the object form, elements for the
  // array form.
  if (entries) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : *entries) {
      for (size_t i = 0; i < fields.size(); ++i) {
        // An unknown key matches no field and is passed over, which lets data with additional keys
        // still read.
        if (fields[i].key != key) continue;
        // Conversion errors surface in the order of the entries and before the check for absent
        // fields, so a bad value is reported ahead of a missing one.
        if (auto error = fields[i].read(value)) return std::unexpected(*error);
        seen[i] = true;
      }
    }
    // Absent fields are reported in declaration order: a queueAhead object holding only "ahead"
    // gives "missing field `room`".
    for (size_t i = 0; i < fields.size(); ++i)
      if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
  } else {
    // Positions carry no names, so the count must match exactly, with the tag not counted:
    // ["queueAhead", 3] has one element where two are needed and is refused.
    if (elements->size() != fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected struct variant WaitDetail::{} with {} elements",
                                         elements->size(), name, fields.size()));
    for (size_t i = 0; i < fields.size(); ++i)
      if (auto error = fields[i].read((*elements)[i])) return std::unexpected(*error);
  }
  return {};
}

// Takes the variant by reference because read_fields, evaluated as the other argument, is what
// fills it. The move happens in the body, after both arguments are ready, and only when every
// field was read.
template <typename V>
Result finish(std::expected<void, std::string> read, V& variant) {
  if (!read) return std::unexpected(read.error());
  return WaitDetail(std::move(variant));
}

// Picks the variant by its tag and reads its fields from whichever source is non-null. Each branch
// lists the fields in the order the array form uses, so reordering them changes what stored arrays
// mean.
Result read_tagged(const Json& tag, const std::vector<std::pair<std::string, Json>>* entries,
                   const std::vector<Json>* elements) {
  // A tag of another type, such as a number, is refused before any field is looked at.
  if (!tag.is_string()) return std::unexpected(invalid_type(tag, "variant identifier"));
  std::string name = tag.get<std::string>();
  if (name == "cpuHigh") {
    WaitDetail::CpuHigh v;
    return finish(
        read_fields({field("loadPerCpu", v.load_per_cpu), field("threshold", v.threshold)}, entries, elements, name),
        v);
  }
  if (name == "coreLimit") {
    WaitDetail::CoreLimit v;
    return finish(read_fields({field("active", v.active), field("limit", v.limit), field("cores", v.cores)}, entries,
                              elements, name),
                  v);
  }
  if (name == "memoryCap") {
    WaitDetail::MemoryCap v;
    return finish(read_fields({field("active", v.active), field("limit", v.limit), field("physical", v.physical)},
                              entries, elements, name),
                  v);
  }
  if (name == "memoryPressure") {
    WaitDetail::MemoryPressure v;
    return finish(read_fields({field("pressure", v.pressure)}, entries, elements, name), v);
  }
  if (name == "memoryLow") {
    WaitDetail::MemoryLow v;
    return finish(read_fields({field("available", v.available), field("needed", v.needed), field("active", v.active),
                               field("settling", v.settling)},
                              entries, elements, name),
                  v);
  }
  if (name == "queueAhead") {
    WaitDetail::QueueAhead v;
    return finish(read_fields({field("ahead", v.ahead), field("room", v.room)}, entries, elements, name), v);
  }
  if (name == "after") {
    WaitDetail::After v;
    return finish(read_fields({field("tickets", v.tickets)}, entries, elements, name), v);
  }
  // Joins the known names with commas, the separator being left out before the first: "expected
  // one of `cpuHigh`, `coreLimit`, ...".
  std::string expected;
  for (auto known : kNames) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", known);
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

// JSON has no notation for NaN or infinity.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

// The kind strings and keys must match those read_tagged looks for, otherwise a written value
// can't be read back.
Json wait_detail_to_json(const WaitDetail& detail) {
  Json out = Json::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The branches are chosen at compile time, so each one touches only the members its own
        // type has.
        if constexpr (std::is_same_v<T, WaitDetail::CpuHigh>) {
          out["kind"] = "cpuHigh";
          out["loadPerCpu"] = number(v.load_per_cpu);
          out["threshold"] = number(v.threshold);
        } else if constexpr (std::is_same_v<T, WaitDetail::CoreLimit>) {
          out["kind"] = "coreLimit";
          out["active"] = v.active;
          out["limit"] = v.limit;
          out["cores"] = v.cores;
        } else if constexpr (std::is_same_v<T, WaitDetail::MemoryCap>) {
          out["kind"] = "memoryCap";
          out["active"] = v.active;
          out["limit"] = v.limit;
          out["physical"] = v.physical;
        } else if constexpr (std::is_same_v<T, WaitDetail::MemoryPressure>) {
          out["kind"] = "memoryPressure";
          out["pressure"] = v.pressure;
        } else if constexpr (std::is_same_v<T, WaitDetail::MemoryLow>) {
          out["kind"] = "memoryLow";
          out["available"] = v.available;
          out["needed"] = v.needed;
          out["active"] = v.active;
          out["settling"] = v.settling;
        } else if constexpr (std::is_same_v<T, WaitDetail::QueueAhead>) {
          out["kind"] = "queueAhead";
          out["ahead"] = v.ahead;
          out["room"] = v.room;
        } else {
          // Stands for After, the one type left. A new variant without its own branch would land
          // here and fail to compile unless it had a tickets member.
          out["kind"] = "after";
          out["tickets"] = v.tickets;
        }
      },
      detail.value);
  return out;
}

[[nodiscard]] std::expected<WaitDetail, std::string> wait_detail_from_json(Json value) {
  Json stored = std::move(value);  // consumed whether or not it reads
  if (stored.is_object()) {
    // Points into stored, which lives until this function returns and so outlasts the read_tagged
    // call.
    const Json* tag = nullptr;
    std::vector<std::pair<std::string, Json>> entries;
    // The tag may come after the fields, so the other entries are buffered until the variant is
    // known.
    for (auto& [key, item] : stored.items()) {
      if (key == "kind")
        tag = &item;
      else
        entries.emplace_back(key, item);
    }
    if (!tag) return std::unexpected(std::string("missing field `kind`"));
    return read_tagged(*tag, &entries, nullptr);
  }
  if (stored.is_array()) {
    // Checked before the tag is split off, since front() and begin() + 1 both need at least one
    // element.
    if (stored.empty()) return std::unexpected(std::string("missing field `kind`"));
    // The first element is the tag and the rest are fields: ["queueAhead", 3, 1] gives ahead 3 and
    // room 1.
    std::vector<Json> elements(stored.begin() + 1, stored.end());
    return read_tagged(stored.front(), nullptr, &elements);
  }
  // Scalars and null end here, for example "invalid type: integer `5`, expected internally tagged
  // enum WaitDetail".
  return std::unexpected(invalid_type(stored, "internally tagged enum WaitDetail"));
}

}  // namespace bm::system
