#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bot/hq/hq_digests.h"
#include "bot/hq/hq_records.h"

namespace bm::bot {

// An order's words read without the commander engine: fixed English and Korean word
// lists and small text rules. Pure text work; the same inputs give the same answer.

struct RouteMission {
  std::string project;  // project key
  std::string request;
  bool operator==(const RouteMission&) const = default;
};

struct HqCreate {
  std::string name;
  std::string purpose;
  std::optional<std::vector<std::string>> projects;
  bool operator==(const HqCreate&) const = default;
};
struct HqUpdate {
  std::string hq;
  std::vector<std::string> add;
  std::vector<std::string> remove;
  std::optional<std::string> name;
  std::optional<std::string> purpose;
  bool operator==(const HqUpdate&) const = default;
};
struct HqMove {
  std::string project;
  std::optional<std::string> hq;  // none: back under the Zoderiz UD
  bool operator==(const HqMove&) const = default;
};
struct HqRemove {
  std::string hq;
  bool operator==(const HqRemove&) const = default;
};
struct RouteAct {
  std::vector<RouteMission> missions;
  bool operator==(const RouteAct&) const = default;
};
struct ReplyAct {
  std::string text;
  bool operator==(const ReplyAct&) const = default;
};
struct RunAct {
  std::string task;
  std::string say;
  std::optional<std::string> project;
  bool operator==(const RunAct&) const = default;
};
struct RememberAct {
  std::vector<std::string> facts;
  bool operator==(const RememberAct&) const = default;
};
struct ForgetAct {
  std::vector<std::string> facts;
  bool operator==(const ForgetAct&) const = default;
};
struct SettingAct {
  std::string name;
  std::string value;
  bool operator==(const SettingAct&) const = default;
};

// The decision for one order: exactly one of the ten acts.
using HqAction = std::variant<HqCreate, HqUpdate, HqMove, HqRemove, RouteAct, ReplyAct, RunAct, RememberAct,
                              ForgetAct, SettingAct>;

std::optional<HqAction> parse_management_order(std::string_view text, const std::vector<Hq>& hqs,
                                               const std::vector<ProjectDigest>& projects);
std::optional<std::string> parse_remember_text(std::string_view text);
std::optional<std::string> parse_forget_text(std::string_view text);
// "dark", "light" or "system" for a short, clear request to switch the appearance.
std::optional<std::string> parse_appearance_order(std::string_view text, const std::vector<Hq>& hqs,
                                                  const std::vector<ProjectDigest>& projects);
bool looks_like_question(std::string_view text);
bool text_mentions(std::string_view lowered, std::string_view name);
// The significant words: lower-cased alphanumeric runs of 2 characters or more, without
// the stop words.
std::set<std::string> word_set(std::string_view text);
int project_fit_score(std::string_view text, const ProjectDigest& project, const std::vector<Hq>& hqs);
std::optional<std::string> new_hq_name_in(std::string_view text);
std::optional<std::string> rename_target_text(std::string_view text);

}  // namespace bm::bot
