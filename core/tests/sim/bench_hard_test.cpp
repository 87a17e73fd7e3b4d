// The hard tasks' generated tables, their near misses and their checks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "sim/bench_hard.h"
#include "sim/sim_input.h"

namespace bm::sim {
namespace {

// The wizard page shown now.
std::size_t current_page(const SimApp& a) {
  // The pages are looked up by name in wizard order, so the index returned is the step number less
  // one: "Rows" gives 1 for step 2.
  for (std::size_t i = 0; i < 4; ++i)
    if (!a.at(a.find(std::vector<std::string>{"Format", "Rows", "Options", "Review"}[i])).hidden) return i;
  // With no page visible the result lies outside 0 to 3, so a comparison with a real page fails.
  return 99;
}

// Each call starts a new session, so changes made in one case don't leak into the next. An unknown
// id throws with its name instead of dereferencing an empty optional.
BenchSession serve(const char* id) {
  auto task = find_bench_task(id);
  if (!task) throw std::runtime_error(std::string("no task ") + id);
  return start_bench_session(*task);
}

TEST(BenchHard, InvoiceLedgerData) {
  auto rows = invoice_rows();
  ASSERT_EQ(rows.size(), 400u);
  auto text = [&](std::size_t p) {
    const auto& r = rows[p];
    return r.number + "," + r.customer + "," + r.date + "," + r.amount + "," + r.status;
  };
  // The invoice number is 1000 plus the position, so row 287 is INV-1287. This is the row the
  // ledger check below has to mark.
  EXPECT_EQ(text(287), "INV-1287,Brannock,2026-08-03,1823.33,Overdue");
  EXPECT_EQ(text(129), "INV-1129,Brannock & Sons,2026-09-27,1543.95,Overdue");
  EXPECT_EQ(text(341), "INV-1341,Brannock Freight,2026-10-24,404.88,Overdue");
  EXPECT_EQ(text(0), "INV-1000,Marwick,2026-10-26,1256.94,Open");
  // The near misses are collected by position: overdue invoices of customers whose names merely
  // begin with "Brannock".
  std::map<std::string, int> statuses, brannock;
  std::vector<std::size_t> sons, freight;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    ++statuses[rows[p].status];
    if (rows[p].customer == "Brannock") ++brannock[rows[p].status];
    if (rows[p].status == "Overdue" && rows[p].customer == "Brannock & Sons") sons.push_back(p);
    if (rows[p].status == "Overdue" && rows[p].customer == "Brannock Freight") freight.push_back(p);
  }
  // The three counts add up to 400, the number of rows. Comparing whole maps also fails on a
  // status that isn't listed here.
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"Open", 109}, {"Overdue", 44}, {"Paid", 247}}));
  // A single overdue invoice for plain "Brannock" is what gives the task one right answer.
  EXPECT_EQ(brannock, (std::map<std::string, int>{{"Open", 18}, {"Overdue", 1}, {"Paid", 16}}));
  EXPECT_EQ(sons, (std::vector<std::size_t>{129, 151, 191, 249, 278}));
  EXPECT_EQ(freight, (std::vector<std::size_t>{70, 341, 369}));
}

TEST(BenchHard, InvoiceLedgerCheck) {
  // Cells are named "inv", row, column. The parent of a row's first cell is the row node, which is
  // what select() takes.
  auto row_of = [](SimApp& a, std::size_t p) { return a.at(a.find("inv " + std::to_string(p) + " 0")).parent.value(); };
  {
    BenchSession s = serve("invoice-ledger");
    // An empty result means the press itself was carried out; that nothing was selected shows up
    // in the status text instead.
    ASSERT_EQ(press(*s.app, s.app->find("Mark paid")), std::nullopt);
    EXPECT_EQ(s.app->at(s.app->find("status")).text, "No invoice selected");
    EXPECT_FALSE(s.done());
  }
  {
    BenchSession s = serve("invoice-ledger");  // a near miss first: one Paid cell too many
    select(*s.app, row_of(*s.app, 129));
    press(*s.app, s.app->find("Mark paid"));
    select(*s.app, row_of(*s.app, 287));
    press(*s.app, s.app->find("Mark paid"));
    // The status reads just as it would after a correct run, so done() has to look beyond it, at
    // the other rows.
    EXPECT_EQ(s.app->at(s.app->find("status")).text, "Marked paid INV-1287");
    EXPECT_FALSE(s.done());
  }
  {
    BenchSession s = serve("invoice-ledger");  // two rows selected: only the first is marked
    // The flags are written directly to get two selected rows at once. Of the two, the earlier row
    // is the one marked, so 286 changes and 287 stays Overdue.
    s.app->at(row_of(*s.app, 286)).on = s.app->at(row_of(*s.app, 287)).on = true;
    press(*s.app, s.app->find("Mark paid"));
    EXPECT_EQ(s.app->at(s.app->find("status")).text, "Marked paid INV-1286");
    EXPECT_EQ(s.app->at(s.app->find("inv 287 4")).text, "Overdue");
    EXPECT_FALSE(s.done());
  }
}

