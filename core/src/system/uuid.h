// Random identifiers from the operating system's random source.
#pragma once
#include <string>

namespace bm::system {

// A random version-4 UUID (RFC 9562), lower-case 8-4-4-4-12. A failing random source is a
// program fault: the process stops rather than hand out a guessable id.
std::string new_uuid_v4();

}  // namespace bm::system
