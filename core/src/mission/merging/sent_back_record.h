#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

// Notes on a mission sent back to its agent the state it was sent back in
// (`sentBackState`: head, code tree, criteria fingerprint, round, what it was told), or
// removes the note when that state cannot be read. In memory; the caller saves.
void record_sent_back(hub::Mission& mission, std::int64_t round, std::string_view said);

// 64-bit FNV-1a over the criteria's ids, texts and checks, as 16 hexadecimal digits.
std::string criteria_fingerprint(const std::vector<hub::Criterion>& criteria);

}  // namespace bm::mission