TEST(BenchHard, ContactsAndTheirNearMisses) {
  auto list = contacts();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list[0].name, "Isaura Navarrete");
  EXPECT_EQ(list[0].company, "Bluefin Systems");
  EXPECT_EQ(list[0].phone, "+1 555 0100");
  EXPECT_EQ(list[0].email, "isaura.navarrete0@bluefinsystems.example");
  EXPECT_EQ(list[199].phone, "+1 555 7463");
  EXPECT_EQ(list[134].email, "w.halloway@harborlabs.example");
  int targets = 0;
  // The && binds tighter than +=, so each contact adds 1 when both name and company match and 0
  // otherwise. The sum proves that the pair occurs once.
  for (const auto& c : list) targets += c.name == "Wren Halloway" && c.company == "Harbor Labs";
  EXPECT_EQ(targets, 1);

  // Contact 134 is the target and the other positions are near misses. Each order copies name,
  // phone and email from one contact, so the fields agree with each other even when the contact is
  // wrong.
  for (std::size_t at : {61, 88, 134, 135, 171}) {
    SCOPED_TRACE(at);
    BenchSession s = serve("contact-to-order");
    SimApp& a = *s.app;
    set_text(a, a.find("Customer"), list[at].name);
    set_text(a, a.find("Phone"), list[at].phone);
    set_text(a, a.find("Email"), list[at].email);
    press(a, a.find("Place order"));
    EXPECT_EQ(s.done(), at == 134);
    set_text(a, a.find("Phone"), list[at].phone + " ");  // copied unchanged, so a stray space fails
    // Ordering again re-evaluates the task: for contact 134, done() goes from true back to false.
    press(a, a.find("Place order"));
    EXPECT_FALSE(s.done());
  }
}

TEST(BenchHard, PreferencesHunt) {
  BenchSession s = serve("prefs-hunt");
  SimApp& a = *s.app;
  int boxes = 0, on = 0;
  // Node ids are indexes into nodes, so this visits hidden panes too and counts the boxes of the
  // whole window.
  for (NodeId id = 0; id < a.nodes.size(); ++id)
    if (a.at(id).role == SimRole::CheckBox) ++boxes, on += a.at(id).on;
  EXPECT_EQ(boxes, 144);
  EXPECT_EQ(on, 74);
  // find() also returns nodes that aren't shown. Pressing one reports Stale, so the Sidebar pane
  // has to be opened before its box can be toggled.
  NodeId sidebar_box = a.find("Show hidden files in sidebar");
  EXPECT_FALSE(a.is_shown(sidebar_box));
  EXPECT_EQ(press(a, sidebar_box)->kind, ActionError::Kind::Stale);
  press(a, a.find("Sidebar"));
  ASSERT_EQ(press(a, sidebar_box), std::nullopt);
  press(a, a.find("Sync"));
  press(a, a.find("Sync hidden files"));
  EXPECT_TRUE(s.done());
  press(a, a.find("Sync: show tags"));  // toggled twice: as it was
  press(a, a.find("Sync: show tags"));
  EXPECT_TRUE(s.done());
  // "Show hidden files" in General is a lookalike of the two boxes wanted. Toggling it undoes the
  // success, because boxes outside the goal must keep their starting state.
  press(a, a.find("General"));
  press(a, a.find("Show hidden files"));
  EXPECT_FALSE(s.done());
}

