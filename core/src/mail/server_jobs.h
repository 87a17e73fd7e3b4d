// Changes made to cached mail, carried to the IMAP servers in the background by one
// "mail-server" thread; whoever queues a change never waits for the server.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mail {

enum class MailAction { Read, Unread, Star, Unstar, Archive, Trash, Delete };
// "Read", "Unread", ... as log lines name them.
std::string_view mail_action_name(MailAction action);

struct MailServerJob {
  std::filesystem::path data_dir;
  std::string account_id;
  std::string folder;  // where the messages are on the server
  std::vector<std::uint32_t> uids;
  std::string target_folder;  // Archive and Trash: where they go
  MailAction action = MailAction::Read;
};

// Appends the jobs in order and wakes the worker, starting it on first use.
void queue_mail_server_jobs(std::vector<MailServerJob> jobs);
// Waits until every queued job was applied or given up; true when none is left.
bool wait_mail_server_jobs(std::chrono::nanoseconds limit);

}  // namespace bm::mail
