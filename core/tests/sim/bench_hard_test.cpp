// The hard tasks' generated tables, their near misses and their checks.
#include <gtest/gtest.h>

#include <map>

#include "sim/bench_hard.h"
#include "sim/sim_input.h"

namespace bm::sim {
namespace {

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
  EXPECT_EQ(text(287), "INV-1287,Brannock,2026-08-03,1823.33,Overdue");
  EXPECT_EQ(text(129), "INV-1129,Brannock & Sons,2026-09-27,1543.95,Overdue");
  EXPECT_EQ(text(341), "INV-1341,Brannock Freight,2026-10-24,404.88,Overdue");
  EXPECT_EQ(text(0), "INV-1000,Marwick,2026-10-26,1256.94,Open");
  std::map<std::string, int> statuses, brannock;
  std::vector<std::size_t> sons, freight;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    ++statuses[rows[p].status];
    if (rows[p].customer == "Brannock") ++brannock[rows[p].status];
    if (rows[p].status == "Overdue" && rows[p].customer == "Brannock & Sons") sons.push_back(p);
    if (rows[p].status == "Overdue" && rows[p].customer == "Brannock Freight") freight.push_back(p);
  }
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"Open", 109}, {"Overdue", 44}, {"Paid", 247}}));
  EXPECT_EQ(brannock, (std::map<std::string, int>{{"Open", 18}, {"Overdue", 1}, {"Paid", 16}}));
  EXPECT_EQ(sons, (std::vector<std::size_t>{129, 151, 191, 249, 278}));
  EXPECT_EQ(freight, (std::vector<std::size_t>{70, 341, 369}));
}

TEST(BenchHard, InvoiceLedgerCheck) {
  auto row_of = [](SimApp& a, std::size_t p) { return a.at(a.find("inv " + std::to_string(p) + " 0")).parent.value(); };
  {
    BenchSession s = serve("invoice-ledger");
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
    EXPECT_EQ(s.app->at(s.app->find("status")).text, "Marked paid INV-1287");
    EXPECT_FALSE(s.done());
  }
  {
    BenchSession s = serve("invoice-ledger");  // two rows selected: only the first is marked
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
  for (const auto& c : list) targets += c.name == "Wren Halloway" && c.company == "Harbor Labs";
  EXPECT_EQ(targets, 1);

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
    press(a, a.find("Place order"));
    EXPECT_FALSE(s.done());
  }
}

TEST(BenchHard, PreferencesHunt) {
  BenchSession s = serve("prefs-hunt");
  SimApp& a = *s.app;
  int boxes = 0, on = 0;
  for (NodeId id = 0; id < a.nodes.size(); ++id)
    if (a.at(id).role == SimRole::CheckBox) ++boxes, on += a.at(id).on;
  EXPECT_EQ(boxes, 144);
  EXPECT_EQ(on, 74);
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
  EXPECT_EQ(timesheet_total(entries, "Atlas", "2026-03-03", "2026-03-07"), 173.0);
  EXPECT_EQ(timesheet_total(entries, "Atlas Mobile", "2026-03-03", "2026-03-07"), 97.0);
  EXPECT_EQ(timesheet_total(entries, "Atlas", "2026-03-02", "2026-03-02"), 6.5);
  EXPECT_EQ(timesheet_total(entries, "Atlas", "2026-03-08", "2026-03-08"), 29.5);

  struct Case {
    const char* typed;
    const char* status;
  };
  const std::vector<Case> cases = {{"173", "Invoice for 173 h"},  {"173.0", "Invoice for 173 h"},   {"173hh", "Invoice for 173 h"},
                                   {" 173 h ", "Invoice for 173 h"}, {"172.5", "Invoice for 172.5 h"}, {"", "Hours must be a number"},
                                   {"h", "Hours must be a number"}, {"173 H", "Hours must be a number"}, {"-0", "Invoice for 0 h"},
                                   {"1e2", "Invoice for 100 h"},   {"inf", "Invoice for inf h"},     {"+-1", "Hours must be a number"}};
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
