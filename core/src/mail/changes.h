// Marking, archiving, trashing and deleting cached mail: the cache changes at once in one
// transaction, and the change goes to the IMAP server in the background.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/server_jobs.h"
#include "mail/store.h"

namespace bm::mail {

// The number of messages changed here.
std::expected<std::size_t, std::string> mark_mail_messages(const std::filesystem::path& folder,
                                                           std::vector<std::int64_t> ids, MailAction action);
std::expected<bool, std::string> mark_mail_message(const std::filesystem::path& folder, std::int64_t id,
                                                   MailAction action);
std::expected<std::size_t, std::string> mark_matching_messages(const std::filesystem::path& folder,
                                                               const MailFilter& filter, MailAction action);

}  // namespace bm::mail
