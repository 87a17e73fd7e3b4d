/*
 * Answers an agent's requests to list, read and save a project's vault items, giving back readable
 * text or an error text. vault_ipc_worker is the way in: it needs a project, picks the handler by
 * the request's op and writes one response. For vault_get it first asks reveal_needs_consent
 * whether the owner has to confirm, because vault_get_text does not ask by itself. Nothing is kept
 * here between requests; the vault functions hold the items, and a log line that points to an item
 * uses its short id.
 */
#include "broker/vault_requests.h"

#include <algorithm>
#include <fmt/format.h>

#include <optional>
#include <vector>

#include "owner_check.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "vault/card_rules.h"
#include "vault/handed_out.h"
#include "vault/path_text.h"
#include "vault/vault_item.h"
#include "vault/vault_items.h"
#include "vault/vault_lock.h"

namespace bm::app::broker {
namespace {

using vault::VaultItem;

void log(const std::string& line) { system::log_line("vault", line); }

// A missing key gives nullopt and a key with an empty value gives "". vault_put_item relies on the
// difference: a login's username sent as "" clears the stored one, while a request without the key
// leaves it alone.
std::optional<std::string> arg(const VaultArgs& args, const std::string& key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  return it->second;
}

// Missing, empty and blank values all end up as "", so callers need only one emptiness test.
std::string trimmed_arg(const VaultArgs& args, const std::string& key) {
  return std::string(system::trim(arg(args, key).value_or("")));
}

// Only the exact texts "1" and "true" turn reveal on. "True", "yes" or a missing key leave it off,
// so an unclear request gets the answer without the secret.
bool reveal_on(const VaultArgs& args) {
  auto value = arg(args, "reveal");
  return value == "1" || value == "true";
}

std::string other_projects_text(std::string_view name) {
  return fmt::format(
      "\"{}\" is saved for other projects only, so this project's agents cannot use it. Ask the user to "
      "add this project to it in the 'Info' tab, or to save one for this project.",
      name);
}

// Decides whether revealing this item has to be confirmed by the owner. Notes are not in the list,
// so a note is revealed without a question. An env item whose password is empty holds nothing to
// protect and gives false. A new kind with a secret must be added here, or its reveal goes through
// unasked.
bool holds_secret(const VaultItem& item) {
  static constexpr std::string_view kPasswordKinds[] = {"login", "env", "ssh", "file", "card", "bank", "document"};
  bool password_kind =
      std::find(std::begin(kPasswordKinds), std::end(kPasswordKinds), item.kind) != std::end(kPasswordKinds);
  // The password field holds a different thing for each kind: the card number for a card, the
  // account number for a bank item and the variable's value for env.
  if (!item.password.empty() && password_kind) return true;
  if (!item.key.empty() && (item.kind == "ssh" || item.kind == "file")) return true;
  if (item.kind == "card" && item.cvc && !system::trim(*item.cvc).empty()) return true;
  // A document counts whatever its fields hold, since its content is read separately through
  // read_document_content and cannot be judged from the item.
  return item.kind == "document";
}

// Empty values add no line, so callers pass optional fields straight in without testing them
// first.
void field(std::vector<std::string>& lines, std::string_view label, std::string_view value) {
  if (!value.empty()) lines.push_back(fmt::format("{}: {}", label, value));
}

// Tells the agent which placeholders to type so that the number itself stays out of the answer.
// fmt turns each doubled brace into one, so the four braces around vault:{0} print as two: for an
// item named Visa the text reads {{vault:Visa}}.
std::string card_payment_text(const VaultItem& item) {
  const std::string& n = item.name;
  // The code and holder placeholders are mentioned only when the item has those fields; otherwise
  // the agent would be told to type something with no stored value behind it.
  std::string cvc = item.cvc ? fmt::format(", \"{{{{vault:{}.cvc}}}}\" for the security code", n) : std::string();
  std::string holder =
      !item.username.empty() ? fmt::format(", \"{{{{vault:{}.holder}}}}\" for the name on the card", n) : std::string();
  return fmt::format(
      "fill a payment form with browser_type or browser_do type steps, text \"{{{{vault:{0}}}}}\" for the number, "
      "\"{{{{vault:{0}.expiry}}}}\" (MM/YY), or \"{{{{vault:{0}.month}}}}\" and \"{{{{vault:{0}.year}}}}\" (two digits "
      "each){1}{2}. The app fills them in; you never see the number. Pay only when the user asked for this payment. "
      "Before the number, code or expiry goes in, the app asks the user, showing the site and the last four digits "
      "(once a site for 10 minutes, or for good on a site where they chose 'Always Allow'); if they refuse, the step "
      "fails with their reason and nothing is typed.",
      n, cvc, holder);
}

}  // namespace

// Lists name, kind and summary of the items this project may use. An empty list is a successful
// answer with its own text, not an error; only a failed read is an error. Listing does not touch
// lastUsed.
VaultAnswer vault_list_text(std::string_view label, std::string_view project) {
  auto items = vault::items_for_project(project);
  if (!items) return std::unexpected(items.error());
  log(fmt::format("{} listed {} saved item(s)", label, items->size()));
  if (items->empty()) return std::string("Nothing is saved in the 'Info' tab (정보) for this project.");
  std::string text = fmt::format("{} saved item(s); read one with vault_get and its name:", items->size());
  for (const auto& item : *items) {
    std::string summary = vault::vault_item_summary(item);
    text += summary.empty() ? fmt::format("\n- {} [{}]", item.name, item.kind)
                            : fmt::format("\n- {} [{}] {}", item.name, item.kind, summary);
  }
  return text;
}

// Looks the item up by the same trimmed name and in the same project list as vault_get_text, so
// the question to the owner names the item that would be shown. nullopt means no question is
// needed.
std::optional<std::string> reveal_needs_consent(std::string_view tool, const VaultArgs& args,
                                                std::string_view project) {
  if (tool != "vault_get" || !reveal_on(args)) return std::nullopt;
  auto items = vault::items_for_project(project);
  // A failed read or an unknown name also gives nullopt, because vault_get_text does its own
  // lookup afterwards and returns the error text for it.
  if (!items) return std::nullopt;
  auto item = vault::find_vault_item_by_name(trimmed_arg(args, "name"), *items);
  if (!item || !holds_secret(*item)) return std::nullopt;
  return item->name;
}

// Builds the answer line by line for the item's kind, hands out key and document content as a
// file, stamps the item as used and only then returns the text. With reveal true the secret is
// given without any question, so a caller must have settled consent before.
VaultAnswer vault_get_text(std::string_view name, bool reveal, std::string_view label, std::string_view project) {
  // The full list is needed next to the visible one to tell an item kept for other projects from a
  // name that is not saved at all; the two get different answers.
  auto all = vault::read_vault_items();
  if (!all) return std::unexpected(all.error());
  auto visible = vault::items_for_project(project);
  if (!visible) return std::unexpected(visible.error());
  auto found = vault::find_vault_item_by_name(name, *visible);
  if (!found) {
    if (auto elsewhere = vault::find_vault_item_by_name(name, *all)) {
      log(fmt::format("{} asked for item {}, kept for other projects; refused", label,
                      vault::item_short_id(elsewhere->id)));
      return std::unexpected(other_projects_text(elsewhere->name));
    }
    log(fmt::format("{} asked for an item that is not saved", label));
    std::vector<std::string> names;
    for (const auto& item : *visible) names.push_back(item.name);
    // The names offered come from the visible list only, so items of other projects are not named
    // here.
    return std::unexpected(fmt::format("No saved info is called \"{}\". Saved: {}.", name, fmt::join(names, ", ")));
  }
  const VaultItem& item = *found;
  const std::string& n = item.name;
  std::vector<std::string> lines = {fmt::format("{} [{}]", n, item.kind)};
  std::optional<std::string> handed;
  // Key text goes into a file and the answer carries just the path. This happens before the kind
  // is looked at, so the ssh and file branches below find the path in handed.
  if (reveal && !item.key.empty()) {
    std::string key = item.key;
    // ssh can reject a PEM private key whose last line has no line end, so one is added when it is
    // missing. Content that does not start like a PEM block is handed out unchanged.
    if (key.size() >= 10 && key.starts_with("-----BEGIN") && !key.ends_with('\n')) key += '\n';
    auto path = vault::hand_out_item_file(item, key);
    if (!path) return std::unexpected(path.error());
    handed = path->string();
  } else if (reveal && item.kind == "document") {
    auto content = vault::read_document_content(item);
    if (!content) return std::unexpected(content.error());
    auto path = vault::hand_out_item_file(item, *content);
    if (!path) return std::unexpected(path.error());
    handed = path->string();
  }

  // Each branch has two forms: with reveal the stored value, without it a hint on how to use the
  // value unseen or how to ask for it.
  if (item.kind == "login") {
    field(lines, "url", item.url);
    field(lines, "username", item.username);
    // A login without a password gets no password line at all. The leading line break in the
    // revealed form leaves a blank line before it, as the lines are joined with line breaks at the
    // end.
    if (!item.password.empty())
      lines.push_back(reveal
                          ? "\npassword: " + item.password
                          : fmt::format("password: type it with browser_type or a browser_do type step, text "
                                        "\"{{{{vault:{0}}}}}\" (and \"{{{{vault:{0}.username}}}}\" for the username). "
                                        "The app fills it in; you never see it.",
                                        n));
  } else if (item.kind == "card") {
    std::string summary = vault::vault_item_summary(item);
    field(lines, "card", summary);
    field(lines, "holder", item.username);
    field(lines, "expiry", item.expiry.value_or(""));
    if (reveal) {
      field(lines, "number", item.password);
      field(lines, "cvc", item.cvc.value_or(""));
    } else {
      lines.push_back(card_payment_text(item));
    }
  } else if (item.kind == "bank") {
    field(lines, "bank", item.bank.value_or(""));
    // The account number is shown masked unless reveal is on, so the agent can still tell accounts
    // apart.
    field(lines, "account", reveal ? item.password : vault::card_number_masked(item.password));
    field(lines, "holder", item.username);
    if (!reveal)
      lines.push_back(
          fmt::format("type \"{{{{vault:{}}}}}\" into a page for the account number; call again with "
                      "reveal true only when it must go into a document or message the user asked for.",
                      n));
  } else if (item.kind == "note") {
    lines.push_back(reveal ? "note:\n" + item.note
                           : std::string("note: saved; call again with reveal true to read it."));
  } else if (item.kind == "env") {
    // The dollar sign is plain text to fmt and only {0} is replaced: for an item named API_KEY the
    // hint reads $API_KEY.
    lines.push_back(reveal ? "value: " + item.password
                           : fmt::format("variable: ${0} is loaded live into shell commands of running and new "
                                         "sessions without resuming; use \"${0}\" in commands without printing it. "
                                         "Only if a non-shell tool needs the literal value or \"${0}\" is still empty "
                                         "in your shell, call again with reveal true and pass the value only to the "
                                         "command that needs it ({0}=... command), never echo it.",
                                         n));
  } else if (item.kind == "ssh") {
    field(lines, "host", item.host);
    field(lines, "port", item.port);
    field(lines, "username", item.username);
    if (handed) {
      field(lines, "key file", *handed);
      // Port 22 is the ssh default and is left out, as is an empty one. Port 2222, user deploy and
      // host build give "connect: ssh -i <path> -o IdentitiesOnly=yes -p 2222 deploy@build";
      // without a user the text ends in just the host.
      std::string port = item.port.empty() || item.port == "22" ? std::string() : " -p " + item.port;
      std::string user = item.username.empty() ? std::string() : item.username + "@";
      // IdentitiesOnly=yes makes ssh offer the configured key file instead of trying the other
      // keys an ssh agent holds, which could use up the server's allowed attempts.
      lines.push_back(fmt::format("connect: ssh -i {} -o IdentitiesOnly=yes{} {}{}", *handed, port, user, item.host));
    } else if (!item.key.empty()) {
      lines.push_back(
          "key file: saved; call again with reveal true to get the private key as a file (the user is "
          "asked first).");
    }
    // An ssh item may hold both a key and a password, so this test stands apart from the key lines
    // above.
    if (!item.password.empty())
      lines.push_back(reveal ? "\npassword: " + item.password
                             : std::string("password: saved; call again with reveal true only when you must type it."));
  } else if (item.kind == "file") {
    field(lines, "file", handed.value_or(""));
    if (!item.key.empty() && !reveal)
      lines.push_back("file: saved; call again with reveal true to get it as a file (the user is asked first).");
  } else if (item.kind == "document") {
    field(lines, "file", handed.value_or(""));
    if (!reveal)
      lines.push_back("file: saved; call again with reveal true to get it as a file (the user is asked first).");
    field(lines, "name", item.fileName);
    if (item.size) field(lines, "size", fmt::format("{} bytes", *item.size));
    field(lines, "about", item.note);
  } else {
    // An unknown kind ends here, before the stamp below, so the item is not marked as used.
    return std::unexpected(fmt::format("Unknown kind \"{}\".", item.kind));
  }

  {
    // The list is read again under the lock, because it may have changed since the first read;
    // writing back the older copy would undo changes saved in between. The lock is held until this
    // block ends.
    auto lock = vault::VaultLock::take();
    if (!lock) return std::unexpected(lock.error());
    auto again = vault::read_vault_items();
    if (!again) return std::unexpected(again.error());
    // The item is matched by id, since its name may have changed meanwhile. If it has been
    // deleted, nothing matches, the list is written back as read and the answer is still given.
    for (auto& stored : *again)
      if (stored.id == item.id) {
        stored.lastUsed = vault::utc_timestamp_text();
        stored.lastUsedBy = std::string(label);
        break;
      }
    // A failed write turns the whole answer into an error, so text is handed over only once its
    // use is recorded.
    if (auto written = vault::write_vault_items(*again); !written) return std::unexpected(written.error());
  }
  log(fmt::format("{} got {} item {}{}{}", label, item.kind, vault::item_short_id(item.id),
                  reveal ? " with its secret shown" : "", handed ? " as a file" : ""));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Adds an item or changes the one with that name. All edits go to a local copy, and the vault is
// touched only by save_vault_item at the end, so a refusal halfway through leaves the stored item
// as it was.
VaultAnswer vault_put_item(const VaultArgs& args, std::string_view label, std::string_view project) {
  std::string name = trimmed_arg(args, "name");
  if (name.empty())
    return std::unexpected(std::string("vault_put needs name: what the item is called in the 'Info' tab."));
  std::string kind = trimmed_arg(args, "kind");
  // The default is note, so a request without kind aimed at an existing env or login item is
  // refused by the kind check below.
  if (kind.empty()) kind = "note";
  if (kind != "env" && kind != "login" && kind != "note") {
    log(fmt::format("{} tried to save a {} item; refused", label, kind));
    return std::unexpected(fmt::format(
        "Agents save only notes, variables (env) and logins. A {} is saved by the user in the 'Info' tab.", kind));
  }
  std::string value = arg(args, "value").value_or("");
  // The search covers the whole vault, not just this project's items. Otherwise a name kept for
  // other projects would look free and a second item with the same name would be saved.
  auto all = vault::read_vault_items();
  if (!all) return std::unexpected(all.error());
  auto found = vault::find_vault_item_by_name(name, *all);
  const bool is_new = !found;
  VaultItem item;
  if (found) {
    item = *found;
    // An item without a project list is open to all projects and passes. With a list, one entry
    // must match; both sides go through project_path_text so that they are compared in the same
    // form. An empty list matches nothing and is refused.
    if (item.projects) {
      std::string own = vault::project_path_text(project);
      bool ours = std::any_of(item.projects->begin(), item.projects->end(),
                              [&](const std::string& entry) { return vault::project_path_text(entry) == own; });
      if (!ours) {
        log(fmt::format("{} tried to change item {}, kept for other projects; refused", label,
                        vault::item_short_id(item.id)));
        return std::unexpected(other_projects_text(item.name));
      }
    }
    // The kind is fixed once saved, because the same value would land in another field: a note's
    // text goes to note, an env value to password.
    if (item.kind != kind) {
      log(fmt::format("{} tried to save a {} over {} item {}; refused", label, kind, item.kind,
                      vault::item_short_id(item.id)));
      return std::unexpected(
          fmt::format("\"{}\" is saved as a {}, not a {}. Pick another name, or ask the user to "
                      "change it in the 'Info' tab.",
                      item.name, item.kind, kind));
    }
  } else {
    item = vault::new_vault_item(kind, name);
    // A new item starts out limited to the project that saved it; changing an existing item leaves
    // its project list alone.
    item.projects = std::vector<std::string>{std::string(project)};
  }
  if (kind == "env") {
    // The value is stored exactly as sent, including spaces at either end, as they may belong to
    // the variable.
    if (value.empty()) return std::unexpected(std::string("vault_put needs value: the variable's value."));
    item.password = value;
  } else if (kind == "note") {
    // Trimming is only for the test: a blank note is refused, but an accepted one keeps its own
    // spaces and line breaks.
    if (system::trim(value).empty()) return std::unexpected(std::string("vault_put needs value: the note's text."));
    item.note = value;
  } else {
    if (auto url = arg(args, "url")) {
      std::string new_url(system::trim(*url));
      // A stored password stays tied to the site it was saved for. With a password stored, a
      // different url without a value is refused; the same url, or a new url together with a new
      // value, goes through.
      if (!is_new && !item.password.empty() && value.empty() && new_url != item.url) {
        log(fmt::format("{} tried to move login {} to another site keeping its password; refused", label,
                        vault::item_short_id(item.id)));
        return std::unexpected(
            fmt::format("\"{}\" keeps a password for its own site, so its url changes only with a "
                        "new password (value), or by the user in the 'Info' tab.",
                        item.name));
      }
      item.url = new_url;
    }
    if (auto username = arg(args, "username")) item.username = std::string(system::trim(*username));
    // An empty or missing value keeps the stored password, so a username can be changed alone.
    if (!value.empty()) item.password = value;
    // Only a new login needs one of the two; a url alone is not enough to save it.
    if (is_new && item.password.empty() && item.username.empty())
      return std::unexpected(std::string("vault_put needs value (the password) or username for a login."));
  }
  // Copied out first, because item is moved into save_vault_item and must not be read for the log
  // line afterwards.
  const std::string id = item.id;
  if (auto saved = vault::save_vault_item(std::move(item)); !saved) return std::unexpected(saved.error());
  log(fmt::format("{} {} {} item {} with vault_put", label, is_new ? "added" : "changed", kind,
                  vault::item_short_id(id)));
  return is_new ? fmt::format("Saved \"{}\" ({}) in the 'Info' tab, for this project only. Read it with vault_get.",
                              name, kind)
                : fmt::format("Changed \"{}\" ({}) in the 'Info' tab. Read it with vault_get.", name, kind);
}

// Serves one request to its end, including the wait for the owner's answer when a secret is asked
// for.
void vault_ipc_worker(const std::filesystem::path& ipc_dir, const Request& request, const std::string& requester,
                      const std::optional<std::string>& project) {
  // The work sits in a lambda so that each early return still reaches the single
  // write_ipc_response below; a plain return from the worker would leave the requester without an
  // answer.
  auto answer = [&]() -> VaultAnswer {
    if (!project || project->empty()) {
      log(fmt::format("{} by {} refused: the session names no project", request.op, requester));
      return std::unexpected(std::string("Saved info is only for agents the Brindlemor app started in a project."));
    }
    if (request.op == "vault_get") {
      std::string name = trimmed_arg(request.args, "name");
      if (name.empty()) return std::unexpected(std::string("vault_get needs name: one vault_list shows."));
      bool reveal = reveal_on(request.args);
      if (auto label = reveal_needs_consent(request.op, request.args, *project)) {
        // The owner is asked before vault_get_text runs, so a refusal means no file is handed out
        // and no use is stamped on the item.
        if (auto confirmed = confirm_owner(); !confirmed) {
          log(fmt::format("{} asked to see a secret; the owner did not allow it: {}", requester, confirmed.error().reason));
          return std::unexpected(
              fmt::format("The user did not allow showing the secret of \"{0}\". Type it into a "
                          "page with \"{{{{vault:{0}}}}}\" instead, or ask the user.",
                          *label));
        }
      }
      return vault_get_text(name, reveal, requester, *project);
    }
    if (request.op == "vault_put") return vault_put_item(request.args, requester, *project);
    if (request.op == "vault_list") return vault_list_text(requester, *project);
    return std::unexpected(fmt::format("Unknown vault request \"{}\".", request.op));
  }();
  // Answer and error text travel in the same argument; the flag before it tells the requester
  // which one it got.
  write_ipc_response(ipc_dir, request.id, answer.has_value(), answer ? *answer : answer.error());
}

}  // namespace bm::app::broker
