// Hard tasks whose app enforces a sequence: a four-page export wizard, a cable shop with
// a cart window, and a board whose cards move only by dragging one onto another.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "sim/bench_hard.h"
#include "sim/bench_script.h"
#include "system/text.h"

namespace bm::sim {

namespace {

using namespace script;

// Both the sentence on the Rows page and the upper limit for the last row come from this number.
constexpr std::uint64_t kSheetRows = 980;

// Holds node ids only, so each handler can keep its own copy; the state itself stays in the app's
// nodes.
struct Wizard {
  std::vector<NodeId> pages, formats, delimiters;
  NodeId header = 0, quote = 0, step = 0, back = 0, next = 0, export_button = 0, summary = 0, status = 0;
};

// Gives the first node in list order that is on, or an empty string when none is.
std::string first_on_name(const SimApp& a, const std::vector<NodeId>& nodes) {
  for (NodeId n : nodes)
    if (a.at(n).on) return a.at(n).name;
  return "";
}

// Used for the Review text and the final status alike. Row numbers go in as typed, not as parsed:
// "+120" passes the wizard's validation but reads "rows +120-245", which the check does not
// accept. The quoting part appears only when that box is on.
std::string export_summary(const SimApp& a, const Wizard& w) {
  return fmt::format("rows {}-{} as {}, {}, {}{}", a.at(a.find("From row")).text, a.at(a.find("To row")).text,
                     first_on_name(a, w.formats), first_on_name(a, w.delimiters), a.at(w.header).on ? "with header" : "no header",
                     a.at(w.quote).on ? ", every field quoted" : "");
}

// Sets everything that depends on the page, so both buttons go through here. n must be 0 to 3, as
// it indexes names.
void show_wizard_step(SimApp& a, const Wizard& w, std::size_t n) {
  static const char* names[] = {"Format", "Rows", "Options", "Review"};
  for (std::size_t i = 0; i < w.pages.size(); ++i) a.at(w.pages[i]).hidden = i != n;
  // The step line's number is the wizard's only record of its current page; current_step reads it
  // back.
  a.at(w.step).number = static_cast<double>(n);
  a.at(w.step).text = fmt::format("Step {} of 4: {}", n + 1, names[n]);
  a.at(w.back).hidden = n == 0;
  a.at(w.next).hidden = n == 3;
  a.at(w.export_button).hidden = n != 3;
  // Rebuilt on each move, so the Review page shows the choices made on the pages before it.
  a.at(w.summary).text = "Export " + export_summary(a, w);
}

std::size_t current_step(const SimApp& a, const Wizard& w) {
  double n = a.at(w.step).number;
  // Zero, a negative number and NaN all fail the comparison and give the first page; larger values
  // stop at the last.
  return n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), 3) : 0;
}

