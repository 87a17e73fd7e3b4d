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

// Appends the jobs in order and wakes the worker, starting it when none runs. The worker
// takes what is queued as one batch, tries each job at most twice, and ends after 300 ms
// without work, signing its sessions out.
void queue_mail_server_jobs(std::vector<MailServerJob> jobs);
// Waits until the queue and the batch being worked on are empty; true when they are.
bool wait_mail_server_jobs(std::chrono::nanoseconds limit);
// Waits until no worker runs (its sessions signed out); true when none does.
bool wait_mail_server_worker_end(std::chrono::nanoseconds limit);

}  // namespace bm::mail
