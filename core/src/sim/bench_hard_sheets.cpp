// Hard tasks over long business tables whose last steps happen in a sheet, or on a
// selection of many rows made with Shift- and Cmd-clicks.
#include <fmt/format.h>
#include <optional>

#include "computer/snapshot.h"
#include "sim/bench_hard.h"
#include "sim/bench_script.h"
#include "system/text.h"

namespace bm::sim {

namespace {

using namespace script;

// Returns just the row ids; cells are reachable by name, made of the word, the row index and the
// column. The refund handler depends on that pattern to find an order's quantity, so changing the
// format here breaks it.
std::vector<NodeId> fill_rows(SimApp& app, NodeId table, const char* word, const std::vector<std::vector<std::string>>& data) {
  std::vector<NodeId> rows;
  for (std::size_t i = 0; i < data.size(); ++i) {
    NodeId row = app.add_node(table, SimRole::Row, "");
    for (std::size_t c = 0; c < data[i].size(); ++c) add_text(app, row, fmt::format("{} {} {}", word, i, c), data[i][c]);
    rows.push_back(row);
  }
  return rows;
}

// With several rows selected the topmost wins, whatever order they were clicked in. No selection
// gives an empty result, which the callers turn into a status message.
std::optional<std::size_t> first_on(const SimApp& a, const std::vector<NodeId>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (a.at(rows[i]).on) return i;
  return std::nullopt;
}

// Removes the word as often as it occurs at the start, so "Refund O-5241" becomes "O-5241". The
// word must not be empty, as an empty prefix matches forever. The result is a copy and stays valid
// when the node's text changes.
std::string strip_leading(std::string_view text, std::string_view word) {
  while (text.starts_with(word)) text.remove_prefix(word.size());
  return std::string(text);
}

// Builds an order table whose Refund button fills and shows a sheet, and whose Issue button turns
// the sheet's contents into one status line. That line is all the check looks at.
BenchCheck order_refund(SimApp& app) {
  NodeId table = app.add_node(0, SimRole::Table, "Orders");
  auto data = order_rows();
  auto rows = fill_rows(app, table, "order", data);
  NodeId refund = app.add_node(0, SimRole::Button, "Refund\u2026");
  NodeId status = add_text(app, 0, "status", "No refund issued");
  NodeId sheet = app.add_node(0, SimRole::Sheet, "");
  // The sheet and its controls exist from the start and are only shown and hidden, so the handlers
  // can hold on to fixed node ids.
  app.at(sheet).hidden = true;
  NodeId header = add_text(app, sheet, "refund order", "");
  NodeId items = app.add_node(sheet, SimRole::Incrementor, "Items to refund");
  NodeId reason = app.add_node(sheet, SimRole::Group, "Reason");
  std::vector<NodeId> reasons;
  for (const char* name : {"Arrived late", "Damaged", "Wrong item"}) reasons.push_back(app.add_node(reason, SimRole::RadioButton, name));
  NodeId issue = app.add_node(sheet, SimRole::Button, "Issue refund");
  NodeId cancel = app.add_node(sheet, SimRole::Button, "Cancel");
  app.on_change(refund, [rows, status, sheet, header, items, reasons](SimApp& a) {
    auto at = first_on(a, rows);
    if (!at) {
      a.at(status).text = "No order selected";
      return;
    }
    // Looks the quantity cell up by the name fill_rows gave it: row 241 leads to "order 241 3",
    // whose text is "3". Column 3 must stay numeric, or std::stod throws.
    double quantity = std::stod(a.at(a.find(fmt::format("order {} 3", *at))).text);
    a.at(sheet).hidden = false;
    a.at(header).text = fmt::format("Refund O-{}", 5000 + *at);
    // The counter starts at the full ordered quantity, which is also its upper limit, and cannot
    // ask for less than 1. For order O-5241 it opens at 3 with a range of 1 to 3, so a partial
    // refund of 2 takes a deliberate change.
    a.at(items).number = quantity;
    a.at(items).max = quantity;
    a.at(items).min = 1;
    // Every opening goes back to the first reason, "Arrived late", and switches the others off, so
    // a choice from a cancelled refund does not carry over.
    for (std::size_t i = 0; i < reasons.size(); ++i) a.at(reasons[i]).on = i == 0;
  });
  app.on_change(issue, [status, sheet, header, items, reasons](SimApp& a) {
    // Stays "none" if no reason is switched on; otherwise the first one that is on wins.
    std::string why = "none";
    for (NodeId r : reasons)
      if (a.at(r).on) {
        why = a.at(r).name;
        break;
      }
    // The order id is taken back from the sheet's heading, so the refund applies to the order the
    // sheet was opened for, even if another row has been selected since.
    a.at(status).text = fmt::format("Refunded {} x {} ({})", fixture_number_text(a.at(items).number),
                                    strip_leading(a.at(header).text, "Refund "), why);
    a.at(sheet).hidden = true;
  });
  // Cancelling touches neither the status nor the fields. The next press of Refund resets the
  // fields anyway.
  app.on_change(cancel, [sheet](SimApp& a) { a.at(sheet).hidden = true; });
  // The line holds the latest refund only, so issuing another one after the right one fails the
  // task, as does leaving the quantity at 3.
  return [status](const SimApp& a) { return a.at(status).text == "Refunded 2 x O-5241 (Damaged)"; };
}

// Works like the refund sheet, but its send button depends on two text fields being filled in, and
// one option starts at the value the task does not want.
BenchCheck ticket_escalate(SimApp& app) {
  NodeId table = app.add_node(0, SimRole::Table, "Tickets");
  auto rows = fill_rows(app, table, "ticket", ticket_rows());
  NodeId escalate = app.add_node(0, SimRole::Button, "Escalate\u2026");
  NodeId status = add_text(app, 0, "status", "Nothing escalated");
  NodeId sheet = app.add_node(0, SimRole::Sheet, "");
  app.at(sheet).hidden = true;
  NodeId header = add_text(app, sheet, "escalate ticket", "");
  NodeId reason = app.add_node(sheet, SimRole::TextArea, "Reason");
  NodeId assign = app.add_node(sheet, SimRole::ComboBox, "Assign to");
  NodeId notify = app.add_node(sheet, SimRole::CheckBox, "Notify customer");
  NodeId send = app.add_node(sheet, SimRole::Button, "Send escalation");
  NodeId cancel = app.add_node(sheet, SimRole::Button, "Cancel");
  app.on_change(escalate, [rows, status, sheet, header, reason, assign, notify, send](SimApp& a) {
    auto at = first_on(a, rows);
    if (!at) {
      a.at(status).text = "No ticket selected";
      return;
    }
    a.at(sheet).hidden = false;
    a.at(header).text = fmt::format("Escalate T-{}", 7000 + *at);
    a.at(reason).text.clear();
    a.at(assign).text.clear();
    // Notification starts switched on, so the customer is told unless the box is cleared. The
    // expected status line says "not notified".
    a.at(notify).on = true;
    // Both fields were just emptied, so sending is switched off here directly and does not wait
    // for a change handler of either field.
    a.at(send).enabled = false;
  });
  // Shared by both fields and run on a change to either one, so they can be filled in any order.
  // Text made of spaces counts as empty, and clearing a field again switches the button back off.
  auto fields_filled = [reason, assign, send](SimApp& a) {
    a.at(send).enabled = !system::trim(a.at(reason).text).empty() && !system::trim(a.at(assign).text).empty();
  };
  app.on_change(reason, fields_filled);
  app.on_change(assign, fields_filled);
  app.on_change(send, [status, sheet, header, reason, assign, notify](SimApp& a) {
    // Assignee and reason are trimmed, so stray spaces around the typed text do not matter, but
    // spelling and letter case must match the check exactly.
    a.at(status).text = fmt::format("Escalated {} to {} (customer {}): {}", strip_leading(a.at(header).text, "Escalate "),
                                    system::trim(a.at(assign).text), a.at(notify).on ? "notified" : "not notified",
                                    system::trim(a.at(reason).text));
    a.at(sheet).hidden = true;
  });
  app.on_change(cancel, [sheet](SimApp& a) { a.at(sheet).hidden = true; });
  return [status](const SimApp& a) {
    return a.at(status).text == "Escalated T-7263 to Tier 2 (customer not notified): Repeated lockout";
  };
}

// Builds an inbox where archiving acts on the whole selection at once. Archived rows are hidden,
// not removed, which keeps row indexes stable for the check.
BenchCheck mail_bulk_archive(SimApp& app) {
  app.at(0).name = "Inbox";
  NodeId table = app.add_node(0, SimRole::Table, "Messages");
  auto rows = fill_rows(app, table, "mail", mail_rows());
  NodeId status = add_text(app, 0, "status", "Select messages to archive");
  NodeId archive = app.add_node(0, SimRole::Button, "Archive selected");
  app.on_change(archive, [rows, status](SimApp& a) {
    std::size_t archived = 0;
    // Rows already hidden are passed over and each archived row is deselected, so no message is
    // counted twice. A second press with nothing selected still rewrites the status, to "Archived
    // 0 messages".
    for (NodeId row : rows)
      if (a.at(row).on && !a.at(row).hidden) {
        a.at(row).hidden = true;
        a.at(row).on = false;
        ++archived;
      }
    a.at(status).text = fmt::format("Archived {} messages", archived);
  });
  return [rows, status](const SimApp& a) {
    std::vector<std::size_t> hidden;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (a.at(rows[i]).hidden) hidden.push_back(i);
    // Indexes 204 to 212 cover the three days, and 207, the letter to keep, is left out, which
    // makes 8. The count in the status also proves it was one step: archiving 3 and then 5 hides
    // the right rows but ends with "Archived 5 messages".
    return hidden == std::vector<std::size_t>{204, 205, 206, 208, 209, 210, 211, 212} && a.at(status).text == "Archived 8 messages";
  };
}

}  // namespace

// Returns 320 orders as id, customer, item, quantity and status. Fixed row 241 is the target; 77
// differs from it in status, 152 in customer and 290 in item. The random items have no plain "Desk
// lamp", so only fixed rows come close.
std::vector<std::vector<std::string>> order_rows() {
  static const char* customers[] = {"Bia Castelo",  "Aksel Holmberg", "Meera Kanthan",  "Ned Brannock", "Elise Caronne",
                                    "Hiro Tamura",  "Gianna Bellamo", "Karim Salehi",   "Iva Horakova", "Raul Medrano"};
  static const char* items[] = {"Desk lamp (LED)", "Desk chair", "Monitor arm", "Desk mat", "Cable tray", "Footrest", "Lamp shade", "Desk fan"};
  static const char* statuses[] = {"Delivered", "Shipped", "Returned", "Processing"};
  BenchRng rng{2962};
  std::vector<std::vector<std::string>> rows;
  for (int p = 0; p < 320; ++p) {
    std::string id = fmt::format("O-{}", 5000 + p);
    if (p == 77) rows.push_back({id, "Juno Kato", "Desk lamp", "3", "Returned"});
    else if (p == 152) rows.push_back({id, "Juno Kaito", "Desk lamp", "3", "Delivered"});
    else if (p == 241) rows.push_back({id, "Juno Kato", "Desk lamp", "3", "Delivered"});
    else if (p == 290) rows.push_back({id, "Juno Kato", "Desk lamp (LED)", "3", "Delivered"});
    else {
      std::string customer = customers[rng.pick(10)];
      std::string item = items[rng.pick(8)];
      // Adding 1 to a draw from 0 to 3 gives 1 to 4, so no order has a quantity of zero, which
      // would fall below the refund counter's minimum.
      std::string quantity = std::to_string(rng.pick(4) + 1);
      rows.push_back({id, customer, item, quantity, statuses[rng.pick(4)]});
    }
  }
  return rows;
}

// Returns 360 tickets as id, customer, subject, priority and status. The target's customer also
// turns up in random rows, so the name alone does not identify row 263. Its subject is kept out of
// the random list and occurs only in rows 58, 171 and 263.
std::vector<std::vector<std::string>> ticket_rows() {
  static const char* customers[] = {"Odile Marchal", "Odile Marchal-Rouxel", "Odile Marchand", "Lukas Brenner",   "Talia Voss",
                                    "Rhys Tolliver", "Greta Vogelsang",      "Dario Contini",  "Hira Malikzai",   "Sora Ushiro"};
  static const char* subjects[] = {"Invoice is missing",    "Cannot export report", "Password reset email late", "App crashes on launch",
                                   "Wrong currency shown",  "Sync stuck at 90%",    "Two-factor code rejected",  "Dark mode flickers"};
  static const char* priorities[] = {"Low", "Normal", "High"};
  static const char* statuses[] = {"Open", "Pending", "Closed"};
  BenchRng rng{3043};
  std::vector<std::vector<std::string>> rows;
  for (int p = 0; p < 360; ++p) {
    std::string id = fmt::format("T-{}", 7000 + p);
    if (p == 58) rows.push_back({id, "Odile Marchal", "Login fails after reset", "Normal", "Closed"});
    else if (p == 171) rows.push_back({id, "Odile Marchal-Rouxel", "Login fails after reset", "Normal", "Open"});
    else if (p == 263) rows.push_back({id, "Odile Marchal", "Login fails after reset", "Normal", "Open"});
    else if (p == 305) rows.push_back({id, "Odile Marchal", "Login fails after update", "Normal", "Open"});
    else {
      std::string customer = customers[rng.pick(10)];
      std::string subject = subjects[rng.pick(8)];
      std::string priority = priorities[rng.pick(3)];
      rows.push_back({id, customer, subject, priority, statuses[rng.pick(3)]});
    }
  }
  return rows;
}

// Returns 240 messages in date order, three a day from 2026-01-01. That order matters: it makes a
// range of dates one unbroken block of rows, which a single Shift-click can cover.
std::vector<std::vector<std::string>> mail_rows() {
  static const char* senders[] = {"Northwind Billing",   "Brannock & Sons", "GitHub",  "Ilse Marwick",    "Calendar",
                                  "Rengaraj Consulting", "Payroll",         "Vallancourt Studio", "Security alerts", "Isaura Ushiro"};
  static const char* subjects[] = {"Weekly digest", "Invoice ready", "Build failed on main", "Re: Q1 plan",
                                   "Meeting moved", "Your receipt",  "New sign-in",          "Draft contract"};
  BenchRng rng{3436};
  std::vector<std::vector<std::string>> rows;
  for (int p = 0; p < 240; ++p) {
    int month = p < 93 ? 1 : p < 177 ? 2 : 3;
    // Rows 0 to 92 fill the 31 days of January, 93 to 176 the 28 of February, and the rest run
    // from 1 to 21 March. Division drops the remainder, so 204 / 3 - 58 = 10 and 212 / 3 - 58 = 12
    // mark the ends of the block to archive.
    int day = p < 93 ? p / 3 + 1 : p < 177 ? p / 3 - 30 : p / 3 - 58;
    // Row 207 is the message to keep. Row 210, from a sender one letter apart, lies in the same
    // block and must be archived, while row 153 is another message from the same sender, in
    // February. Rows with a set sender skip that random draw.
    std::string sender = p == 153 || p == 207 ? "Talia Voss" : p == 210 ? "Talia Vossi" : senders[rng.pick(10)];
    std::string subject = p == 207 ? "Offer letter \u2014 sign by Friday" : subjects[rng.pick(8)];
    rows.push_back({fmt::format("M-{}", 5000 + p), sender, subject, fmt::format("2026-{:02}-{:02}", month, day)});
  }
  return rows;
}

std::vector<BenchTask> sheet_bench_tasks() {
  std::vector<BenchTask> tasks;
  tasks.push_back({"order-refund",
                   "In the Orders table, refund two of the three Desk lamps of Juno Kato's delivered order (not her returned one, not Juno "
                   "Kaito's, nor the Desk lamp (LED)): select its row, press Refund\u2026, set Items to refund to 2, choose the reason "
                   "Damaged and press Issue refund.",
                   order_refund,
                   [] {
                     // The closing bar in the search text ends the item name, which keeps the
                     // "(LED)" variant out. The returned order still matches, so the script clicks
                     // the id O-5241.
                     return Json::array({read(), read_find("Juno Kato | Desk lamp |"), app_do({click("O-5241"), click("Refund\u2026")}),
                                         app_do({type("Items to refund", "2"), click("Damaged"), click("Issue refund")})});
                   },
                   true});
  tasks.push_back({"ticket-escalate",
                   "In the Tickets table, escalate Odile Marchal's open ticket Login fails after reset (not her closed one, not her Login "
                   "fails after update, nor Odile Marchal-Rouxel's): select its row, press Escalate\u2026, write the reason Repeated "
                   "lockout, assign it to Tier 2, turn off Notify customer and press Send escalation.",
                   ticket_escalate,
                   [] {
                     // Both fields are typed before the send button is clicked, since it stays
                     // disabled until then. The single click on Notify customer turns it off
                     // because the sheet opens with it on.
                     return Json::array({read(), read_find("Odile Marchal | Login fails after reset |"),
                                         app_do({click("T-7263"), click("Escalate\u2026")}),
                                         app_do({type("Reason", "Repeated lockout"), type("Assign to", "Tier 2"), click("Notify customer"),
                                                click("Send escalation")})});
                   },
                   true});
  return tasks;
}

BenchTask mail_bench_task() {
  // Builds a click with one modifier key held. The script below captures it by value, because the
  // returned task outlives this function.
  auto modified = [](const char* target, const char* modifier) {
    return object({{"action", "click"}, {"target", target}, {"modifiers", Json::array({modifier})}});
  };
  return {"mail-bulk-archive",
          "In the Inbox, archive in one go every message dated 2026-03-10 through 2026-03-12 except Talia Voss's offer letter (keep it; "
          "Talia Vossi's message goes too), then press Archive selected. A click selects one message: Shift-click extends the selection "
          "and Cmd-click adds or removes one message. Archive nothing else.",
          mail_bulk_archive,
          [modified] {
            // Clicking M-5204 and Shift-clicking M-5212 selects nine rows, and the Cmd-click on
            // M-5207 takes the letter out again, leaving eight. The plain click has to come first,
            // as it sets where the range starts.
            return Json::array({read(), read_find("2026-03-10"), read_find("Talia Voss"),
                                app_do({click("M-5204"), modified("M-5212", "shift"), modified("M-5207", "cmd"), click("Archive selected")})});
          },
          true};
}

}  // namespace bm::sim