// Builds all four pages at once and moves between them by hiding, so choices and typed rows
// survive Back and Next. The defaults differ from the goal in format, delimiter and header, and
// must each be changed.
BenchCheck export_wizard(SimApp& app) {
  Wizard w;
  w.step = add_text(app, 0, "step", "Step 1 of 4: Format");
  for (const char* page : {"Format", "Rows", "Options", "Review"}) w.pages.push_back(app.add_node(0, SimRole::Group, page));
  for (std::size_t i = 1; i < 4; ++i) app.at(w.pages[i]).hidden = true;
  NodeId formats = app.add_node(w.pages[0], SimRole::Group, "Export as");
  for (const char* name : {"CSV for Excel", "CSV", "TSV", "JSON"}) w.formats.push_back(app.add_node(formats, SimRole::RadioButton, name));
  // CSV for Excel is the preset, a near match of the plain CSV the task asks for.
  app.at(w.formats[0]).on = true;
  add_text(app, w.pages[1], "rows", fmt::format("The sheet has {} rows.", kSheetRows));
  app.add_node(w.pages[1], SimRole::TextField, "From row");
  app.add_node(w.pages[1], SimRole::TextField, "To row");
  NodeId delimiters = app.add_node(w.pages[2], SimRole::Group, "Delimiter");
  for (const char* name : {"Comma", "Semicolon", "Tab", "Pipe"}) w.delimiters.push_back(app.add_node(delimiters, SimRole::RadioButton, name));
  app.at(w.delimiters[0]).on = true;
  w.header = app.add_node(w.pages[2], SimRole::CheckBox, "Include header row");
  // Starts on, so one click turns it off; a second click would bring the header back.
  app.at(w.header).on = true;
  w.quote = app.add_node(w.pages[2], SimRole::CheckBox, "Quote every field");
  w.summary = add_text(app, w.pages[3], "summary", "");
  w.back = app.add_node(0, SimRole::Button, "Back");
  app.at(w.back).hidden = true;
  w.next = app.add_node(0, SimRole::Button, "Next");
  w.export_button = app.add_node(0, SimRole::Button, "Export");
  app.at(w.export_button).hidden = true;
  w.status = add_text(app, 0, "status", "Not exported");
  // The handlers copy w, so every id in it must be set before this point; an id filled in later
  // would stay 0 in the copies.
  app.on_change(w.next, [w](SimApp& a) {
    std::size_t n = current_step(a, w);
    // Only the Rows page is validated, and a refusal returns before the page changes.
    if (n == 1) {
      auto from = parse_row_number(a.at(a.find("From row")).text);
      auto to = parse_row_number(a.at(a.find("To row")).text);
      // The two empty tests come first, so the values are read only when both exist. 120 to 245
      // passes; 245 to 120, 0 to 5 and 1 to 981 are refused.
      if (!from || !to || *from < 1 || *from > *to || *to > kSheetRows) {
        a.at(w.status).text = fmt::format("Rows must be whole numbers from 1 to {}, the first not after the last.", kSheetRows);
        return;
      }
    }
    // Clears an earlier refusal or export message before moving on.
    a.at(w.status).text = "Not exported";
    show_wizard_step(a, w, std::min<std::size_t>(n + 1, 3));
  });
  app.on_change(w.back, [w](SimApp& a) {
    std::size_t n = current_step(a, w);
    // n is unsigned, so page 0 is kept apart: 0 - 1 would wrap to a huge index.
    show_wizard_step(a, w, n == 0 ? 0 : n - 1);
  });
  app.on_change(w.export_button, [w](SimApp& a) { a.at(w.status).text = "Exported " + export_summary(a, w); });
  NodeId status = w.status;
  // An exact match, so a change to the wording in export_summary must be made here too. Turning on
  // quoting adds text and fails.
  return [status](const SimApp& a) { return a.at(status).text == "Exported rows 120-245 as CSV, Semicolon, no header"; };
}

// The order of these five lists fixes the order of the rows and which price each one draws.
const char* kConnectors[] = {"USB-C to USB-C", "USB-C to USB-A", "USB-C to Lightning", "USB-A to Micro-USB"};
const char* kLengths[] = {"0.5 m", "1 m", "1.5 m", "2 m", "3 m"};
const char* kJackets[] = {"braided", "plain"};
const char* kRatings[] = {"60 W", "100 W", "240 W"};
const char* kColours[] = {"black", "white"};

// The cart holds one kind of cable: each Add replaces the last one. The check reads the order
// line, so setting the quantity without Checkout does not pass.
BenchCheck cable_shop(SimApp& app) {
  NodeId cables = app.add_node(0, SimRole::Group, "Cables");
  NodeId cart = app.add_window("Cart");
  app.at(cart).hidden = true;
  NodeId in_cart = add_text(app, cart, "in cart", "");
  NodeId quantity = app.add_node(cart, SimRole::Incrementor, "Quantity");
  app.at(quantity).number = 1;
  app.at(quantity).min = 1;
  app.at(quantity).max = 10;
  NodeId checkout = app.add_node(cart, SimRole::Button, "Checkout");
  NodeId status = add_text(app, cart, "status", "Not ordered");
  auto rows = cable_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    NodeId row = app.add_node(cables, SimRole::PlainRow, "");
    add_text(app, row, fmt::format("cable {}", i), rows[i].first);
    add_text(app, row, fmt::format("price {}", i), rows[i].second);
    NodeId add = app.add_node(row, SimRole::Button, "Add");
    // Resets the quantity and the order line, so after another Add the quantity must be set and
    // Checkout pressed again.
    app.on_change(add, [description = rows[i].first, cart, in_cart, quantity, status](SimApp& a) {
      a.at(cart).hidden = false;
      a.at(in_cart).text = "In cart: " + description;
      a.at(quantity).number = 1;
      a.at(status).text = "Not ordered";
    });
  }
  app.on_change(checkout, [in_cart, status, quantity](SimApp& a) {
    // The view points into the cart line's text, which stays unchanged while the order line is
    // built; stripping the nine characters of the prefix leaves the plain description.
    std::string_view item = a.at(in_cart).text;
    while (item.starts_with("In cart: ")) item.remove_prefix(9);
    a.at(status).text = fmt::format("Ordered {} x {}", fixture_number_text(a.at(quantity).number), item);
  });
  return [status](const SimApp& a) { return a.at(status).text == "Ordered 2 x USB-C to USB-C, 2 m, braided, 100 W, black"; };
}

