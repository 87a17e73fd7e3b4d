#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace bm::hub {

// Counts one read of a hub record file, for the hub folder two levels up
// (<hub>/issues/12.json). At most 1,024 hub folders are tracked; past that the half
// read longest ago is dropped.
void note_hub_read(const std::filesystem::path& path);
// `reads` reads of files in the folder of `path` at once, as a listing counts them.
void note_hub_reads(const std::filesystem::path& path, std::uint64_t reads);
// Reads counted in this process, and those of one hub folder.
std::uint64_t hub_reads_total();
std::uint64_t hub_reads_of(const std::filesystem::path& hub_folder);

// "issues/12.json": the parent folder's name and the file name, for log lines and
// error texts; the file name alone when there is no parent folder name.
std::string short_path_label(const std::filesystem::path& path);
// The last component of a folder as text, naming a hub in log lines.
std::string folder_label(const std::filesystem::path& folder);

}  // namespace bm::hub
