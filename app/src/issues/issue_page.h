#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/issue_record.h"
#include "system/wait_detail.h"
#include "system/json.h"
#include "wire/issue_view.h"

namespace bm::app::issues {

struct IssuePageComment {
  std::string author;
  std::string text;
  std::int64_t time = 0;  // milliseconds since 1970
  bool app = false;
  bool wait_ended = false;
};

struct IssuePageAttachment {
  std::string name;
  std::string path;
  std::uint64_t bytes = 0;
};

// Everything the window shows when one issue is open.
struct IssuePage {
  wire::IssueView issue;
  std::vector<IssuePageComment> comment_list;
  std::vector<IssuePageAttachment> attachments;
  std::optional<std::string> session;
  std::string key_prefix;
  std::optional<std::int64_t> work_started;
  std::optional<std::int64_t> work_ended;
  std::optional<std::string> wait;
  std::optional<std::string> wait_reason;
  std::optional<system::WaitDetail> wait_detail;
};

// The live agent session that speaks as `author` in the hub, if any.
using LiveSessionLookup =
    std::function<std::optional<std::string>(std::string_view author, const std::filesystem::path& hub)>;

// The issue's attachment files still on disk, in the order the issue lists them.
using AttachmentLister =
    std::function<std::vector<std::string>(const std::filesystem::path& hub, const hub::Issue& issue)>;

struct IssuePageSources {
  LiveSessionLookup live_session;  // none: no session is shown
  AttachmentLister attachments;    // none: no attachment is shown
  std::vector<std::string> bot_names;
};

// Never fails: what cannot be read is left empty or absent.
IssuePage build_issue_page(const std::filesystem::path& hub, hub::Issue issue, const IssuePageSources& sources);

// When work on the issue started and ended, in hub seconds.
std::pair<std::optional<double>, std::optional<double>> issue_work_period(const std::filesystem::path& hub,
                                                                          const hub::Issue& issue);

Json issue_page_json(const IssuePage& page);

}  // namespace bm::app::issues
