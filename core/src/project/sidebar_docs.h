#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bm::project {

// A top-level document of the sidebar with the latest change in its branch of the tree.
struct SidebarDoc {
  std::string id;                      // the file name without ".md", in NFC
  std::uint64_t last_activity_ms = 0;  // Unix milliseconds
  bool operator==(const SidebarDoc&) const = default;
};

struct SidebarDocList {
  std::vector<SidebarDoc> docs;  // at most 30, newest branch first
  std::uint64_t read_again = 0;  // .md files taken as new or changed by this call
  std::uint64_t reused = 0;      // .md files taken over unchanged from the kept listing
};

// The hub's documents as the sidebar lists them: those without a parent in the docs
// folder's tree, newest first, at most 30. Kept per hub while neither the docs folder nor
// its tree file moves; no document file is opened. Never fails.
SidebarDocList list_sidebar_docs(const std::filesystem::path& hub_folder);

// Drops kept listings built at least `max_age` ago; a zero age drops them all.
void trim_docs_listing_cache(std::chrono::steady_clock::duration max_age);
std::size_t docs_listing_cache_size();

}  // namespace bm::project
