#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::app {

// Links of our own `brindlemor://` scheme from the command line, and mailto and web
// links from the window's own paths: classified, held until the page listens,
// routed, and handed from a second launch to the running instance.

enum class LinkKind { Bot, Template, Web, Mailto, Ignored };

// "Bot", "Template", "Web", "Mailto", "Ignored".
std::string_view link_kind_name(LinkKind kind);
LinkKind link_kind(std::string_view link);
// Scheme, "://", host and path only: no user, password, port, query or fragment, and a
// mailto link is just "mailto:".
std::string link_for_log(std::string_view link);
// The program arguments that are bot or template links, in order.
std::vector<std::string> launch_links(std::span<const std::string> args);

// What routing needs of the running application.
struct LinkApp {
  std::filesystem::path data;
  // Sends a window event; false when it could not be sent.
  std::function<bool(std::string_view name, const Json& payload)> emit;
  // Unminimizes, shows and focuses the main window, when there is one.
  std::function<void()> bring_forward;
  // Opens a web link in the system browser without waiting.
  std::function<void(std::string_view link)> open_external;
};

void route_link(const LinkApp& app, std::string_view link);
// Sends a mailto link to the window's mail composer in its normalised form, and logs
// whether it went out; an unreadable link is dropped.
void hand_to_mail_composer(const LinkApp& app, std::string_view link);
void bring_main_window_forward(const LinkApp& app);

// Launch links of a first start wait here until the window listens. False when the
// window already listens (the link is then dropped, with a log line).
bool hold_launch_link(std::string_view link);
// Whether the page has said it listens (or the 30-second timer gave up waiting).
bool window_listens();
// Routes what was held (the first time only) and what the spool holds.
void window_listens_for_links(const LinkApp& app);

// The `deeplinks` spool folder in the data folder.
std::filesystem::path spool_dir(const std::filesystem::path& data);
// Whether a spool entry's name is one a reader takes: "<name>.link", any letter case.
bool is_spooled_link_name(std::string_view name);
// Takes (and deletes) every spooled link in sending order; those left more than 300 s
// ago are dropped unrun.
std::vector<std::string> take_spooled_links(const std::filesystem::path& data);
// The file's text, deleting the file; nothing when unreadable (the file stays), or
// when the deletion fails or the text is empty.
std::optional<std::string> take_spool_file(const std::filesystem::path& file);

// A second launch: spools the links for the running instance and waits up to 10 s for
// it to take them. Gives the links this process must run itself.
std::vector<std::string> hand_links_to_open_app(const std::filesystem::path& data, std::span<const std::string> links);
// Runs bot links without a window; other links are logged as needing the window.
void run_links_here(const std::filesystem::path& data, std::span<const std::string> links);

// The process's routing target, set once at start; the window command and the
// timers route through it.
void set_link_app(LinkApp app);
const LinkApp& link_app();

// The main window's navigation check; true lets the page navigate. The program's own
// pages, about, blob and data addresses pass, and web addresses only on a loopback host;
// other web addresses open in the browser, mailto goes to the mail composer, and every
// other scheme is refused and logged.
bool check_navigation(std::string_view url);
// A page asked for a new window: web addresses open in the browser, mailto goes to the
// mail composer, anything else is logged. No window is ever made.
void handle_new_window(std::string_view url);

// Opens an http or https link with the desktop's browser on a thread of its own.
void open_external_url(std::string_view link);

// The held-links timer: 30 s after the window set-up, routes held links even when the
// page never said it listens. Started once per process, and only while links are held
// and the window does not listen; true when this call started it.
bool start_held_links_timer();
// Routes links that a second launch spools while the window listens.
void start_spool_watch();

}  // namespace bm::app
