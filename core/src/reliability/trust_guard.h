#pragma once
#include <string>
#include <string_view>

namespace bm::reliability {

// Outside text (a web page, a webhook body, a mail) fenced as data before an agent sees
// it: a marked block naming its source, with every sequence inside that could end the
// block early or close a surrounding tag defused.
std::string wrap_untrusted(std::string_view source, std::string_view text);

}  // namespace bm::reliability