TEST(BenchHard, TimesheetTotalsAndHoursInput) {
  auto entries = timesheet_entries();
  ASSERT_EQ(entries.size(), 420u);
  EXPECT_EQ(entries[0].date + entries[0].project + entries[0].person, "2026-03-07CobaltVallancourt");
  EXPECT_EQ(entries[0].hours, 3.0);
  EXPECT_EQ(entries[1].date + entries[1].project + entries[1].person, "2026-02-23AtlasCastellano");
  EXPECT_EQ(entries[1].hours, 6.5);
  // Projects match by their full name: "Atlas Mobile" has its own 97 hours, which are not part of
  // the 173 for "Atlas".
  EXPECT_EQ(timesheet_total(entries, "Atlas", "2026-03-03", "2026-03-07"), 173.0);
  EXPECT_EQ(timesheet_total(entries, "Atlas Mobile", "2026-03-03", "2026-03-07"), 97.0);
  // Equal start and end dates still find entries, so both ends of the range are inclusive. The
  // days on either side of the task's range hold 6.5 and 29.5 hours; counting them by mistake
  // would give 209 instead of 173.
  EXPECT_EQ(timesheet_total(entries, "Atlas", "2026-03-02", "2026-03-02"), 6.5);
  EXPECT_EQ(timesheet_total(entries, "Atlas", "2026-03-08", "2026-03-08"), 29.5);

  struct Case {
    const char* typed;
    const char* status;
  };
  // Surrounding spaces and trailing lowercase h letters are dropped before the number is read, so
  // " 173 h " and "173hh" both give 173. A capital H stays and makes the text no number. Exponents
  // and "inf" are read as numbers, and a whole value prints without decimals.
  const std::vector<Case> cases = {{"173", "Invoice for 173 h"},  {"173.0", "Invoice for 173 h"},   {"173hh", "Invoice for 173 h"},
                                   {" 173 h ", "Invoice for 173 h"}, {"172.5", "Invoice for 172.5 h"}, {"", "Hours must be a number"},
                                   {"h", "Hours must be a number"}, {"173 H", "Hours must be a number"}, {"-0", "Invoice for 0 h"},
                                   {"1e2", "Invoice for 100 h"},   {"inf", "Invoice for inf h"},     {"+-1", "Hours must be a number"}};
  // One session serves all the cases, so done() must also fall back to false when a wrong invoice
  // follows a right one.
  BenchSession s = serve("timesheet-total");
  SimApp& a = *s.app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    set_text(a, a.find("Hours"), c.typed);
    press(a, a.find("Create invoice"));
    EXPECT_EQ(a.at(a.find("status")).text, c.status);
    EXPECT_EQ(s.done(), std::string(c.status) == "Invoice for 173 h");
  }
}

}  // namespace
}  // namespace bm::sim

namespace bm::sim {
namespace {

// The column must exist in each row. Values that don't occur get no key, so comparing whole maps
// also rules out unexpected values. Later blocks can call this because reopening the unnamed
// namespace in one source file continues the same one.
std::map<std::string, int> count_column(const std::vector<std::vector<std::string>>& rows, std::size_t column) {
  std::map<std::string, int> counts;
  for (const auto& row : rows) ++counts[row[column]];
  return counts;
}

// The slash is left out while the text is still empty: {"N-1001", "Board memo", "Archive"} becomes
// "N-1001/Board memo/Archive".
std::string joined(const std::vector<std::string>& row) {
  std::string text;
  for (const auto& cell : row) text += (text.empty() ? "" : "/") + cell;
  return text;
}

TEST(BenchHard, NotesFilesAndStockData) {
  // Rows 232 and 234 are neighbours with similar titles in the same folder as 233, the note that
  // the move task is about.
  auto notes = note_rows();
  for (auto [i, want] : std::vector<std::pair<std::size_t, const char*>>{{0, "N-1000/Q3 budget review/Archive 2025"},
                                                                          {1, "N-1001/Board memo/Archive"},
                                                                          {2, "N-1002/Draft ideas/Personal"},
                                                                          {232, "N-1232/Q3 budget review/Work"},
                                                                          {233, "N-1233/Q3 budget draft/Work"},
                                                                          {234, "N-1234/Budget template/Work"},
                                                                          {399, "N-1399/Hiring plan/Personal"}})
    EXPECT_EQ(joined(notes[i]), want);
  auto folders = count_column(notes, 2);
  // The folder counts add up to 400, one for each note. "Archive" and "Archive 2025" are counted
  // apart, as they are easily confused.
  EXPECT_EQ(folders, (std::map<std::string, int>{{"Archive", 78}, {"Archive 2025", 80}, {"Ideas", 74}, {"Personal", 96}, {"Work", 72}}));
  EXPECT_EQ(count_column(notes, 1)["Q3 budget review"], 19);

  auto files = file_rows();
  EXPECT_EQ(joined(files[0]), "F-2000/Specs.pdf/Research");
  EXPECT_EQ(joined(files[1]), "F-2001/Team.png/Archive");
  EXPECT_EQ(joined(files[2]), "F-2002/Retro.key/Archive");
  EXPECT_EQ(joined(files[5]), "F-2005/Budget.xlsx/Design");
  EXPECT_EQ(count_column(files, 2),
            (std::map<std::string, int>{{"Archive", 64}, {"Design", 61}, {"Finance", 52}, {"Marketing", 53}, {"Research", 70}}));

  auto stock = stock_rows();
  EXPECT_EQ(joined(stock[0]), "S-3000/Label tape 12 mm/B/58/20");
  EXPECT_EQ(joined(stock[1]), "S-3001/Shipping labels A6/C/55/20");
  EXPECT_EQ(joined(stock[2]), "S-3002/Void fill paper/C/47/10");
  EXPECT_EQ(joined(stock[172]), "S-3172/Tape gun/B/52/15");
  EXPECT_EQ(joined(stock[174]), "S-3174/Box 40x30x20/B/49/15");
  EXPECT_EQ(count_column(stock, 2), (std::map<std::string, int>{{"A", 76}, {"B", 86}, {"C", 98}}));
  // This is the quantity that the reorder flow below has to type for its check to pass.
  EXPECT_EQ(reorder_quantity(), 23u);
}

}  // namespace
}  // namespace bm::sim

