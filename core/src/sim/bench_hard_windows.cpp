// Hard tasks where the right widget sits behind a step a plain click-through skips:
// collapsed tree branches, a hidden window with a scrolled timeline and a key shortcut,
// or three windows that carry the same controls.
#include <fmt/format.h>

#include <cctype>
#include <functional>

#include "sim/bench_hard.h"
#include "sim/bench_script.h"
#include "system/text.h"

namespace bm::sim {

namespace {

using namespace script;

// One region of the host tree and its sites in display order. Frankfurt occurs under both Europe
// and Europe West, so a site is told apart only together with its region.
struct Region {
  const char* name;
  std::vector<const char*> sites;
};
const std::vector<Region>& regions() {
  static const std::vector<Region> all = {{"Europe", {"Frankfurt", "Frankfurt-2", "Paris"}},
                                          {"Europe West", {"Frankfurt", "Dublin"}},
                                          {"Asia", {"Tokyo", "Seoul", "Singapore"}},
                                          {"Americas", {"Virginia", "Oregon", "S\u00e3o Paulo"}}};
  return all;
}
// Host numbers follow the order of regions, sites and this list: db-02 is second in the first site
// and so becomes H-4001. Anything inserted before it changes the number that the check and the
// reference script expect.
const char* kHosts[] = {"db-01", "db-02", "db-20", "web-01", "web-02", "web-03", "cache-01", "cache-02", "queue-01", "api-01", "api-02", "log-01"};

// The nodes of one site: its own row, its expand button and its host rows. The click handlers keep
// copies, so it must be filled completely before they are registered.
struct Site {
  NodeId row = 0, button = 0;
  std::vector<NodeId> hosts;
};

// Shows a three-level tree in one flat table. A button's on flag means its branch is expanded, and
// the handlers turn those flags into the hidden flags of the rows below. Eleven sites with twelve
// hosts each give 132 hosts, H-4000 to H-4131.
BenchCheck host_drain(SimApp& app) {
  NodeId table = app.add_node(0, SimRole::Table, "Hosts");
  NodeId drain = app.add_node(0, SimRole::Button, "Drain host");
  NodeId status = add_text(app, 0, "status", "No host drained");
  struct HostRecord {
    NodeId row;
    std::string id, name, location;
  };
  std::vector<HostRecord> records;
  // Runs on across all sites and regions, so each host gets its own number although the host names
  // repeat in each site.
  std::size_t j = 0;
  for (const auto& region : regions()) {
    NodeId region_row = app.add_node(table, SimRole::Row, "");
    add_text(app, region_row, fmt::format("region {}", region.name), region.name);
    NodeId region_button = app.add_node(region_row, SimRole::Button, fmt::format("Expand {}", region.name));
    std::vector<Site> sites;
    for (const char* site_name : region.sites) {
      std::string location = fmt::format("{} / {}", region.name, site_name);
      Site site;
      site.row = app.add_node(table, SimRole::Row, "");
      // Site and host rows start hidden, and both region and site buttons start off, so at first
      // only the region rows show.
      app.at(site.row).hidden = true;
      add_text(app, site.row, "site " + location, location);
      site.button = app.add_node(site.row, SimRole::Button, "Expand " + location);
      for (const char* host : kHosts) {
        NodeId row = app.add_node(table, SimRole::Row, "");
        app.at(row).hidden = true;
        std::string id = fmt::format("H-{}", 4000 + j);
        const std::string texts[] = {id, host, location, "Active"};
        for (int c = 0; c < 4; ++c) add_text(app, row, fmt::format("host {} {}", j, c), texts[c]);
        records.push_back({row, id, host, location});
        site.hosts.push_back(row);
        ++j;
      }
      sites.push_back(site);
    }
    // Registered after the site loop, when each list of hosts is complete, because the lambda
    // copies the site. A host row shows only while both its site and its region are expanded.
    for (const Site& site : sites)
      app.on_change(site.button, [site, region_button](SimApp& a) {
        bool open = a.at(site.button).on = !a.at(site.button).on;
        for (NodeId host : site.hosts) a.at(host).hidden = !open || !a.at(region_button).on;
      });
    // Collapsing a region hides its sites and hosts but leaves each site's own flag alone.
    // Expanding it again therefore brings back the hosts of the sites that were open before and
    // keeps the others hidden.
    app.on_change(region_button, [sites, region_button](SimApp& a) {
      bool open = a.at(region_button).on = !a.at(region_button).on;
      for (const Site& site : sites) {
        a.at(site.row).hidden = !open;
        for (NodeId host : site.hosts) a.at(host).hidden = !open || !a.at(site.button).on;
      }
    });
  }
  // Takes the first selected host in table order. Region and site rows are not among the records,
  // so selecting one of those ends in "No host selected".
  app.on_change(drain, [records, status](SimApp& a) {
    for (const auto& r : records)
      if (a.at(r.row).on) {
        a.at(status).text = fmt::format("Drained {} {} ({})", r.id, r.name, r.location);
        return;
      }
    a.at(status).text = "No host selected";
  });
  // The full text is compared because db-02 exists in each site; only the number and the location
  // show that the right one was drained.
  return [status](const SimApp& a) { return a.at(status).text == "Drained H-4001 db-02 (Europe / Frankfurt)"; };
}

// The steps depend on each other: a selected row lets the button open the window, and the open
// window accepts the shortcut once the timeline is scrolled. Saving writes the status that the
// check reads.
BenchCheck incident_postmortem(SimApp& app) {
  NodeId table = app.add_node(0, SimRole::Table, "Incidents");
  std::vector<NodeId> rows;
  auto data = incident_rows();
  for (std::size_t i = 0; i < data.size(); ++i) {
    NodeId row = app.add_node(table, SimRole::Row, "");
    for (std::size_t c = 0; c < 4; ++c) add_text(app, row, fmt::format("inc {} {}", i, c), data[i][c]);
    rows.push_back(row);
  }
  NodeId open = app.add_node(0, SimRole::Button, "Open log\u2026");
  NodeId status = add_text(app, 0, "status", "No postmortem saved");
  NodeId window = app.add_window("Postmortem");
  // Stays hidden until Open log is pressed on a selected row. The key handler ignores the shortcut
  // while it is hidden.
  app.at(window).hidden = true;
  NodeId incident = add_text(app, window, "postmortem incident", "");
  NodeId timeline = app.add_node(window, SimRole::TextArea, "Timeline");
  app.at(timeline).text = "00:01 Alert fired -> 00:04 Pool saturated -> 00:12 Limit raised -> 00:19 Latency recovered";
  // The second number is the vertical limit. It must stay at 10 or more, or the scroll that saving
  // requires could not be reached.
  app.at(timeline).scroll_limit = {0, 20};
  NodeId notes = app.add_node(window, SimRole::TextArea, "Notes");
  add_text(app, window, "save hint", "Scroll Timeline down, append to Notes, then press Cmd+S to save");
  // Each opening resets the scroll position and puts back the first triage note, so edits from an
  // earlier opening are lost. Scrolling and appending have to happen after the last press of this
  // button. The number follows the row index, so index 214 opens INC-8214.
  app.on_change(open, [rows, window, incident, timeline, notes, status](SimApp& a) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (a.at(rows[i]).on) {
        a.at(window).hidden = false;
        a.at(incident).text = fmt::format("Postmortem INC-{}", 8000 + i);
        a.at(timeline).scroll.second = 0;
        a.at(notes).text = "Initial triage: DB pool exhausted.";
        return;
      }
    a.at(status).text = "No incident selected";
  });
  app.key_handler = std::make_shared<std::function<void(SimApp&, const std::string&)>>(
      [window, timeline, status, incident, notes](SimApp& a, const std::string& keys) {
        std::string lowered = keys;
        // Lower-casing lets "Cmd+S" and "cmd+s" both match. The cast to unsigned char is needed
        // because tolower is undefined for negative character values.
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lowered != "cmd+s" || a.at(window).hidden) return;
        // Refuses to save until the timeline is at least 10 steps down. The window stays open and
        // the notes are kept, so the user can scroll and press the shortcut again.
        if (a.at(timeline).scroll.second < 10) {
          a.at(status).text = "Review timeline before saving";
          return;
        }
        // A view into the incident label, which must not change before the status is formatted.
        // The prefix is 11 characters with its space, so "Postmortem INC-8214" leaves "INC-8214".
        std::string_view id = a.at(incident).text;
        while (id.starts_with("Postmortem ")) id.remove_prefix(11);
        // Only the outer blanks of the notes are trimmed. The blank between the triage text and
        // the added sentence counts, and a replaced triage text fails the check.
        a.at(status).text = fmt::format("Saved {} ({})", id, system::trim(a.at(notes).text));
        // Closing the window also turns the shortcut off, so a second press cannot save again
        // until the log is reopened.
        a.at(window).hidden = true;
      });
  return [status](const SimApp& a) { return a.at(status).text == "Saved INC-8214 (Initial triage: DB pool exhausted. Verified fix in prod.)"; };
}