// Fills three tables from one list of titles, then works out the wanted order of each table before
// anything moves. Comparing whole lists also catches cards that were moved by mistake.
BenchCheck board_drag(SimApp& app) {
  app.at(0).name = "Sprint board";
  NodeId backlog = app.add_node(0, SimRole::Table, "Backlog");
  NodeId progress = app.add_node(0, SimRole::Table, "In progress");
  NodeId done = app.add_node(0, SimRole::Table, "Done");
  auto titles = card_titles();
  std::vector<NodeId> cards;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // Cards 0 to 159 go to Backlog, 160 to 204 to In progress and the rest to Done, so 97, 186 and
    // 251 land in three different tables.
    NodeId table = i < 160 ? backlog : i < 205 ? progress : done;
    NodeId card = app.add_node(table, SimRole::Row, "");
    // The id is 3000 plus the index, which makes card 97 C-3097; the two equal titles are told
    // apart by it.
    add_text(app, card, fmt::format("card {} id", i), fmt::format("C-{}", 3000 + i));
    add_text(app, card, fmt::format("card {} title", i), titles[i]);
    cards.push_back(card);
  }
  add_text(app, 0, "board hint", "Drag a card onto another card to move it above that card");
  app.drag_handler = std::make_shared<std::function<void(SimApp&, NodeId, NodeId)>>([cards](SimApp& a, NodeId from, NodeId to) {
    auto is_card = [&](NodeId n) { return std::find(cards.begin(), cards.end(), n) != cards.end(); };
    // A drop that involves anything but two different cards changes nothing.
    if (!is_card(from) || !is_card(to) || from == to) return;
    // The target's parent gives the destination table, so one handler serves moves within a table
    // and between tables.
    a.move_node(from, a.at(to).parent.value(), to);
  });
  std::vector<NodeId> want_backlog = app.at(backlog).children, want_progress = app.at(progress).children;
  std::erase(want_backlog, cards[97]);
  // Puts card 97 straight before card 186, which is known to be in this list because of the split
  // above.
  want_progress.insert(std::find(want_progress.begin(), want_progress.end(), cards[186]), cards[97]);
  std::vector<std::pair<NodeId, std::vector<NodeId>>> expected = {
      {backlog, want_backlog}, {progress, want_progress}, {done, app.at(done).children}};
  return [expected](const SimApp& a) {
    // Order counts as well as membership: the right card one place too low fails.
    for (const auto& [table, want] : expected)
      if (a.at(table).children != want) return false;
    return true;
  };
}

}  // namespace

