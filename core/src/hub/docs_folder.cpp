/*
 * Lists a hub's documents by walking its docs folder, joining each regular Markdown file with the
 * pins and expiry times of the tree file, and sorting the result. The tree is read once, before
 * the walk, so the entries of one listing are judged by the same record.
 */
#include "hub/docs_folder.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "hub/doc_names.h"
#include "hub/doc_tree.h"
#include "hub/hub_paths.h"
#include "system/text.h"

namespace bm::hub {

namespace fs = std::filesystem;

std::vector<DocEntry> read_docs_folder(const fs::path& hub) {
  std::vector<DocEntry> docs;
  std::error_code ec;
  fs::directory_iterator it(hub / kDocsFolder, ec), end;
  if (ec) return docs;
  DocTreeFile tree = read_doc_tree(hub);
  for (; !ec && it != end; it.increment(ec)) {
    std::string file = system::utf8_lossy(it->path().filename().string());
    // Hidden files are the folder's own (temporary writes); no name can reach them.
    if (file.size() <= 3 || !file.ends_with(".md") || file.starts_with('.')) continue;
    std::error_code file_ec;
    // The entry itself is looked at, not its target, so a symbolic link to a document is passed
    // over.
    fs::file_status status = it->symlink_status(file_ec);
    if (file_ec || !fs::is_regular_file(status)) continue;
    DocEntry entry;
    // The tree's names are in composed form, so the expiry lookup below needs this name composed
    // too.
    entry.name = nfc(std::string_view(file).substr(0, file.size() - 3));
    entry.bytes = it->file_size(file_ec);
    if (file_ec) continue;
    auto written = it->last_write_time(file_ec);
    // A file whose time cannot be read stays listed with modified 0, which sorts it behind the
    // dated ones.
    if (!file_ec) {
      auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
      entry.modified =
          std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    }
    DocExpiry expiry = doc_expiry_state(entry.name, entry.modified, tree.pinned, tree.expires_at);
    entry.pinned = expiry.pinned;
    entry.expires_at = expiry.expires_at;
    docs.push_back(std::move(entry));
  }
  std::ranges::sort(docs, [](const DocEntry& a, const DocEntry& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name < b.name;
  });
  return docs;
}

}  // namespace bm::hub
