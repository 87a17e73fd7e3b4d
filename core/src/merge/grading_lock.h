// One grading of a mission at a time across processes: the desktop program and the
// companion both take an advisory lock on the mission's file under `grading-locks`.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "system/unique_fd.h"

namespace bm::merge {

// Creates the file (and its folder) and takes an exclusive advisory lock on it without
// waiting, asking again 20 ms apart up to 4 times while another open file holds it.
std::optional<system::UniqueFd> lock_file_exclusive(const std::filesystem::path& path);

// The open, locked file; closing it releases the lock. Nothing when another open file
// holds the lock (this process's included) or the file cannot be opened.
std::optional<system::UniqueFd> take_grading_lock(const std::filesystem::path& hub, std::uint64_t mission);

}  // namespace bm::merge
