// Session folders whose terminal host has ended stay on disk until the 30 s tick removes
// them; a sleeping session, one waiting for a usage limit and one of a running workflow
// are kept, and so is one that started or was active less than the age ago.
#pragma once
#include <cstddef>
#include <filesystem>

namespace bm::agent {

// Removes the dead session folders (and their owner records) older than `age_secs`;
// the number removed.
std::size_t clean_dead_sessions(const std::filesystem::path& data, double age_secs);

}  // namespace bm::agent