namespace bm::sim {
namespace {

TEST(BenchHard, MenuContextMenuAndSecondWindowChecks) {
  auto row_of = [](SimApp& a, const char* prefix, std::size_t i) {
    return a.at(a.find(fmt::format("{} {} 0", prefix, i))).parent.value();
  };
  // Searches the direct children of one menu, because the same item names can occur in several
  // menus and a plain find() would not tell them apart.
  auto item_in = [](SimApp& a, NodeId menu, const char* name) {
    for (NodeId child : a.at(menu).children)
      if (a.at(child).name == name) return child;
    throw std::runtime_error(name);
  };
  {
    BenchSession s = serve("note-move-menu");
    SimApp& a = *s.app;
    NodeId archive = a.find("Archive 2026");  // the Move To item comes before the Copy To one
    press(a, archive);
    EXPECT_EQ(a.at(a.find("status")).text, "No note selected");
    // With two notes selected the earlier row is moved, so N-1097 goes and the wanted N-1233 stays
    // where it was.
    a.at(row_of(a, "note", 97)).on = a.at(row_of(a, "note", 233)).on = true;
    press(a, archive);
    EXPECT_EQ(a.at(a.find("status")).text, "Moved N-1097 to Archive 2026");
    EXPECT_FALSE(s.done());
  }
  {
    BenchSession s = serve("note-move-menu");
    SimApp& a = *s.app;
    select(a, row_of(a, "note", 233));
    press(a, a.find("Archive 2026"));
    EXPECT_TRUE(s.done());
    // Deleting keeps the row and changes its folder cell to Trash, so the note is still found but
    // no longer lies in the folder the task asks for.
    press(a, a.find("Delete"));
    EXPECT_EQ(a.at(a.find("note 233 2")).text, "Trash");
    EXPECT_FALSE(s.done());
  }
  // The right item on the wrong file and the wrong items on the right file must all fail; row 188
  // with "Open in New Tab" is the one success.
  for (auto [label, row, done] : std::vector<std::tuple<const char*, std::size_t, bool>>{
           {"Open in New Tab", 188, true}, {"Open in New Tab", 61, false}, {"Open", 188, false}, {"Open in New Window", 188, false}}) {
    SCOPED_TRACE(std::string(label) + " " + std::to_string(row));
    BenchSession s = serve("file-new-tab");
    SimApp& a = *s.app;
    NodeId r = row_of(a, "file", row);
    // The popup is opened on the name cell but belongs to the row, so its items are looked up
    // through the row's popup field. Choosing an item hides it again.
    ASSERT_EQ(open_popup(a, a.find(fmt::format("file {} 1", row))), std::nullopt);
    ASSERT_EQ(press(a, item_in(a, a.at(r).popup.value(), label)), std::nullopt);
    EXPECT_TRUE(a.at(a.at(r).popup.value()).hidden);
    EXPECT_EQ(s.done(), done);
    if (done) {  // the new tab pressed hides the list and turns Projects off
      press(a, a.at(a.find("Tabs")).children.back());
      EXPECT_FALSE(s.done());
      press(a, a.find("Projects"));
      EXPECT_TRUE(s.done());
    }
  }
  // Both fields lose their surrounding spaces, and the supplier is matched by case. The quantity
  // is carried as text, so "23 units" is accepted and reported but doesn't complete the task.
  for (auto [row, quantity, supplier, status] : std::vector<std::tuple<std::size_t, const char*, const char*, const char*>>{
           {173, " 23 ", " Northwind ", "Reordered 23 x S-3173 from Northwind"},
           {173, "23 units", "Northwind", "Reordered 23 units x S-3173 from Northwind"},
           {173, "23", "northwind", "No supplier northwind"},
           {211, "23", "Northwind", "Reordered 23 x S-3211 from Northwind"}}) {
    SCOPED_TRACE(status);
    BenchSession s = serve("stock-reorder");
    SimApp& a = *s.app;
    // The reorder window is the last in the list and stays hidden until a press with an item
    // selected, so its fields can be filled only after that.
    NodeId window = a.windows.back();
    EXPECT_FALSE(a.is_shown(a.find("Quantity")));
    press(a, a.find("Reorder selected"));
    EXPECT_EQ(a.at(a.find("note")).text, "No item selected");
    EXPECT_TRUE(a.at(window).hidden);
    select(a, row_of(a, "stock", row));
    press(a, a.find("Reorder selected"));
    ASSERT_EQ(set_text(a, a.find("Quantity"), quantity), std::nullopt);
    ASSERT_EQ(set_text(a, a.find("Supplier"), supplier), std::nullopt);
    press(a, a.find("Place reorder"));
    EXPECT_EQ(a.at(a.find("reorder status")).text, status);
    EXPECT_EQ(s.done(), std::string(status) == "Reordered 23 x S-3173 from Northwind");
    press(a, a.find("Reorder selected"));  // again: back to not placed, fields emptied
    EXPECT_EQ(a.at(a.find("reorder status")).text, "Not placed");
    EXPECT_EQ(a.at(a.find("Quantity")).text, "");
  }
}

}  // namespace
}  // namespace bm::sim

