/*
 * Rewrites loosely written browser tool arguments into one set of keys and value types.
 * normalize_browser_args copies the arguments and picks the normalizers for the tool, which change
 * the copy in place. For browser_do, normalize_step_list settles the action of each step first and
 * then runs the normalizers that fit it. In general a usable canonical key wins over its aliases,
 * and aliases are tried in the order listed. Nothing here reports an error: what cannot be read is
 * left for later code to judge. Order matters, because later passes test keys that earlier ones
 * fill in.
 */
#include "browser/tool_args.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "browser/chrome_profiles.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::browser {

namespace {

using Keys = std::initializer_list<std::string_view>;

// An optional sign, digits with an optional point (one digit at least), an optional
// exponent; nothing else.
bool is_decimal(std::string_view text) {
  // ".5", "5." and "-1e3" pass; ".", "1e" and "0x10" do not.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

// The form is checked first because strtod alone would also take "0x10", "inf" or a number
// followed by other text. A well-formed number that overflows, such as "1e999", is turned away by
// the finite check.
std::optional<double> decimal_number(std::string_view text) {
  if (!is_decimal(text)) return std::nullopt;
  double value = std::strtod(std::string(text).c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

bool has(const Json& object, std::string_view key) { return object.contains(key); }

// The pointer leads into the object itself and is null when the key is missing. Do not use it
// after that key has been erased.
const Json* member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool is_number(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_number();
}

// True only for integers held as unsigned, so -3 and 4.0 still go through conversion.
bool is_integer_already(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_number_unsigned();
}

// JSON has no infinity or NaN, so a sum that overflows is stored as null.
void set_number_field(Json& object, std::string_view key, double value) {
  object[std::string(key)] = std::isfinite(value) ? Json(value) : Json(nullptr);
}

// The negated test also catches NaN, which becomes 0 like every negative value. 2.5 becomes 3. The
// upper limit is tested before the cast, because casting a double that is out of range is
// undefined.
std::uint64_t whole_clamped(double value) {
  if (!(value > 0)) return 0;
  double rounded = std::round(value);
  if (rounded >= 9223372036854775807.0) return 9223372036854775807ull;
  return static_cast<std::uint64_t>(rounded);
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. Values beyond the signed 64-bit range are
// held at its ends before the cast.
std::int64_t truncated(double value) {
  double cut = std::trunc(value);
  if (cut >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (cut <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(cut);
}

// The first key whose value reads as a finite number.
std::optional<double> first_number(const Json& object, Keys keys) {
  // A key that is present but unreadable does not end the search: "seconds": "soon" with "sec": 2
  // gives 2.
  for (auto key : keys)
    if (const Json* value = member(object, key))
      if (auto number = lenient_number(*value)) return number;
  return std::nullopt;
}

std::optional<std::pair<double, double>> first_point(const Json& object, Keys keys) {
  for (auto key : keys)
    if (const Json* value = member(object, key))
      if (auto point = read_point(*value)) return point;
  return std::nullopt;
}

const Json* first_of_type(const Json& object, Keys keys, bool (Json::*is)() const noexcept) {
  // Keys holding another type are passed over. This lets normalize_text_only take "text": true as
  // a flag and ignore "text": "hello".
  for (auto key : keys)
    if (const Json* value = member(object, key); value && (value->*is)()) return value;
  return nullptr;
}

void set_point(Json& object, std::string_view x, std::string_view y, std::pair<double, double> point) {
  set_number_field(object, x, point.first);
  set_number_field(object, y, point.second);
}

// The canonical key taken from its aliases when absent, then rewritten whole-clamped
// when it is not an integer already.
void whole_field(Json& args, std::string_view key, Keys aliases) {
  // With "limit": "250.6" and no "max_chars", the alias reads as 250.6 and 251 is stored.
  if (!has(args, key)) {
    if (auto number = first_number(args, aliases)) args[std::string(key)] = whole_clamped(*number);
  }
  // Converts a canonical key the caller wrote as text, a fraction or a negative: "12" becomes 12
  // and -5 becomes 0. An unreadable value stays as it is.
  if (has(args, key) && !is_integer_already(args, key)) {
    if (auto number = lenient_number(args[std::string(key)])) args[std::string(key)] = whole_clamped(*number);
  }
}

std::string ascii_lower_trimmed(std::string_view text) { return system::to_lower_ascii(system::trim(text)); }

// An existing "text_only" is kept whatever its type. Boolean aliases come next, and "mode": "text"
// counts only when none of them was found.
void normalize_text_only(Json& args) {
  if (!has(args, "text_only")) {
    if (const Json* value = first_of_type(args, {"textOnly", "text"}, &Json::is_boolean)) args["text_only"] = *value;
  }
  if (!has(args, "text_only")) {
    if (const Json* mode = member(args, "mode");
        mode && mode->is_string() && ascii_lower_trimmed(mode->get_ref<const std::string&>()) == "text")
      args["text_only"] = true;
  }
}

void normalize_url_aliases(Json& args) {
  // Any existing "url" ends the search, even one that is not a string.
  if (has(args, "url")) return;
  if (const Json* value = first_of_type(args, {"href", "link", "address"}, &Json::is_string)) args["url"] = *value;
}

void normalize_tab_action(Json& args) {
  if (const Json* action = member(args, "action"); action && action->is_string()) {
    std::string text = ascii_lower_trimmed(action->get_ref<const std::string&>());
    // Lets one spelling in the table cover both forms: "New-Tab" becomes "new_tab" and then "new".
    for (char& c : text)
      if (c == '-') c = '_';
    struct Row {
      Keys words;
      std::string_view action;
    };
    static const Row kRows[] = {
        {{"ls", "get", "show", "list_tabs"}, "list"},
        {{"goto", "focus", "select", "activate", "switch_tab"}, "switch"},
        {{"new", "add", "open", "create", "new_tab", "open_tab"}, "new"},
        {{"close", "remove", "delete", "close_tab"}, "close"},
    };
    for (const auto& row : kRows)
      for (auto word : row.words)
        if (text == word) {
          args["action"] = row.action;
          return;
        }
    // A word in no row is kept in its cleaned form. That is also how "list" and "switch" pass,
    // since the rows hold only their aliases.
    args["action"] = text;
    return;
  }
  // Without an action string, the other keys decide: an index means switch and a url means new,
  // with the index winning when both are there. The index and url aliases must therefore be
  // resolved before this runs.
  if (is_integer_already(args, "index")) {
    args["action"] = "switch";
  } else if (const Json* url = member(args, "url"); url && url->is_string()) {
    args["action"] = "new";
  }
}

bool ascii_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && system::to_lower_ascii(a) == system::to_lower_ascii(b);
}

// Lists the readings of a profile label, most literal first. "Work (Profile 2, me)" gives the
// whole text, then "Profile 2, me", "Profile 2" and "me", then "Work" from the part before the
// bracket. Repeats and empty entries can occur; resolve_profile_name skips the empty ones and
// stops at the first match.
std::vector<std::string> profile_candidates(std::string_view text) {
  std::vector<std::string> out;
  out.emplace_back(text);
  for (std::string_view rest = text;;) {
    auto open = rest.find('(');
    auto close = rest.find(')');
    // Also stops when a closing bracket comes before the opening one, as the length computed below
    // would wrap.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) break;
    std::string_view inner = system::trim(rest.substr(open + 1, close - open - 1));
    out.emplace_back(inner);
    for (std::size_t at = 0;;) {
      auto comma = inner.find(',', at);
      out.emplace_back(
          system::trim(inner.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
    rest.remove_prefix(close + 1);
  }
  // With no bracket in the text, find_first_of returns npos and the whole text is the head.
  std::string_view head = system::trim(text.substr(0, text.find_first_of("(<[")));
  out.emplace_back(head);
  for (std::size_t at = 0;;) {
    auto comma = head.find(',', at);
    out.emplace_back(
        system::trim(head.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

// Takes finite numbers and strings that hold one, such as " 12 ". Booleans, null, arrays and
// objects do not read as numbers.
std::optional<double> lenient_number(const Json& value) {
  if (value.is_number()) {
    double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
  }
  if (value.is_string()) return decimal_number(system::trim(value.get_ref<const std::string&>()));
  return std::nullopt;
}

// Reads a point from text, a pair or an object: "(120, 45)", [120, "45"] and {"x": 120, "y": 45}
// all give 120 and 45. Both parts must read, or there is no point.
std::optional<std::pair<double, double>> read_point(const Json& value) {
  if (value.is_string()) {
    std::string_view text = system::trim(value.get_ref<const std::string&>());
    while (text.starts_with('(')) text.remove_prefix(1);
    while (text.ends_with(')')) text.remove_suffix(1);
    std::vector<std::string> pieces;
    std::string piece;
    // Goes by code point and not by byte, so a space outside ASCII can separate the numbers as
    // well.
    for (std::size_t at = 0; at < text.size();) {
      auto [cp, length] = system::code_point_at(text, at);
      // A zero length would keep the loop at the same place for ever.
      if (length == 0) length = 1;
      if (cp == ',' || system::is_unicode_space(cp)) {
        // Empty pieces are dropped, so the comma and the space in "10, 20" count as one break.
        if (!piece.empty()) pieces.push_back(std::move(piece));
        // A string that has been moved from has no specified content, so it is cleared before
        // reuse.
        piece.clear();
      } else {
        piece.append(text.substr(at, length));
      }
      at += length;
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (pieces.size() != 2) return std::nullopt;
    auto x = decimal_number(pieces[0]);
    auto y = decimal_number(pieces[1]);
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
  }
  if (value.is_array()) {
    if (value.size() != 2) return std::nullopt;
    auto x = lenient_number(value[0]);
    auto y = lenient_number(value[1]);
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
  }
  if (value.is_object()) {
    const Json* xv = member(value, "x");
    const Json* yv = member(value, "y");
    if (!xv || !yv) return std::nullopt;
    auto x = lenient_number(*xv);
    auto y = lenient_number(*yv);
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
  }
  return std::nullopt;
}

// Only strings are replaced, and only when they read as numbers: "12" becomes 12.0, while "left"
// stays.
void parse_numeric_fields(Json& object, std::span<const std::string_view> keys) {
  for (auto key : keys) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) continue;
    if (auto number = decimal_number(system::trim(found->get_ref<const std::string&>()))) *found = *number;
  }
}

void normalize_coordinates(Json& args) {
  static constexpr std::string_view kXY[] = {"x", "y"};
  parse_numeric_fields(args, kXY);
  if (is_number(args, "x") && is_number(args, "y")) {
    // x and y already give the point, so a target that also reads as a point is dropped as a
    // duplicate. A target that does not read as one is kept.
    if (const Json* target = member(args, "target"); target && read_point(*target)) args.erase("target");
    return;
  }
  if (auto point = first_point(args, {"coordinate", "coordinates", "point", "at", "position", "pos"})) {
    set_point(args, "x", "y", *point);
    return;
  }
  // Looked at last, since "target" may hold something other than a point; it is erased only once
  // it has become x and y.
  if (const Json* target = member(args, "target")) {
    if (auto point = read_point(*target)) {
      set_point(args, "x", "y", *point);
      args.erase("target");
    }
  }
}

// Fills x1, y1 and x2, y2. Only real numbers count as present, so numeric strings under these keys
// must have gone through parse_numeric_fields first, as normalize_step_list does.
void normalize_drag_ends(Json& args) {
  if (!(is_number(args, "x1") && is_number(args, "y1"))) {
    if (auto start = first_point(args, {"from", "start", "source", "src"})) {
      set_point(args, "x1", "y1", *start);
    } else {
      // With no start alias, a general point such as "at" becomes x and y, which are then copied
      // to the start.
      normalize_coordinates(args);
      if (is_number(args, "x") && is_number(args, "y")) {
        args["x1"] = args["x"];
        args["y1"] = args["y"];
      }
    }
  }
  if (is_number(args, "x2") && is_number(args, "y2")) return;
  if (auto end = first_point(args, {"to", "end", "destination", "dest"})) {
    set_point(args, "x2", "y2", *end);
    return;
  }
  // An offset is measured from the start, so without one the end stays unset.
  if (!(is_number(args, "x1") && is_number(args, "y1"))) return;
  const Json* dxv = member(args, "dx");
  const Json* dyv = member(args, "dy");
  auto dx = dxv ? lenient_number(*dxv) : std::nullopt;
  auto dy = dyv ? lenient_number(*dyv) : std::nullopt;
  if (!dx && !dy) return;
  // A missing offset counts as 0: a start of 100, 50 with only "dx": 30 ends at 130, 50.
  set_number_field(args, "x2", args["x1"].get<double>() + dx.value_or(0));
  set_number_field(args, "y2", args["y1"].get<double>() + dy.value_or(0));
}

// Returns the folder name for a profile the caller described. The order of candidates outranks the
// order of `profiles`, because each candidate is tried against the whole list before the next one.
std::optional<std::string> resolve_profile_name(std::string_view text, std::span<const ProfileName> profiles) {
  std::string_view t = system::trim(text);
  while (t.starts_with("- ")) t.remove_prefix(2);
  t = system::trim(t);
  if (t.empty()) return std::nullopt;
  for (const auto& candidate : profile_candidates(t)) {
    if (candidate.empty()) continue;
    if (ascii_equal(candidate, "default")) return std::string("Default");
    const std::string lowered = system::to_lower_ascii(candidate);
    // The prefix is 8 characters long, so at least one digit must follow. "PROFILE 3" gives
    // "Profile 3" without a look at the list, so that folder need not exist.
    if (lowered.starts_with("profile ") && lowered.size() > 8 &&
        lowered.find_first_not_of("0123456789", 8) == std::string::npos)
      return "Profile " + lowered.substr(8);
    for (const auto& profile : profiles)
      if (ascii_equal(profile.folder, candidate) || ascii_equal(system::trim(profile.name), candidate))
        return profile.folder;
  }
  return std::nullopt;
}

void normalize_address_args(Json& args, const ProfileSource& source) {
  normalize_url_aliases(args);
  const Json* profile = member(args, "profile");
  if (!profile || !profile->is_string()) return;
  std::string_view trimmed = system::trim(profile->get_ref<const std::string&>());
  // Already a folder name, so the profile list is not fetched.
  if (is_chrome_profile_folder_name(trimmed)) return;
  // Without a source only "default" and the numbered form can still be resolved.
  std::vector<ProfileName> profiles = source.profiles ? source.profiles() : std::vector<ProfileName>{};
  // When nothing matches, the caller's wording stays in place.
  if (auto folder = resolve_profile_name(trimmed, profiles)) args["profile"] = *folder;
}

void normalize_text_args(Json& args) {
  // A "text" of any type blocks the aliases, while an alias counts only when it is a string.
  if (!has(args, "text")) {
    if (const Json* value = first_of_type(args, {"value", "input", "content", "string"}, &Json::is_string))
      args["text"] = *value;
  }
  if (!has(args, "submit")) {
    if (const Json* value = first_of_type(args, {"enter", "press_enter", "pressEnter"}, &Json::is_boolean))
      args["submit"] = *value;
  }
}

// Seconds are multiplied before rounding, so "sec": 1.5 gives 1500. Keys that name no unit are
// read as milliseconds: "timeout": 1.5 gives 2. An unreadable "ms" falls through to the aliases.
void normalize_duration(Json& args) {
  if (auto ms = first_number(args, {"ms"})) {
    args["ms"] = whole_clamped(*ms);
  } else if (auto seconds = first_number(args, {"seconds", "secs", "sec", "s"})) {
    args["ms"] = whole_clamped(*seconds * 1000);
  } else if (auto millis = first_number(
                 args, {"duration", "duration_ms", "time", "timeout", "timeout_ms", "delay", "delay_ms", "wait"})) {
    args["ms"] = whole_clamped(*millis);
  }
}

void normalize_click_args(Json& args) {
  if (const Json* button = member(args, "button"); button && button->is_string()) {
    // Unlisted names are left as written, not turned into "left".
    const std::string text = ascii_lower_trimmed(button->get_ref<const std::string&>());
    if (text == "left" || text == "main" || text == "primary") {
      args["button"] = "left";
    } else if (text == "right" || text == "context" || text == "secondary" || text == "contextmenu") {
      args["button"] = "right";
    }
  }
  if (!has(args, "count")) {
    // Counts are cut and not rounded, so "2.9" gives 2.
    if (auto count = first_number(args, {"clicks", "click_count", "clickCount", "times"}))
      args["count"] = truncated(*count);
  } else if (!is_integer_already(args, "count")) {
    if (auto count = lenient_number(args["count"])) args["count"] = truncated(*count);
  }
  // The flags matter only when no count was found, and "triple" wins when both are true.
  if (!has(args, "count")) {
    const Json* triple = member(args, "triple");
    const Json* twice = member(args, "double");
    if (triple && triple->is_boolean() && triple->get<bool>()) {
      args["count"] = 3;
    } else if (twice && twice->is_boolean() && twice->get<bool>()) {
      args["count"] = 2;
    }
  }
}

void normalize_reading_window(Json& args) {
  // "start" and "from" are text positions here, while normalize_drag_ends reads the same words as
  // points.
  whole_field(args, "offset", {"start", "from", "cursor"});
  whole_field(args, "max_chars", {"maxChars", "limit", "length", "chars"});
}

void normalize_tab_index(Json& args) { whole_field(args, "index", {"tab_index", "tabIndex", "tab"}); }

namespace {

constexpr std::string_view kStepActions[] = {"open",   "click",      "double_click", "triple_click", "right_click",
                                             "hover",  "drag",       "scroll",       "type",         "key",
                                             "wait",   "screenshot", "switch_tab",   "handoff"};

bool is_step_action(std::string_view action) {
  for (auto known : kStepActions)
    if (action == known) return true;
  return false;
}

// Half away from zero, held within the signed 64-bit range.
std::int64_t rounded_saturated(double value) {
  double r = std::round(value);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// A scroll offset that is not a signed 64-bit integer already becomes one when it reads.
void round_scroll_field(Json& step, std::string_view key) {
  const Json* value = member(step, key);
  if (!value) return;
  if (value->is_number_integer()) {
    // An unsigned value above the signed maximum is held at that maximum, so it does not turn
    // negative when read as signed.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > 9223372036854775807ull)
      step[std::string(key)] = std::numeric_limits<std::int64_t>::max();
    return;
  }
  if (auto number = lenient_number(*value)) step[std::string(key)] = rounded_saturated(*number);
}

}  // namespace

// " Drag-Drop" is trimmed and lowered, becomes "drag_drop" and gives "drag". The canonical names
// are not among the aliases; they and unknown words come back in their cleaned form.
std::string canonical_step_action(std::string_view text) {
  std::string action = system::to_lower_ascii(system::trim(text));
  for (char& c : action)
    if (c == '-') c = '_';
  struct Row {
    std::string_view action;
    Keys aliases;
  };
  static const Row kAliases[] = {
      {"open", {"go", "goto", "go_to", "visit", "navigate"}},
      {"type", {"fill", "input", "write", "type_text"}},
      {"key", {"keys", "press", "hotkey", "keypress", "key_press", "shortcut"}},
      {"wait", {"sleep", "pause", "delay", "wait_for"}},
      {"hover", {"move", "mousemove", "mouseover", "mouse_move", "move_mouse", "mouse_over"}},
      {"drag", {"dragdrop", "drag_drop", "mouse_drag", "drag_and_drop"}},
      {"scroll", {"wheel", "scroll_by", "mouse_wheel"}},
      {"screenshot", {"capture", "snapshot"}},
      {"switch_tab", {"tab", "switchtab", "select_tab", "activate_tab"}},
      {"double_click", {"double", "dblclick", "dbl_click", "doubleclick"}},
      {"triple_click", {"triple", "trplclick", "tripleclick"}},
      {"right_click", {"rightclick", "contextmenu", "context_menu", "context_click", "secondary_click"}},
  };
  for (const auto& row : kAliases)
    for (auto alias : row.aliases)
      if (action == alias) return std::string(row.action);
  return action;
}

// Fills "key" from the first usable alias. A list is joined with plus signs, so ["ctrl", "c"]
// gives "ctrl+c". Parts that are not strings are left out, and a list without any string passes
// the search on to the next alias.
void normalize_key_step(Json& step) {
  if (const Json* key = member(step, "key"); key && key->is_string()) return;
  for (std::string_view alias : {"keys", "combo", "hotkey", "value", "text"}) {
    const Json* value = member(step, alias);
    if (!value) continue;
    if (value->is_string()) {
      step["key"] = *value;
      return;
    }
    if (value->is_array()) {
      std::string joined;
      bool any = false;
      for (const auto& part : *value) {
        if (!part.is_string()) continue;
        if (any) joined += '+';
        joined += part.get_ref<const std::string&>();
        any = true;
      }
      if (any) {
        step["key"] = joined;
        return;
      }
    }
  }
}

// Settles dx and dy from the most exact source present: the keys themselves, then "delta", then
// the separate delta aliases, then a direction word, then a bare amount.
void normalize_scroll_step(Json& step) {
  round_scroll_field(step, "dx");
  round_scroll_field(step, "dy");
  // The presence of either key ends the search, even when its value could not be read.
  if (has(step, "dx") || has(step, "dy")) return;
  if (const Json* delta = member(step, "delta")) {
    if (auto point = read_point(*delta)) {
      step["dx"] = rounded_saturated(point->first);
      step["dy"] = rounded_saturated(point->second);
      return;
    }
    // A single number is a vertical scroll.
    if (auto number = lenient_number(*delta)) {
      step["dy"] = rounded_saturated(*number);
      return;
    }
  }
  bool set = false;
  if (auto dx = first_number(step, {"delta_x", "deltaX", "scroll_x"})) {
    step["dx"] = rounded_saturated(*dx);
    set = true;
  }
  if (auto dy = first_number(step, {"delta_y", "deltaY", "scroll_y"})) {
    step["dy"] = rounded_saturated(*dy);
    set = true;
  }
  if (set) return;
  std::string direction;
  if (const Json* dir = first_of_type(step, {"to", "direction", "dir"}, &Json::is_string))
    direction = ascii_lower_trimmed(dir->get_ref<const std::string&>());
  auto magnitude_of = [&] {
    auto amount = first_number(step, {"amount", "pixels", "distance", "by"});
    // The direction word supplies the sign, so "up" with an amount of -300 or 300 gives a dy of
    // -300 either way. With no amount the step is 600.
    return amount ? rounded_saturated(std::fabs(*amount)) : std::int64_t{600};
  };
  auto set_both = [&](std::int64_t dx, std::int64_t dy) {
    step["dx"] = dx;
    step["dy"] = dy;
  };
  if (direction == "up") return set_both(0, -magnitude_of());
  if (direction == "down") return set_both(0, magnitude_of());
  if (direction == "left") return set_both(-magnitude_of(), 0);
  if (direction == "right") return set_both(magnitude_of(), 0);
  // Jumps to either end have a fixed size and ignore any amount.
  if (direction == "top" || direction == "home" || direction == "start") return set_both(0, -2400);
  if (direction == "bottom" || direction == "end") return set_both(0, 2400);
  // Without a known direction the amount keeps its own sign, so -200 scrolls up by 200.
  if (auto amount = first_number(step, {"amount"})) set_both(0, rounded_saturated(*amount));
}

// Steps that are not objects, or that name no action, are left untouched.
void normalize_step_list(Json& args, const ProfileSource& source) {
  if (!args.is_object()) return;
  auto steps = args.find("steps");
  if (steps == args.end() || !steps->is_array()) return;
  for (Json& step : *steps) {
    if (!step.is_object()) continue;
    const Json* found = first_of_type(step, {"action", "kind", "op"}, &Json::is_string);
    if (!found) {
      // A bare "type" names the action only when it is one and the step looks like one.
      const Json* type = member(step, "type");
      if (!type || !type->is_string() || !is_step_action(canonical_step_action(type->get_ref<const std::string&>())))
        continue;
      // {"type": "scroll", "dy": 300} has two keys and passes. A larger object with neither "x"
      // nor "text" is not taken for a step.
      if (!has(step, "x") && !has(step, "text") && step.size() > 3) continue;
      found = type;
    }
    // Copied because `found` points into the step, and the lines below overwrite or erase the
    // value it points to.
    const std::string as_found = found->get<std::string>();
    const std::string action = canonical_step_action(as_found);
    step["action"] = action;
    step.erase("kind");
    step.erase("op");
    // Erased only when it repeats the word used as the action. In {"action": "type", "type":
    // "hello"} the two differ, so "type" stays.
    if (const Json* type = member(step, "type"); type && type->is_string() && type->get_ref<const std::string&>() == as_found)
      step.erase("type");
    static constexpr std::string_view kPointKeys[] = {"x", "y", "x1", "y1", "x2", "y2"};
    // Runs before the branches, because the drag code accepts only real numbers as coordinates.
    parse_numeric_fields(step, kPointKeys);
    // Actions without a branch, such as "screenshot" and "handoff", get no further changes.
    if (action == "key") {
      normalize_key_step(step);
    } else if (action == "type") {
      normalize_coordinates(step);
      normalize_text_args(step);
    } else if (action == "drag") {
      normalize_drag_ends(step);
    } else if (action == "wait") {
      normalize_duration(step);
    } else if (action == "open") {
      normalize_address_args(step, source);
    } else if (action == "click" || action == "right_click" || action == "double_click" || action == "triple_click") {
      normalize_coordinates(step);
      normalize_click_args(step);
    } else if (action == "hover") {
      normalize_coordinates(step);
    } else if (action == "scroll") {
      normalize_coordinates(step);
      normalize_scroll_step(step);
    } else if (action == "switch_tab") {
      normalize_tab_index(step);
    }
  }
}

// Works on a copy, so the caller's arguments keep their original form. Arguments that are not an
// object, and those of a tool not named here, come back unchanged.
Json normalize_browser_args(std::string_view tool, const Json& args, const ProfileSource& source) {
  Json out = args;
  if (!out.is_object()) return out;
  if (tool == "browser_do") {
    normalize_step_list(out, source);
  } else if (tool == "browser_open") {
    normalize_address_args(out, source);
  } else if (tool == "browser_type") {
    normalize_coordinates(out);
    normalize_text_args(out);
  } else if (tool == "browser_tabs") {
    // The index and url passes come first, because normalize_tab_action infers a missing action
    // from those two keys.
    normalize_tab_index(out);
    normalize_url_aliases(out);
    normalize_tab_action(out);
  } else if (tool == "browser_click") {
    normalize_coordinates(out);
    normalize_click_args(out);
  } else if (tool == "browser_state") {
    normalize_text_only(out);
    normalize_reading_window(out);
  } else if (tool == "browser_read_text") {
    normalize_reading_window(out);
  }
  return out;
}

}  // namespace bm::browser
