#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bm::mcp::crm {

// The part of a deal the CRM lists choose and order by.
struct DealHead {
  std::string id;
  std::string title;
  std::string account;
  std::string contact;
  double amount = 0;
  std::string stage;
  std::string note;
  std::optional<std::string> topic;
};

// One flat view of a deal, a contact or an account, for text search.
struct CrmText {
  std::string id, name, title, account, contact, email, phone, site, role, stage, note;
  double updated = 0;
};

// Each element of crm.json's `deals` array, in file order, one at a time. A missing or
// empty file gives none silently; the first bad element ends the stream with one line
// under "crm" and what was handed over stays handed over.
void stream_deal_heads(const std::filesystem::path& file, const std::function<void(DealHead)>& step);
// The same for the array under `key` ("accounts", "contacts", "deals").
void stream_crm_texts(const std::filesystem::path& file, std::string_view key,
                      const std::function<void(CrmText)>& step);

}  // namespace bm::mcp::crm