namespace bm::sim {
namespace {

TEST(BenchHard, OrdersTicketsAndMailData) {
  auto orders = order_rows();
  EXPECT_EQ(joined(orders[0]), "O-5000/Hiro Tamura/Desk mat/4/Returned");
  EXPECT_EQ(joined(orders[1]), "O-5001/Meera Kanthan/Desk fan/2/Processing");
  EXPECT_EQ(joined(orders[319]), "O-5319/Bia Castelo/Desk fan/3/Processing");
  // Three orders for the same product mean that the product alone doesn't identify the order to
  // refund.
  EXPECT_EQ(count_column(orders, 2)["Desk lamp"], 3);
  auto tickets = ticket_rows();
  EXPECT_EQ(joined(tickets[0]), "T-7000/Odile Marchal/Sync stuck at 90%/Normal/Pending");
  EXPECT_EQ(joined(tickets[1]), "T-7001/Odile Marchal-Rouxel/Password reset email late/High/Open");
  EXPECT_EQ(joined(tickets[262]), "T-7262/Odile Marchal/Cannot export report/High/Pending");
  auto mail = mail_rows();
  EXPECT_EQ(joined(mail[0]), "M-5000/Rengaraj Consulting/Draft contract/2026-01-01");
  EXPECT_EQ(joined(mail[239]), "M-5239/Calendar/Weekly digest/2026-03-21");
  EXPECT_EQ(joined(mail[153]), "M-5153/Talia Voss/Invoice ready/2026-02-21");
  // These nine consecutive messages are the range that the archive flow below selects. M-5207, the
  // offer letter, sits inside it and is the one to leave out.
  const std::vector<std::string> days = {
      "M-5204/Payroll/Draft contract/2026-03-10",      "M-5205/GitHub/Draft contract/2026-03-10",
      "M-5206/GitHub/Draft contract/2026-03-10",       "M-5207/Talia Voss/Offer letter \u2014 sign by Friday/2026-03-11",
      "M-5208/Northwind Billing/Meeting moved/2026-03-11", "M-5209/Payroll/Meeting moved/2026-03-11",
      "M-5210/Talia Vossi/Weekly digest/2026-03-12",   "M-5211/Security alerts/Weekly digest/2026-03-12",
      "M-5212/Isaura Ushiro/Meeting moved/2026-03-12"};
  for (std::size_t i = 0; i < days.size(); ++i) EXPECT_EQ(joined(mail[204 + i]), days[i]);
}

TEST(BenchHard, RefundEscalationAndArchiveFlows) {
  auto row = [](SimApp& a, const char* word, std::size_t i) { return a.at(a.find(fmt::format("{} {} 0", word, i))).parent.value(); };
  // The first tuple is the full answer. Each of the others changes one thing: the order, the count
  // or the reason.
  for (auto [position, count, reason, done] : std::vector<std::tuple<std::size_t, double, const char*, bool>>{
           {241, 2, "Damaged", true}, {77, 2, "Damaged", false}, {241, 3, "Damaged", false}, {241, 2, "Arrived late", false}}) {
    BenchSession s = serve("order-refund");
    SimApp& a = *s.app;
    press(a, a.find("Refund\u2026"));
    EXPECT_EQ(a.at(a.find("status")).text, "No order selected");
    // Stale is the answer for a control that isn't shown; a control that is shown but not yet
    // usable gives Unsupported, as in the escalation below.
    EXPECT_EQ(press(a, a.find("Issue refund"))->kind, ActionError::Kind::Stale);  // the sheet is still hidden
    select(a, row(a, "order", position));
    press(a, a.find("Refund\u2026"));
    select(a, row(a, "order", 0));  // a later selection does not change the order refunded
    // The loop only steps down, so the starting number must be at least the wanted count. It stops
    // as soon as the number is no longer above it.
    NodeId items = a.find("Items to refund");
    while (a.at(items).number > count) step(a, items, false);
    press(a, a.find(reason));
    press(a, a.find("Issue refund"));
    EXPECT_EQ(s.done(), done) << a.at(a.find("status")).text;
  }
  {
    BenchSession s = serve("ticket-escalate");
    SimApp& a = *s.app;
    select(a, row(a, "ticket", 263));
    press(a, a.find("Escalate\u2026"));
    NodeId send = a.find("Send escalation");
    // Sending stays refused until both Reason and Assign to are filled; the second refusal shows
    // that one of them isn't enough.
    EXPECT_EQ(press(a, send)->kind, ActionError::Kind::Unsupported);
    // The stray spaces here and in "Tier 2" don't prevent success, so the text is trimmed before
    // it is compared.
    set_text(a, a.find("Reason"), "  Repeated lockout ");
    EXPECT_EQ(press(a, send)->kind, ActionError::Kind::Unsupported);
    set_text(a, a.find("Assign to"), " Tier 2");
    press(a, a.find("Notify customer"));
    ASSERT_EQ(press(a, send), std::nullopt);
    EXPECT_TRUE(s.done()) << a.at(a.find("status")).text;
    EXPECT_EQ(a.at(a.find("status")).text.size(), 68u);
  }
  for (bool cmd_click : {true, false}) {
    BenchSession s = serve("mail-bulk-archive");
    SimApp& a = *s.app;
    press(a, a.find("Archive selected"));
    EXPECT_EQ(a.at(a.find("status")).text, "Archived 0 messages");
    select(a, row(a, "mail", 204));
    // With true the click extends the selection from row 204 through 212, nine rows. With false it
    // toggles one row, so 207 drops out and eight remain. The run without that toggle archives the
    // offer letter too and must fail.
    click_row(a, row(a, "mail", 212), true);
    if (cmd_click) click_row(a, row(a, "mail", 207), false);
    press(a, a.find("Archive selected"));
    EXPECT_EQ(a.at(a.find("status")).text, cmd_click ? "Archived 8 messages" : "Archived 9 messages");
    EXPECT_EQ(s.done(), cmd_click);
  }
}

}  // namespace
}  // namespace bm::sim

