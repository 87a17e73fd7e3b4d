// Browser tool arguments read leniently: the many shapes agents write them in become the
// catalog's canonical keys before a tool runs. Nothing here fails or refuses; what cannot
// be read stays as it came, for the tool's own checks.
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/json.h"

namespace bm::browser {

// A number of any JSON kind, or a text holding one decimal number; not-finite is none.
std::optional<double> lenient_number(const Json& value);
// "x,y", "(x, y)", "x y", [x, y] or {"x":..,"y":..}.
std::optional<std::pair<double, double>> read_point(const Json& value);
void parse_numeric_fields(Json& object, std::span<const std::string_view> keys);

void normalize_coordinates(Json& args);
void normalize_drag_ends(Json& args);
void normalize_text_args(Json& args);
void normalize_duration(Json& args);
void normalize_click_args(Json& args);
void normalize_reading_window(Json& args);
void normalize_tab_index(Json& args);

// The two fields of a Chrome profile that loose names are matched against.
struct ProfileName {
  std::string folder;
  std::string name;
};

// The folder a loosely written profile means (a display name, another letter case, a
// line copied from the profile list); none when nothing matches.
std::optional<std::string> resolve_profile_name(std::string_view text, std::span<const ProfileName> profiles);

// How the address group learns the user's Chrome profiles (current first); without one
// only the "default" and "profile N" forms resolve.
struct ProfileSource {
  std::function<std::vector<ProfileName>()> profiles;
};

void normalize_address_args(Json& args, const ProfileSource& source = {});

// browser_do's steps: each gets its canonical action under "action" and the argument
// groups of that action; a step that cannot be read stays as it came.
void normalize_step_list(Json& args, const ProfileSource& source = {});
// The canonical action for an alias, else the text trimmed, lower-cased, "-" as "_".
std::string canonical_step_action(std::string_view text);
void normalize_key_step(Json& step);
void normalize_scroll_step(Json& step);

// The call's arguments with the tool's groups applied; a value that is not an object
// comes back unchanged.
Json normalize_browser_args(std::string_view tool, const Json& args, const ProfileSource& source = {});

}  // namespace bm::browser