// Surrounding space is trimmed and leading zeros are harmless: "+120" gives 120 and "007" gives 7,
// while "-5", "1.5" and "++5" give none.
std::optional<std::uint64_t> parse_row_number(std::string_view text) {
  text = system::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused as well.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. At 1844674407370955161 a further 5 just
    // fits the 64-bit maximum, and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Yields 4 x 5 x 2 x 3 x 2 = 240 rows with the colour changing fastest; the cable the task wants
// is row 38. The seed is fixed and one price is drawn per row, so adding or moving a list value
// shifts the prices after it.
std::vector<std::pair<std::string, std::string>> cable_rows() {
  BenchRng rng{42};
  std::vector<std::pair<std::string, std::string>> rows;
  for (const char* connector : kConnectors)
    for (const char* length : kLengths)
      for (const char* jacket : kJackets)
        for (const char* rating : kRatings)
          for (const char* colour : kColours)
            rows.emplace_back(fmt::format("{}, {}, {}, {}, {}", connector, length, jacket, rating, colour),
                              fmt::format("${}.99", rng.pick(20) + 6));
  return rows;
}

// Places the wanted card, its anchor and their near matches at fixed indexes and fills the rest
// from a fixed seed. Fixed titles draw no numbers, so making another index fixed changes the
// filler titles that follow. The indexes must agree with the table split and check in board_drag.
std::vector<std::string> card_titles() {
  static const char* fillers[] = {"Refactor billing module", "Update onboarding copy", "Tune search ranking",   "Migrate cron jobs",
                                  "Audit S3 permissions",    "Polish settings layout", "Cache avatar thumbnails", "Rotate API keys",
                                  "Trim nightly backups",    "Translate help center",  "Profile cold start",    "Archive old invoices"};
  BenchRng rng{3380};
  std::vector<std::string> titles;
  for (int i = 0; i < 375; ++i) {
    if (i == 41) titles.emplace_back("Fix login timeout (iOS)");
    else if (i == 97 || i == 251) titles.emplace_back("Fix login timeout");
    else if (i == 128) titles.emplace_back("Fix logout timeout");
    else if (i == 186) titles.emplace_back("Write API docs");
    else if (i == 187) titles.emplace_back("Write API docs (v1)");
    else {
      // Drawn in its own statement so that it comes before the number below; the order of two
      // draws inside one call's arguments is not fixed by the language. The 12 is the length of
      // fillers.
      std::string filler = fillers[rng.pick(12)];
      titles.push_back(fmt::format("{} {}", filler, rng.pick(90) + 10));
    }
  }
  return titles;
}

BenchTask export_wizard_task() {
  return {"export-wizard",
          "With the export wizard, export rows 120 to 245 as plain CSV (not CSV for Excel), separated by semicolons and without the "
          "header row; change nothing else, then press Export.",
          export_wizard,
          [] {
            // One group of steps per page, each ending in Next, since the following page's
            // controls are hidden until then.
            return list({read(), app_do({click("CSV"), click("Next")}), app_do({type("From row", "120"), type("To row", "245"), click("Next")}),
                         app_do({click("Semicolon"), click("Include header row"), click("Next")}), app_do({click("Export")})});
          },
          true};
}

BenchTask cable_shop_task() {
  return {"cable-shop",
          "Buy two of the black, braided, 2 m USB-C to USB-C cable rated 100 W: press Add on its row, set Quantity to 2 in the Cart window, "
          "then press Checkout.",
          cable_shop,
          [] {
            // Must equal the row text built by cable_rows. The click needs it because all 240
            // buttons are named Add.
            const std::string target = "USB-C to USB-C, 2 m, braided, 100 W, black";
            return list({read(), read_find(target), app_do({object({{"action", "click"}, {"line", target}, {"name", "Add"}})}),
                         app_do({type("Quantity", "2"), click("Checkout")})});
          },
          true};
}

BenchTask board_drag_task() {
  return {"board-drag",
          "On the Sprint board, move the Backlog card Fix login timeout (not Fix login timeout (iOS), not Fix logout timeout, nor the Fix "
          "login timeout already in Done) into In progress, right above the card Write API docs (not Write API docs (v1)). The board has "
          "no Move button or menu: drag the card. Leave every other card where it is.",
          board_drag,
          [] {
            // Drags by card id, since the title Fix login timeout also stands in Done: C-3097 is
            // the Backlog card and C-3186 is Write API docs.
            return list({read(), read_find("Fix login timeout"), read_find("Write API docs"),
                         app_do({object({{"action", "drag"}, {"target", "C-3097"}, {"to", "C-3186"}})})});
          },
          true};
}

}  // namespace bm::sim
