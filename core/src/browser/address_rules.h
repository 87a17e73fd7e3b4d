// Which addresses agent windows may load, and which browser shortcuts agents may press.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace bm::browser {

// Google's web search and home page: every search an agent makes runs there.
inline constexpr std::string_view kGoogleSearchAddress = "https://www.google.com/search";
inline constexpr std::string_view kGoogleHomeAddress = "https://www.google.com/";

// The http(s) address to load for an agent's free-form address or search words, or the
// sentence saying why it is refused.
[[nodiscard]] std::expected<std::string, std::string> normalize_browser_url(std::string_view input,
                                                                            bool allow_about_blank);
// The Google address standing for search words or another engine's results page; none
// when the input is to be taken as an address.
std::optional<std::string> search_redirect_url(std::string_view input);
std::string google_search_url(std::string_view words);

// Browser-internal pages, local files, script and data addresses, source views and links
// that hand over to mail applications.
bool is_restricted_browser_url(std::string_view address);
bool is_mail_app_link(std::string_view address);
// One of the browser's own shortcuts an agent must not press (new tab, address bar,
// developer tools, history, downloads, quitting...).
bool is_blocked_browser_shortcut(std::string_view combination);

}  // namespace bm::browser
