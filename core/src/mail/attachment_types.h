#pragma once
#include <string_view>

namespace bm::mail {

// The content type for a file name's extension; "application/octet-stream" when unknown.
std::string_view mime_type_for_name(std::string_view name);

}  // namespace bm::mail
