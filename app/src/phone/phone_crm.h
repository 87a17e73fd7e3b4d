#pragma once
#include <filesystem>
#include <string>

#include "phone/phone_reply.h"

namespace bm::app::phone_tools {

// GET crm: the sales pipeline for the phone, read-only: the six stage totals and the 200
// most recently changed deals, contacts and companies. Always 200.
phone::PhoneReply phone_crm_view(const std::filesystem::path& data, const std::string& computer_name);

}  // namespace bm::app::phone_tools
