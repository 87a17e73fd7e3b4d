// Server work for the agents' mail tools (a sync, older mail, a server search) runs as
// keyed jobs on threads of their own: a caller waits only up to its deadline, a second
// caller of the same key joins the running job, and what outlives the wait ends in the
// background with its results in the mail cache.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mail {

struct MailJobResult {
  std::vector<std::string> problems;  // one per account or folder that could not be handled
  std::size_t count = 0;              // messages added or fetched
  bool flag = false;                  // older mail: nothing older is left on the server
};

struct MailJobOutcome {
  enum class State { running, failed, finished };
  State state = State::running;
  std::string error;     // failed
  MailJobResult result;  // finished
};

using MailJobWork = std::function<std::expected<MailJobResult, std::string>()>;

// Starts the work under the key, or joins the job of that key that runs, and waits for
// it at most the given time (never blocking for a zero wait).
MailJobOutcome run_keyed_mail_job(const std::string& key, MailJobWork work, std::chrono::nanoseconds wait);

MailJobOutcome fetch_mail_with_deadline(const std::filesystem::path& data, const std::optional<std::string>& account,
                                        std::chrono::nanoseconds wait);
MailJobOutcome fetch_older_mail_with_deadline(const std::filesystem::path& data,
                                              const std::optional<std::string>& account, std::string_view folder,
                                              std::chrono::nanoseconds wait);
MailJobOutcome search_mail_with_deadline(const std::filesystem::path& data, const std::optional<std::string>& account,
                                         std::string_view folder, std::string_view text, std::chrono::nanoseconds wait);

}  // namespace bm::mail