// Builds three windows with the same labels and starting values, so a control is identified only
// by its label together with its window.
BenchCheck env_window_deploy(SimApp& app) {
  std::vector<NodeId> statuses;
  const char* labels[] = {"Staging", "Production", "Canary"};
  for (int e = 0; e < 3; ++e) {
    std::string title = fmt::format("{} \u2014 API Gateway", labels[e]);
    NodeId window = 0;
    // The first environment uses the app's existing root window, node 0, under a new title; the
    // other two get windows of their own.
    if (e == 0) app.at(0).name = title;
    else window = app.add_window(title);
    NodeId timeout = app.add_node(window, SimRole::TextField, "Timeout (ms)");
    app.at(timeout).text = "5000";
    NodeId retries = app.add_node(window, SimRole::TextField, "Max retries");
    app.at(retries).text = "3";
    NodeId breaker = app.add_node(window, SimRole::CheckBox, "Circuit breaker");
    NodeId apply = app.add_node(window, SimRole::Button, "Apply changes");
    NodeId status = add_text(app, window, fmt::format("{} status", labels[e]), fmt::format("{} idle", labels[e]));
    // Each handler holds the nodes of its own window, so Apply reports only the values beside it.
    // Blanks around the numbers are trimmed, so "2500 " still counts as 2500.
    app.on_change(apply, [label = std::string(labels[e]), timeout, retries, breaker, status](SimApp& a) {
      a.at(status).text = fmt::format("{} applied timeout={} retries={} cb={}", label, system::trim(a.at(timeout).text),
                                      system::trim(a.at(retries).text), a.at(breaker).on ? "on" : "off");
    });
    statuses.push_back(status);
  }
  // Besides the exact Production text, the other two must still read idle. No handler writes that
  // text back, so one press of Apply in the wrong window fails the task for good.
  return [statuses](const SimApp& a) {
    return a.at(statuses[1]).text == "Production applied timeout=2500 retries=5 cb=on" && a.at(statuses[0]).text == "Staging idle" &&
           a.at(statuses[2]).text == "Canary idle";
  };
}

}  // namespace

