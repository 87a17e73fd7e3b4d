#pragma once
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "system/json.h"
#include "system/json_extra_keys.h"

namespace bm::system {

// The one way this system writes JSON text. A whole tree goes through json_text; text
// written key by key goes through JsonWriter, whose style says how strings are escaped
// and how a generic value inside it is written.

enum class JsonLayout {
  compact,   // no white space
  indented,  // two spaces per level, no final line feed ("{}" for an empty object)
};

// A whole tree: keys in their order, text that is not UTF-8 replaced by U+FFFD, floats
// in the tree library's shortest form (5.0, 1e+16).
std::string json_text(const Json& value, JsonLayout layout = JsonLayout::compact);
// The compact tree, refused where a key or string is not UTF-8 (the tree library's error).
[[nodiscard]] std::expected<std::string, std::string> json_text_checked(const Json& value);

// How JsonWriter::value writes a generic tree.
enum class JsonTree {
  // As json_text writes it compactly; keys and strings written by hand are unaffected.
  standard,
  // Through the writer's own calls: strings escaped by the style, integers plain, floats
  // as floating() writes them (5.0, 1e16).
  written,
  // Like standard, but every object's keys in ascending byte order; a key or string that
  // is not UTF-8 fails the writer.
  sorted,
};

struct JsonStyle {
  // Every "/" in keys and strings written as "\/", as the stores that escape slashes
  // keep them. Otherwise only what JSON requires is escaped: quotation mark, backslash,
  // \b \f \n \r \t, other bytes below 0x20 as \u00xx in lower case; non-ASCII text and
  // bytes that are not UTF-8 are copied as they are.
  bool escape_slashes = false;
  JsonTree tree = JsonTree::standard;
};

// Record files (issues, missions, crm): plain strings, kept values as the tree writes them.
inline constexpr JsonStyle kRecordStyle{};
// The stores that escape slashes (workflows, runs, orders): every key and string,
// kept values included, with "\/".
inline constexpr JsonStyle kSlashedStyle{.escape_slashes = true, .tree = JsonTree::written};
// Protocol answers: a tree written whole has its keys sorted at every depth and its
// text checked as UTF-8.
inline constexpr JsonStyle kSortedStyle{.tree = JsonTree::sorted};

// Compact JSON written piece by piece; commas come by themselves. It writes into memory,
// into an open file through an 8 KiB buffer, or into a stream through a 4 KiB buffer.
// After the first failure every further call does nothing and `finish` reports it.
class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style = {}) : m_style(style) {}
  // Writes into `fd`, which the caller keeps and closes.
  JsonWriter(int fd, JsonStyle style) : m_style(style), m_fd(fd) {}
  // Writes into `out`; what is left in the buffer goes out at `finish` or at the end.
  JsonWriter(std::ostream& out, JsonStyle style) : m_style(style), m_stream(&out) {}
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next entry's key; the comma before it is written unless it is the first.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t value);
  void boolean(bool value);
  void null();
  // A stored time or amount: null when not finite, a whole value below 9e15 in magnitude
  // as a plain integer (5.0 -> 5), anything else in the shortest form that reads back.
  void number(double value);
  // A float that stays a float: the shortest form that reads back, a whole value keeps
  // ".0" while the point stays within 16 places (else 1e16, 1.5e-7); not finite is null.
  void floating(double value);
  // A generic value, written as the style's tree form says.
  void value(const Json& value);
  // Text that is already JSON (a value, or values joined by commas), copied as it stands.
  void raw(std::string_view json);

  // Every entry of a kept object, written into the object being written (in sorted
  // order when the style sorts).
  void entries(const Json& object);
  // The extra keys of a record after its own keys, in their order; a key named in
  // `typed` is skipped so that no key is written twice.
  void entries(const ExtraKeys& extra, std::span<const std::string_view> typed = {});
  // An entry written only when the value is present.
  template <typename T>
  void entry_if(std::string_view name, const std::optional<T>& value) {
    if (!value) return;
    key(name);
    if constexpr (std::is_same_v<T, std::string>)
      string(*value);
    else if constexpr (std::is_same_v<T, bool>)
      boolean(*value);
    else if constexpr (std::is_same_v<T, double>)
      number(*value);
    else
      integer(*value);
  }

  // Hands what is buffered to the file or stream (and flushes the stream).
  [[nodiscard]] std::expected<void, std::string> finish();
  bool failed() const { return !m_error.empty(); }
  // What was written into memory.
  const std::string& text() const { return m_buf; }
  std::string take() { return std::move(m_buf); }

 private:
  void before_value();
  void put(std::string_view bytes);
  void put_string(std::string_view text);
  void sorted_value(const Json& value);
  void sorted_entries(const Json& object);
  void fail(std::string error);
  void spill_when_full();
  void spill();

  JsonStyle m_style;
  int m_fd = -1;
  std::ostream* m_stream = nullptr;
  std::string m_buf;
  std::string m_error;
  std::vector<bool> m_first;  // per open container: no entry written yet
  bool m_after_key = false;
};

}  // namespace bm::system
