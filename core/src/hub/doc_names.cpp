/*
 * Turns a document name as typed into a file stem and finds the file it belongs to. Names are
 * brought to NFC, so that composed and decomposed accents compare equal; doc_stem refuses
 * path-like names before short_title_cut shapes the rest, and doc_path looks the stem up in the
 * docs folder.
 */
#include "hub/doc_names.h"

#include <utf8proc.h>

#include <cstdlib>
#include <system_error>

#include "hub/hub_paths.h"
#include "system/safe_name.h"
#include "system/text.h"

namespace bm::hub {

namespace fs = std::filesystem;

namespace {

// Trailing Unicode white space (and full stops, when asked) off the end.
void drop_trailing_dots_and_space(std::string& out, bool dots = true) {
  while (!out.empty()) {
    if (dots && out.back() == '.') {
      out.pop_back();
      continue;
    }
    // The trim also strips the front, so the new end is worked out from where the kept part lies
    // in `out`; leading blanks stay. The loop repeats because a trim can bare another full stop:
    // "a. ." ends as "a".
    std::string_view kept = system::trim(out);
    std::size_t end = kept.empty() ? 0 : static_cast<std::size_t>(kept.data() - out.data()) + kept.size();
    if (end == out.size()) break;
    out.resize(end);
  }
}

}  // namespace

std::string nfc(std::string_view text) {
  std::string owned(text);
  utf8proc_uint8_t* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(owned.c_str()));
  // utf8proc gives null for invalid UTF-8, and the text is then returned unchanged.
  if (out == nullptr) return owned;
  std::string result(reinterpret_cast<const char*>(out));
  // The library allocates the result with malloc and leaves freeing it to the caller.
  std::free(out);
  return result;
}

std::string_view without_md_suffix(std::string_view name) {
  if (name.size() >= 3 && name.ends_with(".md")) name.remove_suffix(3);
  return name;
}

std::string doc_key(std::string_view name) {
  std::string_view key = system::trim(name);
  if (key.ends_with(".md")) key.remove_suffix(3);
  // The second trim removes blanks that stood before the suffix: " Plan .md " gives "Plan".
  return nfc(system::trim(key));
}

ShortTitle short_title_cut(std::string_view name) {
  ShortTitle title{system::dashed_name_characters(name), false};
  std::string& out = title.stem;
  drop_trailing_dots_and_space(out);
  // Done before the length check, so the added underscore counts towards the byte limit.
  if (!out.empty() && system::is_reserved_device_name(out)) out.insert(0, "_");
  if (out.size() > kMaxDocStemBytes) {
    out.resize(system::utf8_prefix(out, kMaxDocStemBytes).size());
    // The cut can fall just after a blank, which would then end the stem.
    drop_trailing_dots_and_space(out, false);
    title.cut = true;
  }
  return title;
}

std::string short_title(std::string_view name) { return short_title_cut(name).stem; }

std::expected<std::string, std::string> doc_stem(std::string_view name) {
  std::string composed = nfc(without_md_suffix(name));
  // Trailing blanks and full stops are dropped from every name, so "Ideas..." is fine.
  std::string_view plain = system::trim(composed);
  while (!plain.empty() && (plain.back() == '.' || system::trim(plain.substr(plain.size() - 1)).empty()))
    plain.remove_suffix(1);
  // Tested on the name before short_title rewrites its characters: "a/b", ".env" and "v1..2" are
  // refused.
  if (plain.find('/') != std::string_view::npos || plain.find('\\') != std::string_view::npos ||
      plain.starts_with('.') || plain.find("..") != std::string_view::npos)
    return std::unexpected(std::string("The document needs a valid name."));
  std::string stem = short_title(composed);
  if (stem.empty()) return std::unexpected(std::string("The document needs a name."));
  return stem;
}

std::expected<fs::path, std::string> doc_path(const fs::path& hub, std::string_view name) {
  auto stem = doc_stem(name);
  if (!stem) return std::unexpected(stem.error());
  fs::path folder = hub / kDocsFolder;
  fs::path candidate = folder / (*stem + ".md");
  std::error_code ec;
  if (fs::exists(candidate, ec)) return candidate;
  // A file stored in another normalisation form (decomposed accents) is the same document.
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string file = system::utf8_lossy(it->path().filename().string());
    if (file.size() <= 3 || !file.ends_with(".md")) continue;
    if (nfc(std::string_view(file).substr(0, file.size() - 3)) == *stem) return it->path();
  }
  // Success does not mean that the document exists: without a match, or when the folder cannot be
  // read, this is the path a new file would take.
  return candidate;
}

}  // namespace bm::hub
