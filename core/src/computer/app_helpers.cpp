/*
 * Parses what an agent types for keys and menus, recognises protected programs by name or path,
 * finds an element again after a new reading, and reads or writes an element's content over the
 * bus. Text is brought to one normal form before it is compared, so case, padding and menu
 * decorations do not matter. The protection checks build on each other: a process is judged by its
 * name and its path, a path by its components, and a component by the name lists.
 */
#include "computer/app_helpers.h"

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "computer/snapshot.h"
#include "system/text.h"

namespace bm::computer {

namespace {

// Expects a key already trimmed and lowered by parse_key_spec. A single character must be ASCII 33
// to 126, which leaves out the space; that key is spelled "space".
bool is_key_name(const std::string& key) {
  if (key.size() == 1) return key[0] >= 33 && key[0] <= 126;
  static const std::array<const char*, 31> names{"up",    "down",   "left",  "right",  "arrowup", "arrowdown", "arrowleft",
                                                 "arrowright", "home", "end", "pageup", "pagedown", "enter", "return",
                                                 "esc",   "escape", "tab",   "space",  "delete",  "backspace", "forwarddelete",
                                                 "f1",    "f2",     "f3",    "f4",     "f5",      "f6",        "f7",
                                                 "f8",    "f9",     "f10"};
  for (const char* n : names)
    if (key == n) return true;
  return key == "f11" || key == "f12";
}

std::vector<std::string> split_plus(std::string_view text) {
  // Starting with one empty part means there is always a last one: "ctrl+" gives "ctrl" and "",
  // and parse_key_spec reports the empty key.
  std::vector<std::string> parts{""};
  for (char c : text) {
    if (c == '+') parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

std::string_view last_component(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::variant<KeySpec, std::string> parse_key_spec(const std::string& spec) {
  std::string_view text = system::trim(spec);
  if (text.empty()) return std::string("Key specification cannot be empty.");
  KeySpec result;
  std::vector<std::string> modifiers;
  std::string key_part;
  if (text == "+") {
    key_part = "+";
  } else if (text.ends_with("++")) {
    // A doubled plus at the end means the plus key itself: "ctrl++" leaves "ctrl" as the modifier,
    // and "++" leaves none.
    key_part = "+";
    std::string_view before = text.substr(0, text.size() - 2);
    if (!before.empty() || text.size() > 2) modifiers = before.empty() ? std::vector<std::string>{} : split_plus(before);
  } else {
    auto parts = split_plus(text);
    key_part = parts.back();
    parts.pop_back();
    modifiers = std::move(parts);
  }
  for (const auto& part : modifiers) {
    std::string word = system::to_lower_ascii(system::trim(part));
    // An empty word comes from a stray plus, as in "+s".
    if (word.empty()) return "Invalid key specification \"" + spec + "\".";
    if (word == "cmd" || word == "command" || word == "super" || word == "meta") result.cmd = true;
    else if (word == "ctrl" || word == "control") result.ctrl = true;
    else if (word == "alt" || word == "opt" || word == "option") result.alt = true;
    else if (word == "shift") result.shift = true;
    else return "Unknown key modifier \"" + word + "\".";
  }
  std::string key = system::to_lower_ascii(system::trim(key_part));
  if (key.empty()) return "Missing key name in \"" + spec + "\".";
  if (!is_key_name(key)) return "Unknown key \"" + key_part + "\".";
  result.key = key;
  return result;
}

std::string normalize_menu_label(std::string_view label) {
  // Without a tab, find gives npos and substr keeps the whole label. With one, the shortcut after
  // it goes: "&Save As...", a tab and "Ctrl+S" end up as "save as".
  std::string text(label.substr(0, label.find('\t')));
  std::erase(text, '&');
  text = std::string(system::trim(text));
  // Drops a trailing mnemonic such as "(S)". Asking for at least 4 characters keeps a label that
  // consists of nothing else.
  if (system::utf8_char_count(text) >= 4 && text.size() >= 3 && text[text.size() - 3] == '(' && text.back() == ')' &&
      std::isalnum(static_cast<unsigned char>(text[text.size() - 2])) && static_cast<unsigned char>(text[text.size() - 2]) < 128) {
    text.resize(text.size() - 3);
    text = std::string(system::trim(text));
  }
  text = system::to_lower(text);
  if (text.size() > 2) {
    // Either form of the ellipsis takes three bytes, hence the same cut.
    if (text.ends_with("\u2026")) text.resize(text.size() - 3);
    else if (text.ends_with("...")) text.resize(text.size() - 3);
  }
  return std::string(system::trim(text));
}

// An exact match wins, then a prefix that fits one name alone. Among "Save" and "Save As...",
// "save" gives index 0, "save a" gives 1 and "sav" gives none because it fits both. Empty input is
// refused first, since every name starts with an empty prefix.
std::optional<std::size_t> match_menu_label(const std::string& typed, const std::vector<std::string>& names) {
  std::string wanted = normalize_menu_label(typed);
  if (wanted.empty()) return std::nullopt;
  std::vector<std::string> normal;
  for (const auto& n : names) normal.push_back(normalize_menu_label(n));
  for (std::size_t i = 0; i < normal.size(); ++i)
    if (normal[i] == wanted) return i;
  std::optional<std::size_t> only;
  for (std::size_t i = 0; i < normal.size(); ++i)
    if (normal[i].starts_with(wanted)) {
      if (only) return std::nullopt;
      only = i;
    }
  return only;
}

std::string menu_item_label(const std::string& name, bool has_submenu, bool enabled) {
  return name + (has_submenu ? " \u25B8" : "") + (enabled ? "" : " (disabled)");
}

std::vector<std::string> split_menu_path(std::string_view text) {
  std::vector<std::string> names;
  std::string piece;
  auto flush = [&] {
    std::string_view t = system::trim(piece);
    // Blank pieces are dropped, so doubled, leading or trailing separators add no names.
    if (!t.empty()) names.emplace_back(t);
    piece.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '>') {
      flush();
      ++i;
    } else if (text.substr(i).starts_with("\u203A") || text.substr(i).starts_with("\u25B8")) {
      flush();
      // Both arrows take three bytes in UTF-8. The second is the mark menu_item_label appends to
      // submenus, so a label pasted with its mark still splits.
      i += 3;
    } else {
      piece += text[i++];
    }
  }
  flush();
  return names;
}

// Compares the name as given, so callers must lower it first, as is_protected_app_name does.
bool is_protected_system_name(std::string_view name) {
  static const std::vector<std::string_view> names{
      "mmc", "pkexec", "polkit", "enpass", "keeper", "consent", "lockapp", "control", "regedit", "taskmgr", "seahorse",
      "lxpolkit", "coreautha", "installer", "passwords", "coreauthui", "gnome-shell", "xfce-polkit", "mate-polkit",
      "ssh-askpass", "ksshaskpass", "sechealthui", "gcr-prompter", "securityagent", "systemsettings", "keychainaccess",
      "system settings", "keychain access", "icloudpasswords", "hyprpolkitagent", "icloud passwords", "authorizationhost",
      "systempreferences", "credentialuibroker", "coreservicesuiagent", "kscreenlocker_greet", "usernotificationcenter",
      "universalaccessauthwarn", "org.gnome.world.secrets", "localauthenticationuiagent"};
  if (name.empty()) return false;
  for (auto n : names)
    if (!n.empty() && name == n) return true;
  // The shortest prefix below has 7 characters, so a shorter name cannot match one.
  if (name.size() < 7) return false;
  for (std::string_view prefix : {"polkit-", "pinentry", "kwallet", "enpass ", "enpass-", "enpass_", "keeper ", "keeper-", "keeper_"})
    if (name.starts_with(prefix)) return true;
  return false;
}

bool is_protected_app_name(std::string_view name) {
  std::string text = system::to_lower(system::trim(name));
  if (text.ends_with(".app") || text.ends_with(".exe")) text.resize(text.size() - 4);
  if (text.empty()) return false;
  for (std::string_view manager : {"1password", "bitwarden", "dashlane", "lastpass", "nordpass", "roboform", "keepassxc", "keepass",
                                   "icloud passwords", "proton pass"})
    if (text == manager) return true;
  return is_protected_system_name(text);
}

bool process_is_protected(std::uint32_t pid) {
  if (pid == 0) return false;
  std::string base = "/proc/" + std::to_string(pid);
  std::ifstream comm(base + "/comm");
  std::string name;
  // Linux cuts comm to 15 characters, so a long program name may not match here; the executable
  // path below carries it in full.
  if (std::getline(comm, name) && is_protected_app_name(name)) return true;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(base + "/exe", ec);
  return !ec && is_protected_app_path(exe.string());
}

std::vector<std::string> app_bundle_prefixes(std::string_view text) {
  std::vector<std::string> prefixes;
  for (std::size_t i = 0; i + 5 <= text.size();) {
    // The loop bound of 5 characters keeps the look at the separator in range. "/opt/A.app/bin/a"
    // gives "/opt/A.app", and nested bundles give one prefix per level.
    if (system::to_lower_ascii(text.substr(i, 4)) == ".app" && (text[i + 4] == '/' || text[i + 4] == '\\')) {
      prefixes.emplace_back(text.substr(0, i + 4));
      i += 5;
    } else {
      ++i;
    }
  }
  return prefixes;
}

bool is_protected_app_path(std::string_view path) {
  std::string_view text = system::trim(path);
  // Linux adds this suffix to the exe link once the file is removed, for instance by an update;
  // left in place, it would spoil the name comparison.
  if (text.ends_with(" (deleted)")) text.remove_suffix(10);
  if (text.empty()) return false;
  if (is_protected_app_name(last_component(text))) return true;
  for (const auto& prefix : app_bundle_prefixes(text))
    if (is_protected_app_name(last_component(prefix))) return true;
  return false;
}

// Elements with equal role, label and container are told apart by their order alone. If the old
// ones are 4 and 9 and the fresh ones 5 and 11, element 9 is second and becomes 11. When the
// counts differ the order proves nothing, so the result is none.
std::optional<std::uint64_t> rematch_element(const SnapshotElement& element, const std::vector<SnapshotElement>& old_elements,
                                             const std::vector<SnapshotElement>& fresh_elements) {
  auto alike = [&](const SnapshotElement& e) {
    return e.role == element.role && e.label == element.label && e.container == element.container;
  };
  std::vector<std::uint64_t> before, after;
  for (const auto& e : old_elements)
    if (alike(e)) before.push_back(e.number);
  for (const auto& e : fresh_elements)
    if (alike(e)) after.push_back(e.number);
  auto at = std::ranges::find(before, element.number);
  if (at == before.end() || before.size() != after.size()) return std::nullopt;
  return after[static_cast<std::size_t>(at - before.begin())];
}

std::optional<std::string> read_element_text(const BusConnection& bus, const NodeRef& node, bool secure) {
  // A secure field is turned away before its node is fetched, so its text never enters this
  // function.
  if (secure) return std::nullopt;
  return fetch_node(bus, node).text;
}

std::optional<ElementError> write_numeric_value(const BusConnection& bus, const NodeRef& node, double value) {
  auto plan = plan_numeric_value(fetch_node(bus, node), value);
  // A refusal ends the call before anything is sent; past this point the plan must hold an action.
  if (plan.refusal) return plan.refusal;
  return perform_action(bus, node, std::move(*plan.action));
}

}  // namespace bm::computer
