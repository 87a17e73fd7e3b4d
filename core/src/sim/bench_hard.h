// The hard tasks' generated data, kept apart so their fixtures and tests read the same rows.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bench_task.h"

namespace bm::sim {

struct InvoiceRow {
  std::string number, customer, date, amount, status;
};
struct Contact {
  std::string name, company, phone, email;
};
struct TimesheetEntry {
  std::string date, project, person;
  double hours = 0;
};

std::vector<InvoiceRow> invoice_rows();
std::vector<Contact> contacts();
std::string contact_domain(const std::string& company);
std::vector<TimesheetEntry> timesheet_entries();
double timesheet_total(const std::vector<TimesheetEntry>& entries, const std::string& project, const std::string& from,
                       const std::string& to);
std::optional<double> parse_hours(std::string_view text);
std::string fixture_number_text(double value);

// invoice-ledger, contact-to-order, prefs-hunt and timesheet-total, in table order.
std::vector<BenchTask> table_bench_tasks();

}  // namespace bm::sim

namespace bm::sim {

// Rows of the notes, files and inventory tables: id first, then the task's columns.
std::vector<std::vector<std::string>> note_rows();
std::vector<std::vector<std::string>> file_rows();
std::vector<std::vector<std::string>> stock_rows();
std::size_t reorder_quantity();

// note-move-menu, file-new-tab and stock-reorder, in table order.
std::vector<BenchTask> menu_bench_tasks();

}  // namespace bm::sim

namespace bm::sim {

std::vector<std::vector<std::string>> order_rows();
std::vector<std::vector<std::string>> ticket_rows();
std::vector<std::vector<std::string>> mail_rows();

// order-refund and ticket-escalate, in table order; mail-bulk-archive, the table's last task.
std::vector<BenchTask> sheet_bench_tasks();
BenchTask mail_bench_task();

}  // namespace bm::sim

namespace bm::sim {

std::vector<std::vector<std::string>> incident_rows();
// host-drain, incident-postmortem and env-window-deploy, in table order.
std::vector<BenchTask> window_bench_tasks();

}  // namespace bm::sim

namespace bm::sim {

// An unsigned decimal row number: an optional "+" and digits, nothing else.
std::optional<std::uint64_t> parse_row_number(std::string_view text);
std::vector<std::pair<std::string, std::string>> cable_rows();  // description, price
std::vector<std::string> card_titles();
BenchTask export_wizard_task();
BenchTask cable_shop_task();
BenchTask board_drag_task();

}  // namespace bm::sim