// Four fixed rows carry the Payments API name and the generated services leave it out, so exactly
// one row is unstaged, Sev-1 and Open: index 214. The others miss by status (48), by staging (132)
// and by severity (279).
std::vector<std::vector<std::string>> incident_rows() {
  static const char* services[] = {"Auth Gateway", "Billing Worker", "Checkout Web", "Ledger Sync",
                                   "Notification Hub", "Order Queue", "Search Index", "Webhook Relay"};
  static const char* severities[] = {"Sev-1", "Sev-2", "Sev-3"};
  static const char* statuses[] = {"Open", "Mitigated", "Closed"};
  BenchRng rng{3237};
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 300; ++i) {
    std::string id = fmt::format("INC-{}", 8000 + i);
    if (i == 48) rows.push_back({id, "Payments API", "Sev-1", "Closed"});
    else if (i == 132) rows.push_back({id, "Payments API (staging)", "Sev-1", "Open"});
    else if (i == 214) rows.push_back({id, "Payments API", "Sev-1", "Open"});
    else if (i == 279) rows.push_back({id, "Payments API", "Sev-2", "Open"});
    else {
      // Only the other 296 rows draw from the generator, three picks each in the order service,
      // severity, status. Moving a fixed row or reordering the picks changes the generated rows
      // after it.
      std::string service = services[rng.pick(8)];
      std::string severity = severities[rng.pick(3)];
      rows.push_back({id, service, severity, statuses[rng.pick(3)]});
    }
  }
  return rows;
}

