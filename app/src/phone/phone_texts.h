// The phone app's labels in the language a request asks for, from the translations the
// program carries.
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "phone/phone_reply.h"

namespace bm::app::phone_data {

// One of the 40 language codes the translations know, as they spell it: the "lang"
// value, else the accept-language header, else "en".
std::string phone_language(const std::map<std::string, std::string>& query,
                           const std::map<std::string, std::string>& headers);
// GET texts: the chosen language's labels, then "_lang" and "_rtl".
phone::PhoneReply phone_label_texts(const std::map<std::string, std::string>& query,
                                    const std::map<std::string, std::string>& headers);

}  // namespace bm::app::phone_data
