/*
 * Holds the list of named settings and carries out changes to them. A request is first normalized
 * to a catalogue name and value, then compared with the current value, then either applied or,
 * where it would let agents do more, kept as a pending request for the user. Applying picks the
 * store by name: a field of settings.json, a one-value file or the tailoring map. The functions
 * below the normalizing step expect canonical spelling and do not check it again. State lives on
 * disk, so each change begins from a fresh read.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "system/app_settings.h"
#include "system/atomic_file.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::system {
namespace fs = std::filesystem;
namespace {

// Built from the supported-language table, so a language added there is offered and accepted here
// without another edit.
std::vector<std::string> language_values() {
  std::vector<std::string> values{"system"};
  for (const auto& row : SUPPORTED_LANGUAGES) values.emplace_back(row.code);
  return values;
}

// " Alert-Sound " becomes "alert_sound". Inner spaces are kept, so "alert sound" matches no
// setting.
std::string normalize_name(std::string_view name) {
  std::string out = to_lower_ascii(trim(name));
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

bool is_one_of(std::string_view v, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), v) != words.end();
}

// On/off settings that also take 1, yes, true, 0, no and false. The words "on" and "off" need no
// alias, since normalize_setting matches them against the catalogue first.
constexpr std::string_view kSwitches[] = {"mission_grading", "mail_dock_badge", "commit_co_author", "architecture_map",
                                          "ontology_wendrel"};

// Expects a canonical name and a trimmed, lower-cased value that matched none of the allowed
// values. What it returns goes to the stores unchecked, so each result must be spelled as in the
// catalogue.
std::optional<std::string> alias_for(std::string_view name, const std::string& v) {
  if (name == "language") {
    // Both names are lower-cased the same way as the value, so the English and the native name of
    // a language each lead to its code.
    for (const auto& row : SUPPORTED_LANGUAGES)
      if (to_lower(row.english_name) == v || to_lower(row.native_name) == v) return std::string(row.code);
    return std::nullopt;
  }
  if (name == "celebration") {
    if (is_one_of(v, {"on", "yes", "true"})) return "full";
    if (is_one_of(v, {"no", "none", "false"})) return "off";
  }
  if (name == "reply_length") {
    if (is_one_of(v, {"long", "verbose"})) return "detailed";
    if (is_one_of(v, {"brief", "concise"})) return "short";
    if (is_one_of(v, {"normal", "default"})) return "standard";
  }
  // Effort calls its middle choice "default" while reply length calls its own "standard"; each
  // accepts the other's word.
  if (name == "mission_effort" && v == "standard") return "default";
  if (name == "retention_days") return normalize_retention_days(v);
  if (std::find(std::begin(kSwitches), std::end(kSwitches), name) != std::end(kSwitches)) {
    if (is_one_of(v, {"1", "yes", "true"})) return "on";
    if (is_one_of(v, {"0", "no", "false"})) return "off";
  }
  return std::nullopt;
}

std::string catalogue_names() {
  std::vector<std::string> names;
  for (const auto& info : setting_catalogue()) names.push_back(info.name);
  return fmt::format("{}", fmt::join(names, ", "));
}

// The whole text must be digits that fit 32 bits. An empty text, "30d" and 4294967296 all give
// nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A name not listed here gets the last sentence, so a setting that takes effect later needs its
// own line.
std::string_view effect_suffix(std::string_view name) {
  if (name == "language") return "; it shows when the app is opened again";
  if (name == "approval" || name == "reply_length") return "; it applies from the next session";
  if (name == "celebration") return "; it applies from the next merge";
  if (name == "mission_effort") return "; it applies from the next mission";
  if (name == "retention_days") return "; it applies from the next daily sweep";
  return "; it shows at once";
}

// A field of settings.json: load, change one field, save whole.
[[nodiscard]] std::expected<void, std::string> change_settings(const fs::path& data, void (*change)(SettingsFile&, std::string_view),
                                                 std::string_view value) {
  // Reading first keeps the other fields and the unknown keys as they stand in the file, because
  // the save replaces it whole.
  SettingsFile settings = load_settings(data);
  change(settings, value);
  return save_settings(data, settings);
}

// A default is stored as unset: "loud" for alert_sound removes the key, while "soft" is written
// out.
std::optional<std::string> unless(std::string_view value, std::string_view default_value) {
  if (value == default_value) return std::nullopt;
  return std::string(value);
}

}  // namespace

// The names and values here are the canonical spellings used for matching, storing and error
// texts. A new entry also needs a branch or table row in apply_setting, or a request for it passes
// normalizing and then fails there.
std::vector<SettingInfo> setting_catalogue() {
  return {
      {"appearance",
       {"system", "light", "dark"},
       "Light or dark for every window, terminal and page; system follows the OS. Shows at once."},
      {"language", language_values(),
       "The app's language; system follows the OS. A language name such as Japanese works too. Shows when the app "
       "is opened again."},
      {"alert_sound",
       {"off", "soft", "medium", "loud"},
       "How loud a merge's and a notice's sounds ring. Plays both once."},
      {"alert_voice",
       {"arms", "shield", "helmet", "bow"},
       "What the alert sounds are struck on: a sword and spear, a shield, a helmet or a bowstring. Plays both once."},
      {"mission_effort",
       {"default", "low", "medium", "high", "xhigh", "max"},
       "How hard the agent of a new mission thinks. Applies from the next mission."},
      {"approval",
       {"ask", "tools", "all"},
       "What agents may do without asking: ask (their own settings), tools (Brindlemor's tools and edits in the "
       "project), all (everything). A lower level is set at once; a higher one opens the permissions screen for the "
       "user to pick. Applies from the next session."},
      {"mission_grading",
       {"on", "off"},
       "Whether the app runs a finished mission's checks itself below the all level. off is set at once; on opens "
       "the permissions screen for the user to pick."},
      {"celebration",
       {"full", "quiet", "off"},
       "What a merged mission sets off on screen: full (the card and the window's buttons shaking), quiet (the card "
       "alone), off (nothing; the sound follows alert_sound). Applies from the next merge."},
      {"reply_length",
       {"short", "standard", "detailed"},
       "How long agents make what they write to the user. Applies from the next session."},
      {"mail_dock_badge",
       {"on", "off"},
       "Whether unread inbox mail is added to the number on the Dock icon. Shows at once."},
      {"commit_co_author",
       {"on", "off"},
       "Whether commits made through Brindlemor include a Co-Authored-By trailer for Brindlemor. Applies at once."},
      {"architecture_map",
       {"on", "off"},
       "Whether Brindlemor builds, shows and periodically refreshes each project's Architecture Map. Shows at once."},
      {"ontology_wendrel",
       {"on", "off"},
       "Whether Brindlemor mirrors long-term knowledge to and recalls context from the Ontology Wendrel (quillmarsh "
       "+ brackenloom-mcp). On by default when brackenloom-mcp is detected. Applies at once."},
      {"retention_days",
       {"7", "14", "30", "60", "90", "off"},
       "Days after which agent conversations, mission folders, build caches, test simulators and temporary files "
       "Brindlemor made and nobody used are deleted; memory, settings, sign-ins and the user's issues, notes, CRM, "
       "mail and messages always stay. off keeps everything. Applies from the next daily sweep."},
      {"tour", {"open"}, "The short tour of Brindlemor a new user sees once. open shows it again from its first step."},
  };
}

std::optional<SettingInfo> describe_setting(std::string_view name) {
  std::string wanted = normalize_name(name);
  // The catalogue is a fresh temporary that lives until the loop ends, so the matching entry can
  // be moved out instead of copied.
  for (auto& info : setting_catalogue())
    if (info.name == wanted) return std::move(info);
  return std::nullopt;
}

// Allowed values are tried before aliases, so an alias can never take over a word the catalogue
// already defines. The error texts list the valid names or values, which lets the asker correct
// the request.
[[nodiscard]] std::expected<NormalizedSetting, std::string> normalize_setting(std::string_view name, std::string_view value) {
  auto info = describe_setting(name);
  if (!info)
    return std::unexpected(fmt::format("There is no setting \"{}\". The settings: {}.", name, catalogue_names()));
  std::string_view trimmed = trim(value);
  std::string v = to_lower(trimmed);
  // Case is ignored in the comparison but the catalogue's own spelling is returned, so a language
  // code with capitals keeps them.
  for (const auto& allowed : info->values)
    if (to_lower(allowed) == v) return NormalizedSetting{*info, allowed};
  if (auto canonical = alias_for(info->name, v)) return NormalizedSetting{*info, *canonical};
  return std::unexpected(fmt::format("{} takes {}, not \"{}\".", info->name, fmt::join(info->values, ", "), trimmed));
}

// Reads a number with an optional unit and accepts it only if it comes to an offered period. "2
// weeks" is 2 times 7, so "14"; "3 months" is 3 times 30, so "90"; "10" is a valid number but not
// offered, so nothing. A bare "0" means off, yet "0 days" gives nothing.
std::optional<std::string> normalize_retention_days(std::string_view v) {
  if (is_one_of(v, {"0", "no", "none", "keep", "never", "false"})) return "off";
  if (is_one_of(v, {"default", "standard"})) return "14";
  size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
  // Words that are not listed above and do not begin with a digit end here, and so does a negative
  // number.
  if (digits == 0) return std::nullopt;
  auto number = parse_u32(v.substr(0, digits));
  if (!number) return std::nullopt;
  std::string_view unit = trim(v.substr(digits));
  std::uint64_t factor;
  if (is_one_of(unit, {"", "d", "day", "days", "일"}))
    factor = 1;
  else if (is_one_of(unit, {"w", "week", "weeks", "주"}))
    factor = 7;
  else if (is_one_of(unit, {"month", "months", "달", "개월"}))
    factor = 30;
  else
    return std::nullopt;
  // The factor is 64 bits wide, so the product is too: even 4294967295 months cannot overflow
  // before the range check.
  std::uint64_t days = *number * factor;
  if (days > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (days == 7 || days == 14 || days == 30 || days == 60 || days == 90) return std::to_string(days);
  return std::nullopt;
}

// Going from "ask" to "all" compares 2 with 0 and widens; "all" to "tools" compares 1 with 2 and
// does not. An empty or unknown current level ranks with "ask", so any step up from it still
// counts as widening. For other settings the answer is no.
bool widens_agent_permissions(std::string_view name, std::string_view current, std::string_view value) {
  if (name == "approval") {
    auto rank = [](std::string_view level) { return level == "all" ? 2 : level == "tools" ? 1 : 0; };
    return rank(value) > rank(current);
  }
  if (name == "mission_grading") return value == "on" && current != "on";
  return false;
}

[[nodiscard]] std::expected<void, std::string> write_setting_file(const fs::path& data, std::string_view file,
                                                    std::string_view value) {
  if (auto written = write_file_atomic(data / file, value); !written) return std::unexpected(written.error().text());
  return {};
}

// Looks for the name among the settings.json fields first, then among the settings kept elsewhere.
// The value must already be canonical: for commit_co_author, say, anything but "off" is taken as
// on. This function does not test for widened permissions; request_setting_change does that before
// calling it.
[[nodiscard]] std::expected<void, std::string> apply_setting(const fs::path& data, std::string_view name, std::string_view value) {
  using Change = void (*)(SettingsFile&, std::string_view);
  // One row per settings.json field. The lambdas capture nothing, so they convert to plain
  // function pointers; `logged` tells whether a successful save leaves a log line.
  struct Field {
    std::string_view name;
    Change change;
    bool logged;
  };
  static const Field fields[] = {
      {"appearance", [](SettingsFile& s, std::string_view v) { s.appearance = unless(v, "system"); }, false},
      {"language", [](SettingsFile& s, std::string_view v) { s.language = unless(v, "system"); }, true},
      {"alert_sound", [](SettingsFile& s, std::string_view v) { s.alert_sound = unless(v, "loud"); }, false},
      {"alert_voice", [](SettingsFile& s, std::string_view v) { s.alert_voice = unless(v, "arms"); }, false},
      {"commit_co_author",
       [](SettingsFile& s, std::string_view v) {
         // On is the default, so it is stored as unset and only off is written. ontology_wendrel
         // further down stores both answers, because unset there means the choice depends on
         // detection.
         s.commit_co_author = v == "off" ? std::optional(false) : std::nullopt;
       },
       true},
      {"architecture_map",
       [](SettingsFile& s, std::string_view v) {
         s.architecture_map = v == "off" ? std::optional(false) : std::nullopt;
       },
       true},
      {"ontology_wendrel", [](SettingsFile& s, std::string_view v) { s.ontology_wendrel = v == "on"; }, true},
      {"retention_days",
       [](SettingsFile& s, std::string_view v) {
         // "off" does not parse as a number and becomes 0, which keeps everything. "14" is the
         // default and clears the field; "30" is stored as 30.
         auto days = parse_u32(v);
         if (!days)
           s.retention_days = 0;  // "off"
         else if (*days == 14)
           s.retention_days.reset();
         else
           s.retention_days = *days;
       },
       true},
      {"tour", [](SettingsFile& s, std::string_view) { s.tour_open = true; }, false},
  };
  for (const auto& field : fields) {
    if (field.name != name) continue;
    // A failed save returns before the log call, so the log never claims a change that was not
    // written.
    if (auto saved = change_settings(data, field.change, value); !saved) return saved;
    if (field.logged) {
      log_line("settings", name == "language" ? fmt::format("language choice saved: {}", value)
                                              : fmt::format("{} saved: {}", name, value));
    }
    return {};
  }
  if (name == "mission_effort") return write_setting_file(data, "mission-effort", value);
  if (name == "approval") return write_setting_file(data, "approval", value);
  if (name == "mission_grading") return write_setting_file(data, "grade-missions", value);
  // set_tailoring drops defaults and writes its own log line, so none is added here.
  if (name == "celebration" || name == "reply_length" || name == "mail_dock_badge")
    return set_tailoring(data, name, value);
  return std::unexpected(fmt::format("There is no setting \"{}\".", name));
}

// Either outcome comes back as a sentence for the asker, and each way through leaves a log line
// except a failed write. The order matters: normalize, compare with the current value, check for
// widening, and only then apply.
[[nodiscard]] std::expected<std::string, std::string> request_setting_change(const fs::path& data, std::string_view name,
                                                               std::string_view value, std::string_view by) {
  auto normalized = normalize_setting(name, value);
  if (!normalized) {
    log_line("settings", fmt::format("{} asked for {}={}: refused, {}", by, name, value, normalized.error()));
    return std::unexpected(normalized.error());
  }
  const std::string& canonical = normalized->info.name;
  const std::string& wanted = normalized->value;
  auto values = tailoring_values(data);
  // A name without a current value reads as empty text, which differs from every allowed value, so
  // the request goes on.
  std::string current = values.contains(canonical) ? values[canonical] : std::string();

  // The tour is an action rather than a lasting value, so asking again opens it again instead of
  // answering that it is already so.
  if (canonical != "tour") {
    // Tested before widening, so asking for a level already in force creates no pending request.
    if (current == wanted) {
      log_line("settings", fmt::format("{} asked for {}={}: already so", by, canonical, wanted));
      return fmt::format("{} is {} already", canonical, wanted);
    }
    // With approval at "ask", a request for "all" is saved as pending and the approval file stays
    // untouched. The test does not look at `by`, so "king" is held to it as well.
    if (widens_agent_permissions(canonical, current, wanted)) {
      SettingsFile settings = load_settings(data);
      // There is room for one pending request, so a newer one replaces the older.
      settings.pending_permission = PendingPermission{canonical, wanted, std::string(by)};
      (void)save_settings(data, settings);  // the refusal stands even if the request cannot be kept
      log_line("settings",
               fmt::format("{} asked for {} {} -> {}: not changed by an agent; permissions screen opened for the user",
                           by, canonical, current, wanted));
      return std::unexpected(fmt::format(
          "Not changed: letting agents do more is the user's choice. The permissions screen is open for them to pick "
          "{} there.",
          wanted));
    }
  }
  // Widening requests have already returned, so what reaches this point lowers permissions or does
  // not touch them.
  if (auto applied = apply_setting(data, canonical, wanted); !applied) return std::unexpected(applied.error());
  if (canonical == "tour") {
    log_line("settings", fmt::format("{} asked for the tour: open", by));
    return std::string("the tour is open on its first step");
  }
  // This line records who asked and the old value, in addition to any line apply_setting wrote
  // about the save itself.
  log_line("settings", fmt::format("{} changed by {}: {} -> {}", canonical, by, current, wanted));
  return fmt::format("{} changed from {} to {}{}", canonical, current, wanted, effect_suffix(canonical));
}

}  // namespace bm::system
