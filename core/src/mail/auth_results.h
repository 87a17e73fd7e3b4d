// Whether the receiving server authenticated the sender domain of a message, read
// from its Authentication-Results header (RFC 8601). No cryptography of our own: the
// verdicts are the receiving server's.
#pragma once
#include <string_view>

namespace bm::mail {

// True when a passing dmarc entry names the From domain, or a passing dkim entry
// signs for it, a parent or a subdomain of it.
bool check_authentication_results(std::string_view header_value, std::string_view from_address);

}  // namespace bm::mail
