// The phone listener: a small HTTP/1.1 server, one request per connection, strict limits
// on size and time. One thread reads every arriving request as its bytes come; each whole
// request is answered on a thread of its own (at most 16 at a time).
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "phone/phone_host.h"

namespace bm::phone {

// Binds the address and port (0: any free port), writes the port file, sets the
// listening flag and port, and starts the accept loop. Already listening: nothing.
[[nodiscard]] std::expected<std::uint16_t, std::string> listen_for_phones(const std::shared_ptr<PhoneHost>& host,
                                                                          const std::string& address,
                                                                          std::uint16_t port);

}  // namespace bm::phone