namespace bm::sim {
namespace {

TEST(BenchHard, HostsIncidentsAndDeploymentWindows) {
  // size() counts bytes, not characters, so a non-ASCII character in a goal adds more than one. An
  // edit that changes the length of the text shows up here.
  for (auto [id, bytes] : std::vector<std::pair<const char*, std::size_t>>{
           {"host-drain", 197}, {"incident-postmortem", 253}, {"env-window-deploy", 209}})
    EXPECT_EQ(find_bench_task(id)->goal.size(), bytes) << id;
  {
    BenchSession s = serve("host-drain");
    SimApp& a = *s.app;
    EXPECT_EQ(a.nodes.size(), 709u);
    // The tree nests region, site and host row. A node is shown only when each level above it is
    // open, so the site can't be pressed before its region is expanded.
    NodeId site = a.find("Expand Europe / Frankfurt");
    NodeId target_row = a.at(a.find("host 1 0")).parent.value();
    EXPECT_EQ(press(a, site)->kind, ActionError::Kind::Stale);  // its region is closed
    press(a, a.find("Expand Europe"));
    EXPECT_TRUE(a.is_shown(site));
    EXPECT_FALSE(a.is_shown(target_row));
    press(a, site);
    EXPECT_TRUE(a.is_shown(target_row));
    press(a, a.find("Expand Europe"));
    EXPECT_FALSE(a.is_shown(site));
    EXPECT_FALSE(a.is_shown(target_row));
    press(a, a.find("Expand Europe"));
    EXPECT_TRUE(a.is_shown(target_row));  // the site kept its open state
    press(a, a.find("Drain host"));
    EXPECT_EQ(a.at(a.find("status")).text, "No host selected");
    // Draining another host first is reported but doesn't spoil the result: done() still turns
    // true once the target is drained.
    select(a, a.at(a.find("host 2 0")).parent.value());
    press(a, a.find("Drain host"));
    EXPECT_EQ(a.at(a.find("status")).text, "Drained H-4002 db-20 (Europe / Frankfurt)");
    select(a, target_row);
    press(a, a.find("Drain host"));
    EXPECT_TRUE(s.done());
  }
  {
    auto rows = incident_rows();
    auto text = [&](std::size_t i) { return rows[i][0] + "/" + rows[i][1] + "/" + rows[i][2] + "/" + rows[i][3]; };
    for (auto [i, want] : std::vector<std::pair<std::size_t, const char*>>{{0, "INC-8000/Notification Hub/Sev-1/Closed"},
                                                                           {1, "INC-8001/Checkout Web/Sev-1/Mitigated"},
                                                                           {4, "INC-8004/Auth Gateway/Sev-2/Mitigated"},
                                                                           {47, "INC-8047/Order Queue/Sev-3/Open"},
                                                                           {49, "INC-8049/Ledger Sync/Sev-1/Mitigated"},
                                                                           {299, "INC-8299/Notification Hub/Sev-1/Open"}})
      EXPECT_EQ(text(i), want);
    std::map<std::string, int> severities, statuses;
    // The comma keeps both increments in one loop body, so each row is counted once by severity
    // and once by status. Both maps add up to 300.
    for (const auto& r : rows) ++severities[r[2]], ++statuses[r[3]];
    EXPECT_EQ(severities, (std::map<std::string, int>{{"Sev-1", 103}, {"Sev-2", 101}, {"Sev-3", 96}}));
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"Closed", 95}, {"Mitigated", 110}, {"Open", 95}}));

    BenchSession s = serve("incident-postmortem");
    SimApp& a = *s.app;
    EXPECT_EQ(a.nodes.size(), 1509u);
    NodeId timeline = a.find("Timeline"), notes = a.find("Notes");
    // The log sheet is still hidden, so its timeline can't be scrolled. The sheet opens only after
    // an incident is selected.
    EXPECT_EQ(scroll(a, timeline, 0, 10)->kind, ActionError::Kind::Stale);
    press(a, a.find("Open log\u2026"));
    EXPECT_EQ(a.at(a.find("status")).text, "No incident selected");
    select(a, a.at(a.find("inc 214 0")).parent.value());
    press(a, a.find("Open log\u2026"));
    // The shortcut is matched without regard to case, as "cmd+S" here and "CMD+s" below both save.
    // This first save is refused because the timeline hasn't been scrolled yet.
    press_keys(a, "cmd+S");
    EXPECT_EQ(a.at(a.find("status")).text, "Review timeline before saving");
    // Scrolling stops at the end of the content: 50 is asked for and the position becomes 20,
    // which satisfies the review rule.
    scroll(a, timeline, 0, 50);
    EXPECT_EQ(a.at(timeline).scroll.second, 20);
    // The sentence is appended to what the notes already hold, so the existing text is kept.
    set_text(a, notes, a.at(notes).text + " Verified fix in prod.\n");
    press_keys(a, "ctrl+s");  // not the save shortcut
    EXPECT_FALSE(s.done());
    press_keys(a, "CMD+s");
    EXPECT_TRUE(s.done());
    EXPECT_FALSE(a.is_shown(notes));
  }
  {
    BenchSession s = serve("env-window-deploy");
    SimApp& a = *s.app;
    EXPECT_EQ(a.nodes.size(), 18u);
    // The three windows, Staging, Production and Canary in that order, repeat the same control
    // names, so each lookup is limited to the children of one window.
    auto in_window = [&](std::size_t w, const char* name) {
      for (NodeId child : a.at(a.windows[w]).children)
        if (a.at(child).name == name) return child;
      throw std::runtime_error(name);
    };
    set_text(a, in_window(0, "Timeout (ms)"), "1");  // Staging's fields are never read
    set_text(a, in_window(1, "Timeout (ms)"), " 2500 ");
    set_text(a, in_window(1, "Max retries"), "5");
    press(a, in_window(1, "Apply changes"));
    // The first apply has the right numbers but leaves the breaker off. Toggling it changes
    // nothing by itself; the values count once they are applied again.
    EXPECT_EQ(a.at(a.find("Production status")).text, "Production applied timeout=2500 retries=5 cb=off");
    press(a, in_window(1, "Circuit breaker"));
    press(a, in_window(1, "Apply changes"));
    EXPECT_TRUE(s.done());
    // Canary's values are its untouched defaults, yet applying them undoes the success: the task
    // allows a change to Production alone.
    press(a, in_window(2, "Apply changes"));
    EXPECT_EQ(a.at(a.find("Canary status")).text, "Canary applied timeout=5000 retries=3 cb=off");
    EXPECT_FALSE(s.done());
  }
}

}  // namespace
}  // namespace bm::sim

