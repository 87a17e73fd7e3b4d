// Hard tasks over long generated tables and many look-alike check boxes: the ledger, the
// contacts, the preferences and the timesheet, each hiding its one right entry among near misses.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "computer/snapshot.h"
#include "sim/bench_hard.h"
#include "sim/bench_script.h"
#include "system/text.h"

namespace bm::sim {

using namespace script;

// Number text of the fixtures: whole numbers without a point, infinities and NaN by name.
std::string fixture_number_text(double value) {
  // Infinity and NaN can get here because parse_hours accepts the words "inf" and "nan" through
  // from_chars. Naming them first leaves number_text finite values only, and NaN reads the same
  // whatever its sign.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return computer::number_text(value);
}

// ---- invoice-ledger ----

std::vector<InvoiceRow> invoice_rows() {
  // The literals 16 and 8 passed to pick below repeat the lengths of these two arrays, so a
  // changed list needs its literal changed too. Adding or moving a name also changes the generated
  // rows.
  static const char* customers[] = {"Brannock", "Brannock & Sons", "Sundgren",         "Marwick",  "Hirasawa", "Quintela",
                                    "Adebanjo", "Salehi",          "Horakova",         "Vallancourt", "Brannock Freight",
                                    "Montalvo", "Rengaraj",        "Zielonka",         "Marwick GmbH", "Ekholmsen"};
  static const char* statuses[] = {"Paid", "Paid", "Open", "Paid", "Open", "Overdue", "Paid", "Paid"};
  // The fixed seed gives the same rows on each call. invoice_ledger relies on this: it calls the
  // function once to fill the table and again to count the Paid rows.
  BenchRng rng{2556};
  std::vector<InvoiceRow> rows;
  for (int p = 0; p < 400; ++p) {
    std::string customer = customers[rng.pick(16)];
    std::string status = statuses[rng.pick(8)];
    // Row 287, shown as INV-1287, is forced to be the answer, and any other generated row that is
    // both Brannock and Overdue is lowered to Open. The comparison is on the whole name, so
    // Brannock & Sons and Brannock Freight keep their Overdue rows.
    if (p == 287) {
      customer = "Brannock";
      status = "Overdue";
    } else if (customer == "Brannock" && status == "Overdue") {
      status = "Open";
    }
    // INV-1129 and INV-1341 are certain overdue look-alikes, whatever the generator drew. The
    // comma puts both assignments under the one if.
    if (p == 129) customer = "Brannock & Sons", status = "Overdue";
    if (p == 341) customer = "Brannock Freight", status = "Overdue";
    // Each draw has its own statement because the order in which function arguments are evaluated
    // is not fixed, and swapped draws would give other rows. The ranges are months 1 to 10, days 1
    // to 28, which exist in every month, and whole amounts 40 to 1939.
    unsigned month = rng.draw() % 10 + 1;
    unsigned day = rng.draw() % 28 + 1;
    unsigned whole = rng.draw() % 1900 + 40;
    unsigned cents = rng.draw() % 100;
    rows.push_back({fmt::format("INV-{}", 1000 + p), customer, fmt::format("2026-{:02}-{:02}", month, day),
                    fmt::format("{}.{:02}", whole, cents), status});
  }
  return rows;
}

namespace {

// Builds the table and its button, then returns the check. Both lambdas hold copies of node ids
// and read the current cells through the app they are given, so they depend on nothing local to
// this function.
BenchCheck invoice_ledger(SimApp& app) {
  NodeId table = app.add_node(0, SimRole::Table, "Invoices");
  std::vector<NodeId> rows, status_cells;
  auto data = invoice_rows();
  for (std::size_t p = 0; p < data.size(); ++p) {
    NodeId row = app.add_node(table, SimRole::Row, "");
    const auto& r = data[p];
    const std::string* texts[] = {&r.number, &r.customer, &r.date, &r.amount, &r.status};
    NodeId last = 0;
    // After the loop, last is the node of column 4, the status cell. A column added behind the
    // status would make the button and the check work on the wrong cell.
    for (int c = 0; c < 5; ++c) last = add_text(app, row, fmt::format("inv {} {}", p, c), *texts[c]);
    rows.push_back(row);
    status_cells.push_back(last);
  }
  NodeId status = add_text(app, 0, "status", "Select an invoice");
  NodeId mark = app.add_node(0, SimRole::Button, "Mark paid");
  app.on_change(mark, [rows, status_cells, status](SimApp& a) {
    // The first selected row in table order wins and the loop stops there, so one press marks one
    // invoice. The number is rebuilt from the index, as in invoice_rows: index 287 gives INV-1287.
    for (std::size_t p = 0; p < rows.size(); ++p)
      if (a.at(rows[p]).on) {
        a.at(status_cells[p]).text = "Paid";
        a.at(status).text = fmt::format("Marked paid INV-{}", 1000 + p);
        return;
      }
    a.at(status).text = "No invoice selected";
  });
  // Counts the Paid rows of the untouched data. The target starts as Overdue, so the right press
  // raises the count by exactly one; marking an Open invoice as well gives baseline + 2 and fails.
  std::size_t baseline = 0;
  for (const auto& r : invoice_rows()) baseline += r.status == "Paid";
  NodeId target = status_cells[287];
  return [status_cells, status, target, baseline](const SimApp& a) {
    if (a.at(status).text != "Marked paid INV-1287" || a.at(target).text != "Paid") return false;
    std::size_t paid = 0;
    for (NodeId cell : status_cells) paid += a.at(cell).text == "Paid";
    return paid == baseline + 1;
  };
}

}  // namespace

// ---- contact-to-order ----

std::string contact_domain(const std::string& company) {
  // Lower-cases the company and drops its spaces, nothing else: "Harbor Labs" becomes
  // "harborlabs.example".
  std::string domain;
  for (char c : system::to_lower(company))
    if (c != ' ') domain += c;
  return domain + ".example";
}

// Generates 200 contacts and then overwrites five fixed positions. The overwriting comes last, so
// the generator makes the same draws for the other entries whatever the five hold.
std::vector<Contact> contacts() {
  static const char* firsts[] = {"Tobiah", "Tamsin", "Perrin", "Linnea", "Isaura", "Ysolde",
                                 "Caspian", "Evander", "Marisol", "Anouk", "Thandie", "Leopold"};
  static const char* surnames[] = {"Seong", "Navarrete", "Brannock", "Rouxel", "Horakova", "Bellamo",
                                   "Ushiro", "Brenner", "Salehi", "Rengaraj", "Vallancourt", "Marwick"};
  static const char* companies[] = {"Harbor Labs", "Pinecrest Media", "Northwind", "Bluefin Systems", "Harbor Logistics", "Copperleaf"};
  BenchRng rng{9001};
  std::vector<Contact> list;
  for (int e = 0; e < 200; ++e) {
    std::string first = firsts[rng.pick(12)];
    std::string surname = surnames[rng.pick(12)];
    std::string company = companies[rng.pick(6)];
    // The index makes each generated address different even when name and company repeat. Phone
    // numbers step by 37, from 0100 at entry 0 to 7463 at entry 199, so they stay within four
    // digits and none equals the target's 0142.
    list.push_back({first + " " + surname, company, fmt::format("+1 555 {:04}", 100 + 37 * e),
                    system::to_lower(first) + "." + system::to_lower(surname) + std::to_string(e) + "@" + contact_domain(company)});
  }
  auto full = [](const char* first, const char* surname, const char* company) {
    return system::to_lower(first) + "." + system::to_lower(surname) + "@" + contact_domain(company);
  };
  // Only entry 134 joins the exact name Wren Halloway with the exact company Harbor Labs. The
  // other four differ in company, surname or first name. Its address uses just the initial, so it
  // has to be read from the table and cannot be built from the first.surname pattern of the
  // others.
  list[61] = {"Wren Halloway", "Pinecrest Media", "+1 555 0418", full("Wren", "Halloway", "Pinecrest Media")};
  list[88] = {"Wren Hallowell", "Harbor Labs", "+1 555 0241", full("Wren", "Hallowell", "Harbor Labs")};
  list[134] = {"Wren Halloway", "Harbor Labs", "+1 555 0142", "w.halloway@" + contact_domain("Harbor Labs")};
  list[135] = {"Wrenna Halloway", "Harbor Labs", "+1 555 0143", full("Wrenna", "Halloway", "Harbor Labs")};
  list[171] = {"Wren Halloway", "Harbor Logistics", "+1 555 0124", full("Wren", "Halloway", "Harbor Logistics")};
  return list;
}

namespace {

// Must equal the address contacts() gives entry 134, since both the check and the reference script
// use this text.
const std::string kTargetEmail = "w.halloway@harborlabs.example";

BenchCheck contact_to_order(SimApp& app) {
  NodeId form = app.add_node(0, SimRole::Group, "New order");
  app.add_node(form, SimRole::TextField, "Customer");
  app.add_node(form, SimRole::TextField, "Phone");
  app.add_node(form, SimRole::TextField, "Email");
  NodeId status = add_text(app, form, "status", "No order placed");
  NodeId place = app.add_node(form, SimRole::Button, "Place order");
  // The fields are looked up by label when the button is pressed, and their text is joined
  // untrimmed. A stray space or a differently written phone number therefore reaches the status
  // and fails the exact comparison below.
  app.on_change(place, [status](SimApp& a) {
    a.at(status).text = "Order for " + a.at(a.find("Customer")).text + " / " + a.at(a.find("Phone")).text + " / " +
                        a.at(a.find("Email")).text;
  });
  NodeId window = app.add_window("Contacts");
  NodeId table = app.add_node(window, SimRole::Table, "Contacts");
  auto list = contacts();
  for (std::size_t e = 0; e < list.size(); ++e) {
    NodeId row = app.add_node(table, SimRole::PlainRow, "");
    const Contact& c = list[e];
    const std::string* texts[] = {&c.name, &c.company, &c.phone, &c.email};
    for (int col = 0; col < 4; ++col) add_text(app, row, fmt::format("contact {} {}", e, col), *texts[col]);
  }
  return [status](const SimApp& a) { return a.at(status).text == "Order for Wren Halloway / +1 555 0142 / " + kTargetEmail; };
}

// ---- prefs-hunt ----

BenchCheck prefs_hunt(SimApp& app) {
  // Eight sections times 18 base names give 144 boxes. The loops below repeat both lengths as
  // literals, and the first base name is special because the Sync section renames it.
  static const char* sections[] = {"General", "Appearance", "Sidebar", "Files", "Sync", "Privacy", "Network", "Advanced"};
  static const char* bases[] = {"Show hidden files",   "Show file extensions", "Show recent files",      "Show path bar",
                                "Show status bar",     "Show previews",        "Sort folders first",     "Open folders in new tabs",
                                "Warn before emptying trash", "Use smart folders", "Show item info",      "Show icon preview",
                                "Keep windows on quit", "Remember last folder", "Show tags",             "Show shared files",
                                "Show cloud files",    "Show system files"};
  NodeId tabs = app.add_node(0, SimRole::TabGroup, "");
  std::vector<NodeId> tab_nodes;
  for (const char* section : sections) tab_nodes.push_back(app.add_node(tabs, SimRole::Tab, section));
  app.at(tab_nodes[0]).on = true;
  BenchRng rng{77};
  struct Kept {
    std::string name;
    NodeId node;
    bool initial;
  };
  // Remembers the starting state of each box, so the check can tell whether a setting outside the
  // task was changed.
  std::vector<Kept> kept;
  for (std::size_t s = 0; s < 8; ++s) {
    std::string section = sections[s];
    for (std::size_t b = 0; b < 18; ++b) {
      std::string name;
      // General uses the plain name, Sync puts a prefix in front and the other sections add their
      // own name, as in "Show tags in privacy". The names must stay distinct, because the check
      // picks its two targets by name.
      if (section == "General") name = bases[b];
      else if (section == "Sync") name = b == 0 ? "Sync hidden files" : "Sync: " + system::to_lower(bases[b]);
      else name = std::string(bases[b]) + " in " + system::to_lower(section);
      bool on = false;
      // Four boxes have fixed states. The two targets start opposite to what the task wants, so
      // the check cannot pass before anything is clicked. These four skip the random draw, so
      // adding or removing a fixed name shifts the states of the boxes after it.
      if (name == "Show hidden files" || name == "Sync hidden files" || name == "Show hidden files in files") on = true;
      else if (name == "Show hidden files in sidebar") on = false;
      else on = (rng.draw() & 1u) != 0;
      NodeId box = app.add_node(tabs, SimRole::CheckBox, name);
      app.at(box).on = on;
      // Ties the box to its section's tab. Only General is on at the start, which is why the
      // reference script clicks Sidebar and Sync before their boxes.
      app.at(box).shown_while = tab_nodes[s];
      kept.push_back({name, box, on});
    }
  }
  // Compares the final state of all 144 boxes: Sync hidden files must be off, Show hidden files in
  // sidebar on, and the other 142 as they began. A box clicked twice back to its first state still
  // passes.
  return [kept](const SimApp& a) {
    for (const auto& k : kept) {
      bool want = k.name == "Sync hidden files" ? false : k.name == "Show hidden files in sidebar" ? true : k.initial;
      if (a.at(k.node).on != want) return false;
    }
    return true;
  };
}

}  // namespace

// ---- timesheet-total ----

std::vector<TimesheetEntry> timesheet_entries() {
  // Atlas fills two of the six slots, and Atlas Mobile stands beside it as the name to be told
  // apart.
  static const char* projects[] = {"Atlas", "Atlas Mobile", "Borealis", "Cobalt", "Atlas", "Delta"};
  static const char* persons[] = {"Castellano", "Liang", "Adebanjo", "Sundgren", "Mehta", "Vallancourt"};
  BenchRng rng{314};
  std::vector<TimesheetEntry> entries;
  for (int i = 0; i < 420; ++i) {
    // Maps 0 to 18 onto consecutive days across the month end: 5 is 2026-02-28, 6 is 2026-03-01
    // and 18 is 2026-03-13. The days the task asks for are the values 8 to 12, so entries fall on
    // both sides of the range.
    unsigned b = rng.draw() % 19;
    std::string date = b < 6 ? fmt::format("2026-02-{:02}", b + 23) : fmt::format("2026-03-{:02}", b - 5);
    std::string project = projects[rng.pick(6)];
    std::string person = persons[rng.pick(6)];
    // Gives 0.5 to 8 hours in half-hour steps. Halves are exact in binary, so the total carries no
    // rounding error and its text does not depend on the order of adding.
    double hours = (rng.draw() % 16 + 1) * 0.5;
    entries.push_back({date, project, person, hours});
  }
  return entries;
}

// Dates are compared as text, which follows the calendar because they all have the form
// year-month-day with leading zeros. Both ends count, and the project must match in full, so Atlas
// Mobile adds nothing to Atlas.
double timesheet_total(const std::vector<TimesheetEntry>& entries, const std::string& project, const std::string& from,
                       const std::string& to) {
  // Negative zero leaves whatever is added to it unchanged, including another negative zero. If no
  // entry matches, the result is -0.0, which compares equal to 0.
  double total = -0.0;
  for (const auto& e : entries)
    if (e.project == project && e.date >= from && e.date <= to) total += e.hours;
  return total;
}

// The Hours field as the invoice form reads it: trailing "h" dropped, a decimal number.
std::optional<double> parse_hours(std::string_view text) {
  // "7.5 h" loses its h, and the second trim then removes the space left behind. A bare "h" ends
  // up empty and gives no value; a capital H is not dropped and fails the parse.
  text = system::trim(text);
  while (!text.empty() && text.back() == 'h') text.remove_suffix(1);
  text = system::trim(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  // from_chars takes a leading minus but no plus, so the sign is read by hand. The test after it
  // refuses a second sign; without it "+-5" would be read as -5.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "7,5" stops at the comma and is refused, as is a number too
  // large for a double.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

namespace {

BenchCheck timesheet(SimApp& app) {
  NodeId form = app.add_node(0, SimRole::Group, "Invoice");
  add_text(app, form, "project", "Project: Atlas");
  app.add_node(form, SimRole::TextField, "Hours");
  NodeId status = add_text(app, form, "status", "No invoice yet");
  NodeId create = app.add_node(form, SimRole::Button, "Create invoice");
  // The typed text is parsed and written out again, so "40", "40.0" and "40 h" give the same
  // status. The expected text below goes through the same formatter, which makes the string
  // comparison a comparison of values.
  app.on_change(create, [status](SimApp& a) {
    auto hours = parse_hours(a.at(a.find("Hours")).text);
    a.at(status).text = hours ? "Invoice for " + fixture_number_text(*hours) + " h" : "Hours must be a number";
  });
  NodeId window = app.add_window("Timesheet");
  NodeId table = app.add_node(window, SimRole::Table, "Entries");
  auto entries = timesheet_entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    NodeId row = app.add_node(table, SimRole::PlainRow, "");
    const auto& e = entries[i];
    add_text(app, row, fmt::format("entry {} 0", i), e.date);
    add_text(app, row, fmt::format("entry {} 1", i), e.project);
    add_text(app, row, fmt::format("entry {} 2", i), e.person);
    add_text(app, row, fmt::format("entry {} 3", i), fixture_number_text(e.hours) + " h");
  }
  std::string expected = "Invoice for " + fixture_number_text(timesheet_total(entries, "Atlas", "2026-03-03", "2026-03-07")) + " h";
  return [status, expected](const SimApp& a) { return a.at(status).text == expected; };
}

}  // namespace

// Each entry joins a name, the prompt, the function that builds the app and returns its check, and
// a reference script that solves the task. Names and numbers in prompts and scripts must agree
// with the fixtures above.
std::vector<BenchTask> table_bench_tasks() {
  std::vector<BenchTask> tasks;
  tasks.push_back({"invoice-ledger",
                   "In the Invoices table, find the one overdue invoice of the customer Brannock (not Brannock & Sons or Brannock "
                   "Freight), select its row and press Mark paid.",
                   invoice_ledger,
                   [] {
                     // The table rows have no name of their own, so the script points at the row
                     // through the text of its number cell.
                     return Json::array({read(), read_find("Brannock"), read_find("Overdue"),
                                         app_do({click(fmt::format("INV-{}", 1000 + 287)), click("Mark paid")})});
                   },
                   true});
  tasks.push_back({"contact-to-order",
                   "Fill the New order form for the contact Wren Halloway who works at Harbor Labs: copy their name, phone and email "
                   "exactly as the Contacts window shows them into Customer, Phone and Email, then press Place order.",
                   contact_to_order,
                   [] {
                     return Json::array({read(), read_find("Wren Halloway"), read_find("Wren Halloway | Harbor Labs"),
                                         app_do({type("Customer", "Wren Halloway"), type("Phone", "+1 555 0142"),
                                                 type("Email", kTargetEmail), click("Place order")})});
                   },
                   true});
  tasks.push_back({"prefs-hunt",
                   "In the preferences, turn on Show hidden files in sidebar and turn off Sync hidden files. Leave every other setting "
                   "as it is.",
                   prefs_hunt,
                   [] {
                     return Json::array({read(), app_do({click("Sidebar")}), app_do({click("Show hidden files in sidebar")}),
                                         app_do({click("Sync")}), app_do({click("Sync hidden files")})});
                   },
                   true});
  tasks.push_back({"timesheet-total",
                   "In the Invoice form, enter in Hours the total hours the Timesheet window logs to project Atlas (not Atlas Mobile) "
                   "from 2026-03-03 to 2026-03-07, both days included, then press Create invoice.",
                   timesheet,
                   [] {
                     Json script = Json::array({read()});
                     for (int day = 3; day <= 7; ++day) script.push_back(read_find(fmt::format("2026-03-{:02}", day)));
                     // The total is worked out from the same entries the window shows, so the
                     // script stays right if the seed or the generator changes.
                     double total = timesheet_total(timesheet_entries(), "Atlas", "2026-03-03", "2026-03-07");
                     script.push_back(app_do({type("Hours", fixture_number_text(total)), click("Create invoice")}));
                     return script;
                   },
                   true});
  return tasks;
}

}  // namespace bm::sim
