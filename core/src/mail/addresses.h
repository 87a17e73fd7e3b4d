// Recipient texts as people type them and as the mail cache keeps them: comma- or
// semicolon-separated, with or without display names.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::mail {

// (display name, address) of one recipient text.
std::pair<std::string, std::string> parse_mailbox(std::string_view text);
// Not empty, and no white space, control character, "<" or ">" in it.
bool smtp_address_ok(std::string_view address);
// The addresses of a recipient list in the order written; pieces without an at sign or
// with characters no address may hold are dropped; repeats are kept.
std::vector<std::string> split_addresses(std::string_view text);

}  // namespace bm::mail
