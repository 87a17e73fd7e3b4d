#pragma once
#include <string_view>

namespace bm::hub {

// 1 to 32 characters, each a letter or digit of any script, "-" or "_".
bool is_bot_name(std::string_view text);
// A bot name that is also no reserved device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, judged on the part before the first dot, in any case).
bool is_valid_bot_name(std::string_view text);
// 1 to 64 characters, each a letter or digit of any script or one of . _ - : /
bool is_plain_token(std::string_view text);

}  // namespace bm::hub