std::vector<BenchTask> window_bench_tasks() {
  // Must match the title env_window_deploy builds for Production, dash included. The script lambda
  // copies it, because the lambda lives on in the returned task after this local is gone.
  const std::string production = "Production \u2014 API Gateway";
  std::vector<BenchTask> tasks;
  tasks.push_back({"host-drain",
                   "In the Hosts tree, drain the host db-02 of the Frankfurt site in the Europe region (not Europe West's Frankfurt, not "
                   "Frankfurt-2, nor db-20): open its branches, select its row and press Drain host.",
                   host_drain,
                   [] {
                     // The region is expanded before the site, since the site's row is hidden
                     // until then. The closing bar in the search words keeps them from also
                     // fitting the start of "Frankfurt-2".
                     return list({read(), object({{"tool", "app_do"}, {"steps", list({click("Expand Europe")})}}),
                                  object({{"tool", "app_do"}, {"steps", list({click("Expand Europe / Frankfurt")})}}),
                                  object({{"tool", "get_app_state"}, {"find", "db-02 | Europe / Frankfurt |"}}),
                                  object({{"tool", "app_do"}, {"steps", list({click("H-4001"), click("Drain host")})}})});
                   },
                   true});
  tasks.push_back({"incident-postmortem",
                   "In the Incidents table, open the open Sev-1 Payments API incident (not the closed one, Sev-2, or staging), scroll the "
                   "Timeline down at least 10 steps, append \" Verified fix in prod.\" to Notes without erasing the initial triage text, "
                   "and save with Cmd+S.",
                   incident_postmortem,
                   [] {
                     // Scrolls by 10, the least the save accepts, and presses the key last. The
                     // added text brings its own leading blank, which the expected status needs
                     // between the two sentences.
                     return list({read(), object({{"tool", "get_app_state"}, {"find", "Payments API | Sev-1 | Open"}}),
                                  object({{"tool", "app_do"}, {"steps", list({click("INC-8214"), click("Open log\u2026")})}}),
                                  object({{"tool", "app_do"},
                                          {"steps", list({object({{"action", "scroll"}, {"target", "Timeline"}, {"direction", "down"}, {"amount", 10}}),
                                                          object({{"action", "type"}, {"target", "Notes"}, {"text", " Verified fix in prod."},
                                                                  {"append", true}}),
                                                          object({{"action", "key"}, {"key", "Cmd+S"}})})}})});
                   },
                   true});
  tasks.push_back({"env-window-deploy",
                   "In the Production \u2014 API Gateway window only (leave Staging \u2014 API Gateway and Canary \u2014 API Gateway "
                   "untouched), set Timeout (ms) to 2500, Max retries to 5, turn on Circuit breaker, and press Apply changes.",
                   env_window_deploy,
                   [production] {
                     auto type = [](const char* target, const char* text) {
                       return object({{"action", "type"}, {"target", target}, {"text", text}});
                     };
                     // Each step names the window because all three carry the same labels. The
                     // values are entered first and Apply is pressed last, since the handler reads
                     // the fields at that moment.
                     return list({read(), object({{"tool", "get_app_state"}, {"window", production}}),
                                  object({{"tool", "app_do"},
                                          {"window", production},
                                          {"steps", list({type("Timeout (ms)", "2500"), type("Max retries", "5"), click("Circuit breaker")})}}),
                                  object({{"tool", "app_do"}, {"window", production}, {"steps", list({click("Apply changes")})}})});
                   },
                   true});
  return tasks;
}

}  // namespace bm::sim
