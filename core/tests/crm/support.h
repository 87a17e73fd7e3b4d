#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "crm/crm_records.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::crm::testing {

// The shared helpers, under the short names the crm tests call them by.
using bm::testing::LogSince;
using bm::testing::read_text;
using bm::testing::TempDir;
using bm::testing::write_file;

// The table's rows as the database holds them, every column as text ("NULL" for null).
std::vector<std::vector<std::string>> table_rows(const std::filesystem::path& folder);
// Runs one SQL text on the folder's collections.sqlite, creating it when missing.
void run_sql(const std::filesystem::path& folder, const std::string& sql);

Contact contact(std::string id, std::string name);
// The contacts the stream of crm.json hands over, in order.
std::vector<Contact> streamed_contacts(const std::filesystem::path& path);
Deal deal(std::string id, std::string title);

}  // namespace bm::crm::testing
