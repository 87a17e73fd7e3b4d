/*
 * Sends mail on behalf of an agent and guards against sending the same mail twice.
 * mail_send_idempotency_key derives a key from the arguments and the workflow environment, and
 * run_ledgered_mail_send uses it to ask the action ledger whether the send step may run.
 * send_mail_for_tool does the sending and composes the one-line summary that a ledgered step can
 * hand back. Apart from that, pick_reply_account chooses which allowed account should answer,
 * going by the stored messages.
 */
#include "mail/agent_send.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/accounts.h"
#include "mail/addresses.h"
#include "mail/store.h"
#include "reliability/action_ledger.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLookup =
    "SELECT account_id, from_addr, to_addrs || ',' || cc_addrs FROM messages\n"
    "WHERE lower(from_addr) = ?1 OR (role = 'sent' AND instr(lower(to_addrs || ',' || cc_addrs), ?1) > 0)\n"
    "ORDER BY date_ms DESC LIMIT 20";

void log_mail(const std::string& line) { system::log_line("mail", line); }

// Unset, blank and invalid UTF-8 values all count as absent, so no broken text reaches the key.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(system::trim(value));
  if (text.empty() || !system::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> json_text(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  std::string text(system::trim(it->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string_view state_word(reliability::ActionState s) {
  switch (s) {
    case reliability::ActionState::pending:
      return "Pending";
    case reliability::ActionState::ambiguous:
      return "Ambiguous";
    case reliability::ActionState::succeeded:
      return "Succeeded";
    case reliability::ActionState::failed:
      return "Failed";
  }
  // Reached only by a value outside the four enumerators.
  return "Pending";
}

}  // namespace

// Finds the account that most recently got mail from this address or sent mail to it. A missing
// store, a database error and no match all give none.
std::optional<std::string> account_for_address(const fs::path& data, std::string_view given) {
  const std::string address = system::to_lower(system::trim(given));
  if (address.find('@') == std::string::npos) return std::nullopt;
  if (!mail_store_exists(data)) return std::nullopt;
  auto db = open_mail_store(data);
  if (!db) return std::nullopt;
  auto query = db->prepare(kLookup);
  if (!query || !query->bind_text(1, address)) return std::nullopt;
  for (;;) {
    auto row = query->step();
    // An error and the end of the rows are treated alike.
    if (!row || !*row) return std::nullopt;
    if (system::to_lower(query->column_text(1)) == address) return query->column_text(0);
    for (const std::string& a : split_addresses(query->column_text(2)))
      if (system::to_lower(a) == address) return query->column_text(0);
  }
}

std::optional<std::string> pick_reply_account(const fs::path& data, const std::vector<std::string>& allowed,
                                              std::string_view to, std::string_view cc) {
  if (allowed.empty()) return std::nullopt;
  std::vector<std::string> addresses = split_addresses(to);
  for (std::string& a : split_addresses(cc)) addresses.push_back(std::move(a));
  // "To" addresses are tried before "cc" ones, and the first with an allowed account wins. For
  // each address only its most recent account is considered; if that one is not allowed, the next
  // address is tried, not an older message.
  for (const std::string& a : addresses)
    if (auto id = account_for_address(data, a); id && std::find(allowed.begin(), allowed.end(), *id) != allowed.end())
      return id;
  return std::nullopt;
}

// Looser than split_addresses: it splits at commas only and keeps pieces without an at sign. Its
// output goes into the derived key, so a change here gives the same mail a different key.
std::vector<std::string> recipient_addresses(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes the end so that the last piece is handled. For "a," the second pass starts
  // at 2, finds an empty piece and moves to 3, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = system::trim(text.substr(start, end - start));
    if (!piece.empty()) out.push_back(system::to_lower_ascii(parse_mailbox(piece).second));
    start = end + 1;
  }
  return out;
}

SendEnvironment send_environment() {
  return {env_text("BRINDLEMOR_WORKFLOW_RUN"), env_text("BRINDLEMOR_WORKFLOW_STEP"), env_text("BRINDLEMOR_BOT_NAME")};
}

// An explicit key wins and gets the prefix just once: "x" and "mail_send:x" both give
// "mail_send:x". Otherwise the key is a hash over run, step, bot, recipients and subject. The body
// is not part of it, so two mails that differ only there share a key.
std::optional<std::string> mail_send_idempotency_key(const Json& args, const SendEnvironment& env, std::string_view to,
                                                     std::string_view cc, std::string_view subject) {
  if (auto given = json_text(args, "idempotency_key"))
    return given->starts_with("mail_send:") ? *given : "mail_send:" + *given;
  // The environment takes precedence over the arguments, so a call inside a workflow cannot name
  // another run or step.
  const std::optional<std::string> run = env.run ? env.run : json_text(args, "run_id");
  const std::optional<std::string> step = env.step ? env.step : json_text(args, "step_id");
  const std::optional<std::string>& bot = env.bot;
  // Without any context there is no key, and run_ledgered_mail_send then sends without the ledger.
  if (!run && !step && !bot) return std::nullopt;
  // To and cc are pooled, sorted and stripped of repeats, so order, ASCII case and moving someone
  // from to to cc do not change the key.
  std::vector<std::string> recipients = recipient_addresses(fmt::format("{},{}", to, cc));
  std::sort(recipients.begin(), recipients.end());
  recipients.erase(std::unique(recipients.begin(), recipients.end()), recipients.end());
  // The separator byte keeps neighbours apart: run "a" with no step and no run with step "a" give
  // different texts.
  const std::string text = fmt::format("{}\x1F{}\x1F{}\x1F{}\x1F{}", run.value_or(""), step.value_or(""),
                                       bot.value_or(""), fmt::join(recipients, ","), system::trim(subject));
  return "mail_send:auto:" + system::fnv1a64_hex(text);
}

std::expected<std::string, std::string> run_ledgered_mail_send(const fs::path& data,
                                                               const std::optional<std::string>& given_key,
                                                               const std::optional<fs::path>& project,
                                                               std::string_view caller, const AgentSendStep& step) {
  const std::string key = given_key ? std::string(system::trim(*given_key)) : std::string();
  // A missing or blank key bypasses the ledger: the step runs each time, and a repeated call sends
  // again.
  if (key.empty()) {
    auto sent = step();
    if (!sent) return std::unexpected(sent.error());
    return sent->summary;
  }
  const fs::path ledger = reliability::action_ledger_path(data);
  const std::string project_text = project ? project->string() : std::string("default");
  // The ledger is asked before the step runs. If it cannot answer, nothing is sent, since a repeat
  // could not be recognised.
  auto begun = reliability::begin_external_action(ledger, key, "mail_send", project_text, caller, now_seconds());
  if (!begun) {
    log_mail(fmt::format("mail_send action ledger error for key {}: {}", key, begun.error()));
    return std::unexpected(fmt::format("ActionLedger unavailable for mail_send ({}): {}", key, begun.error()));
  }
  const reliability::ActionReceipt& r = begun->receipt;
  if (begun->answer == reliability::ActionBegin::Answer::skip) {
    log_mail(fmt::format("mail_send skipped duplicate delivery for key {} (attempt {}, provider_ref={})", key,
                         r.attempt, r.provider_ref ? fmt::format("Some(\"{}\")", *r.provider_ref) : "None"));
    // A duplicate counts as success and returns the earlier summary when there is one, so a
    // retrying caller gets the same kind of answer as the first time.
    if (r.result_summary) return *r.result_summary;
    return fmt::format("already sent (idempotency_key={}, attempt={})", key, r.attempt);
  }
  // The outcome of an earlier attempt is unclear, so the step is not run and the caller is told to
  // check the Sent mail first.
  if (begun->answer == reliability::ActionBegin::Answer::reconcile) {
    log_mail(fmt::format("mail_send refused blind resend for ambiguous key {} (state={}, attempt={})", key,
                         state_word(r.state), r.attempt));
    return std::unexpected(fmt::format(
        "reconcile_required: mail_send refused blind resend for idempotency_key=\"{}\" because prior attempt #{} is "
        "in {} state (updated_at={}, agent={}). Verify delivery in Sent mail before retrying.",
        key, r.attempt, state_word(r.state), r.updated_at, r.agent));
  }
  auto sent = step();
  if (!sent) {
    // A failure to write the record is only logged; the caller gets the error of the send itself.
    if (auto recorded = reliability::record_action_failed(ledger, key, sent.error(), now_seconds()); !recorded)
      log_mail(fmt::format("mail_send failed and its failure was not recorded for key {}: {}", key, recorded.error()));
    log_mail(fmt::format("mail_send recorded failed in action ledger for key {} (attempt {}): {}", key, begun->attempt,
                         sent.error()));
    return std::unexpected(sent.error());
  }
  // The mail is already out at this point. If recording that fails, the problem is logged and the
  // summary is still returned, because an error would look like a failed send and invite a second
  // one.
  if (auto recorded =
          reliability::record_action_succeeded(ledger, key, sent->provider_ref, sent->summary, now_seconds());
      !recorded)
    log_mail(
        fmt::format("mail_send succeeded but failed to update action ledger for key {}: {}", key, recorded.error()));
  else
    log_mail(fmt::format("mail_send recorded succeeded in action ledger for key {} (attempt {})", key, begun->attempt));
  return sent->summary;
}

std::expected<AgentSendOutcome, std::string> send_mail_for_tool(const fs::path& data, const MailAccount& account,
                                                                SendRequest request, std::string_view caller) {
  auto accounts = load_mail_accounts(data);
  if (!accounts) return std::unexpected(accounts.error());
  // The chosen account replaces whatever account id the request came with.
  request.account_id = account.id;
  // This flag, the file names and the recipients are taken now because the request is moved into
  // send_mail_draft below, while the summary needs them afterwards.
  const bool answering = !request.in_reply_to.empty();
  std::vector<std::string> files;
  for (const auto& a : request.attachments) files.push_back(a.filename);
  const std::string to = request.to_addrs;
  const std::string cc = request.cc_addrs;
  auto sent = send_mail_draft(data, *accounts, std::move(request), caller);
  if (!sent) return std::unexpected(sent.error());
  // The sender shown is the address the send reported, or the account's own if that is empty.
  std::string line = fmt::format("sent [{}] from {} to {}", sent->id,
                                 sent->account_email.empty() ? account.email : sent->account_email, to);
  if (!cc.empty()) line += fmt::format(" cc {}", cc);
  line += fmt::format(": {}", sent->subject);
  if (answering) line += " · in the thread of the mail answered";
  if (!files.empty()) line += fmt::format(" · attached: {}", fmt::join(files, ", "));
  line += " · noted on the recipients' contacts in the CRM";
  // An empty message id becomes none, so it is not passed on as if it were a real reference.
  return AgentSendOutcome{line, sent->message_id.empty() ? std::nullopt : std::optional<std::string>(sent->message_id)};
}

}  // namespace bm::mail
