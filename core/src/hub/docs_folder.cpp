#include "hub/docs_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <utf8proc.h>

#include "hub/hub_paths.h"
#include "system/text.h"

namespace bm::hub {

namespace fs = std::filesystem;

namespace {

std::string nfc(const std::string& text) {
  utf8proc_uint8_t* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
  if (out == nullptr) return text;
  std::string result(reinterpret_cast<const char*>(out));
  std::free(out);
  return result;
}

}  // namespace

std::vector<DocEntry> read_docs_folder(const fs::path& hub) {
  std::vector<DocEntry> docs;
  std::error_code ec;
  fs::directory_iterator it(hub / kDocsFolder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string file = system::utf8_lossy(it->path().filename().string());
    if (file.size() <= 3 || !file.ends_with(".md") || file.starts_with('.')) continue;
    std::error_code file_ec;
    if (!it->is_regular_file(file_ec)) continue;
    DocEntry entry;
    entry.name = nfc(file.substr(0, file.size() - 3));
    entry.bytes = it->file_size(file_ec);
    auto written = it->last_write_time(file_ec);
    if (!file_ec) {
      auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
      entry.modified = std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    }
    docs.push_back(std::move(entry));
  }
  std::ranges::stable_sort(docs, [](const DocEntry& a, const DocEntry& b) { return a.modified > b.modified; });
  return docs;
}

}  // namespace bm::hub