namespace bm::sim {
namespace {

TEST(BenchHard, WizardShopAndBoard) {
  for (auto [id, bytes] : std::vector<std::pair<const char*, std::size_t>>{{"export-wizard", 172}, {"cable-shop", 149}, {"board-drag", 327}})
    EXPECT_EQ(find_bench_task(id)->goal.size(), bytes) << id;
  {
    BenchSession s = serve("export-wizard");
    SimApp& a = *s.app;
    EXPECT_EQ(a.nodes.size(), 26u);
    EXPECT_EQ(press(a, a.find("Semicolon"))->kind, ActionError::Kind::Stale);  // the Options page is hidden
    press(a, a.find("Next"));
    EXPECT_EQ(a.at(a.find("step")).text, "Step 2 of 4: Rows");
    const std::string refused = "Rows must be whole numbers from 1 to 980, the first not after the last.";
    struct Range {
      const char *from, *to;
      bool accepted;
    };
    // Bounds are 1 and 980 inclusive, and equal ends are allowed. A leading plus, space or zero is
    // accepted, while a lone plus, trailing letters and a number too large to hold are refused
    // like any other bad range.
    for (const Range& r : std::vector<Range>{{"", "", false},     {"0", "10", false},   {"1", "981", false}, {"245", "120", false},
                                              {"-1", "5", false},  {"1x", "5", false},   {"+", "5", false},
                                              {"99999999999999999999", "5", false},      {"980", "980", true},
                                              {"1", "980", true},  {"+120", "0245", true}, {" 120", "245", true}}) {
      SCOPED_TRACE(std::string(r.from) + "-" + r.to);
      // An accepted range moves the wizard on to Options, so the next case first has to go back to
      // Rows. A refused one leaves it there.
      if (current_page(a) != 1) press(a, a.find("Back"));
      set_text(a, a.find("From row"), r.from);
      set_text(a, a.find("To row"), r.to);
      press(a, a.find("Next"));
      // An accepted range also clears the earlier refusal from the status.
      EXPECT_EQ(a.at(a.find("status")).text, r.accepted ? "Not exported" : refused);
      EXPECT_EQ(current_page(a), r.accepted ? 2u : 1u);
    }
    press(a, a.find("Back"));
    set_text(a, a.find("From row"), "120");
    set_text(a, a.find("To row"), "245");
    press(a, a.find("Next"));
    press(a, a.find("Quote every field"));
    press(a, a.find("Next"));
    // Quoting was the one option pressed, so CSV for Excel, Comma and the header are the defaults.
    // The range and the quoting alone don't meet the goal, hence the failed check after Export.
    EXPECT_EQ(a.at(a.find("summary")).text, "Export rows 120-245 as CSV for Excel, Comma, with header, every field quoted");
    press(a, a.find("Export"));
    EXPECT_FALSE(s.done());
  }
  {
    auto rows = cable_rows();
    ASSERT_EQ(rows.size(), 240u);
    // Rows 38 and 39 differ in colour and price, and row 98 differs from 38 in its connector, so
    // the whole description has to be read to pick the right cable.
    for (auto [i, description, price] : std::vector<std::tuple<std::size_t, const char*, const char*>>{
             {0, "USB-C to USB-C, 0.5 m, braided, 60 W, black", "$20.99"},
             {2, "USB-C to USB-C, 0.5 m, braided, 100 W, black", "$24.99"},
             {38, "USB-C to USB-C, 2 m, braided, 100 W, black", "$23.99"},
             {39, "USB-C to USB-C, 2 m, braided, 100 W, white", "$19.99"},
             {98, "USB-C to USB-A, 2 m, braided, 100 W, black", "$24.99"},
             {239, "USB-A to Micro-USB, 3 m, plain, 240 W, white", "$18.99"}}) {
      EXPECT_EQ(rows[i].first, description);
      EXPECT_EQ(rows[i].second, price);
    }
    BenchSession s = serve("cable-shop");
    SimApp& a = *s.app;
    EXPECT_EQ(a.nodes.size(), 967u);
    EXPECT_EQ(press(a, a.find("Checkout"))->kind, ActionError::Kind::Stale);
    // The label's parent is the table row, and the row's third child is its Add button.
    auto add_of = [&](std::size_t i) { return a.at(a.at(a.find(fmt::format("cable {}", i))).parent.value()).children[2]; };
    press(a, add_of(38));
    step(a, a.find("Quantity"), true);
    press(a, add_of(39));  // another Add puts the quantity back to 1
    EXPECT_EQ(a.at(a.find("Quantity")).number, 1.0);
    press(a, a.find("Checkout"));
    EXPECT_EQ(a.at(a.find("status")).text, "Ordered 1 x USB-C to USB-C, 2 m, braided, 100 W, white");
    // A wrong order placed earlier doesn't block the task: two pieces of row 38 complete it.
    press(a, add_of(38));
    step(a, a.find("Quantity"), true);
    press(a, a.find("Checkout"));
    EXPECT_TRUE(s.done());
  }
  {
    auto titles = card_titles();
    for (auto [i, title] : std::vector<std::pair<std::size_t, const char*>>{{0, "Archive old invoices 31"}, {1, "Migrate cron jobs 79"},
                                                                             {96, "Refactor billing module 98"}, {160, "Translate help center 19"},
                                                                             {185, "Tune search ranking 62"},   {374, "Translate help center 69"}})
      EXPECT_EQ(titles[i], title);
    // Titles repeat along the list, so a title doesn't identify a card. The drags below find cards
    // by their id cell instead.
    EXPECT_EQ(titles[353], titles[0]);
    BenchSession s = serve("board-drag");
    SimApp& a = *s.app;
    EXPECT_EQ(a.nodes.size(), 1130u);
    auto card = [&](std::size_t i) { return a.at(a.find(fmt::format("card {} id", i))).parent.value(); };
    // The dragged card takes a place set by the card it is dropped on, so aiming at 187 instead of
    // 186 misses by one. The drag itself succeeds; just the resulting order is wrong, and a second
    // drag can correct it.
    ASSERT_EQ(drag(a, card(97), card(187)), std::nullopt);  // one card too low
    EXPECT_FALSE(s.done());
    drag(a, card(97), card(186));
    EXPECT_TRUE(s.done());
    drag(a, card(97), card(186));  // the same drag again changes nothing
    EXPECT_TRUE(s.done());
    // Another card dropped at the same spot disturbs the finished order, so done() depends on the
    // board as it stands and not on a past success.
    drag(a, card(251), card(186));
    EXPECT_FALSE(s.done());
  }
}

}  // namespace
}  // namespace bm::sim
