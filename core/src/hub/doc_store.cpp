/*
 * Reads, writes and renames a single document file, resolving names through doc_path so that
 * callers never build paths themselves. A write goes to a temporary file and replaces the document
 * by a rename; the log line and the app event follow once that has succeeded. A rename moves the
 * file first and the tree entries second. Failures come back as messages for the caller, and read
 * and save failures also log the system's own reason.
 */
#include "hub/doc_store.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include "hub/app_events.h"
#include "hub/doc_names.h"
#include "hub/doc_outline.h"
#include "hub/doc_tree.h"
#include "hub/hub_paths.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::hub {

namespace fs = std::filesystem;

namespace {

// Together with the process id this makes temporary names unique: process 4711 writes .4711.0.tmp,
// then .4711.1.tmp, so two threads saving at once do not share a file.
std::atomic<std::uint64_t> g_write_counter{0};

// "docs/Plan.md": how the logs name a document's file.
std::string file_label(const fs::path& file) {
  return system::utf8_lossy(file.parent_path().filename().string() + "/" + file.filename().string());
}

std::string hub_name(const fs::path& hub) { return system::utf8_lossy(hub.filename().string()); }

std::string no_such_doc(std::string_view name) { return fmt::format("There is no document named \"{}\".", name); }

}  // namespace

// The name is composed but not trimmed or stripped of ".md", so a caller must pass the bare name:
// "Plan.md" would miss the id stored under "Plan".
std::string doc_reference(const fs::path& hub, std::string_view name) {
  std::string key = nfc(name);
  DocTreeFile tree = read_doc_tree(hub);
  if (tree.ids)
    if (auto it = tree.ids->find(key); it != tree.ids->end()) return "doc:" + it->second;
  return "doc:" + key;
}

std::expected<std::string, std::string> read_doc(const fs::path& hub, std::string_view name) {
  auto path = doc_path(hub, name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (!fs::exists(*path, ec)) return std::unexpected(no_such_doc(name));
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // The state tested is that of the input, not of text: inserting an empty file sets the fail bit
  // on text, and an empty document must still read as an empty string.
  if (!in || in.bad()) {
    std::string why = std::error_code(errno, std::generic_category()).message();
    system::log_line("hub", fmt::format("could not read {} in {}: {}", file_label(*path), hub_name(hub), why));
    return std::unexpected(fmt::format("The document \"{}\" could not be read.", name));
  }
  return system::utf8_lossy(text.str());
}

// Size and name are checked before the disk is touched. Until the final rename the old document
// stays in place, so a failed save loses nothing of it.
std::expected<void, std::string> write_doc(const fs::path& hub, std::string_view name, std::string_view text,
                                           std::string_view author) {
  // The limit counts bytes, not characters; a text of exactly kMaxDocBytes is accepted.
  if (text.size() > kMaxDocBytes)
    return std::unexpected(fmt::format("A document can hold at most {} bytes. Split it into several.", kMaxDocBytes));
  auto path = doc_path(hub, name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // The temporary file lies in the document's own folder because a rename replaces a file in one
  // step just within one file system.
  fs::path temp = path->parent_path() / fmt::format(".{}.{}.tmp", ::getpid(), g_write_counter.fetch_add(1));
  std::string failure;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out)
      failure = std::error_code(errno, std::generic_category()).message();
    else {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Closing flushes the buffer, so a full disk may show up only now. The state is therefore
      // tested after the close and before the rename.
      out.close();
      if (!out) failure = "the text could not be written";
    }
  }
  if (failure.empty()) {
    fs::rename(temp, *path, ec);
    if (ec) failure = ec.message();
  }
  if (!failure.empty()) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    system::log_line("hub", fmt::format("could not save {} in {}: {}", file_label(*path), hub_name(hub), failure));
    return std::unexpected(std::string("Could not save the document."));
  }
  std::string by = author.empty() ? std::string() : fmt::format(" by {}", author);
  system::log_line("doc", fmt::format("{} saved{} ({} chars)", file_label(*path), by, system::utf8_char_count(text)));
  // The suffix is dropped so that the event shows the bare name and doc_reference finds its id.
  std::string shown(without_md_suffix(name));
  std::string actor = system::trim(author).empty() ? std::string() : std::string(author);
  emit_app_event(hub, "doc.written", fmt::format("{} saved{}", shown, by), doc_reference(hub, shown), actor);
  return {};
}

// Answers the stem really used, which can differ from the name asked for after cleaning.
std::expected<std::string, std::string> rename_hub_doc(const fs::path& hub, std::string_view name,
                                                       std::string_view to) {
  auto from = doc_path(hub, name);
  if (!from) return std::unexpected(from.error());
  std::error_code ec;
  if (!fs::exists(*from, ec)) return std::unexpected(no_such_doc(name));
  auto stem = doc_stem(system::trim(to));
  if (!stem) return std::unexpected(std::string("The document needs a valid name."));
  fs::path folder = from->parent_path();
  fs::path target = folder / (*stem + ".md");
  // The name is already right, so neither the file nor the tree is touched.
  if (target == *from) return *stem;
  std::string old_stem = system::utf8_lossy(from->stem().string());
  // For "plan" to "Plan" the file goes from plan.md to a hidden step name and then to Plan.md,
  // without the check for an existing target.
  if (system::to_lower_ascii(old_stem) == system::to_lower_ascii(*stem)) {
    // Only the case changes: a file system that ignores case sees the target as taken.
    fs::path step = folder / fmt::format(".{}.{}.rename.tmp", *stem, ::getpid());
    fs::rename(*from, step, ec);
    if (ec) return std::unexpected(ec.message());
    fs::rename(step, target, ec);
    if (ec) {
      std::error_code ignored;
      // When the second move fails the file goes back to its old name, so the document does not
      // stay hidden under the step name.
      fs::rename(step, *from, ignored);
      return std::unexpected(ec.message());
    }
  } else {
    // A rename silently replaces an existing file, so a taken name has to be refused beforehand.
    if (fs::exists(target, ec)) return std::unexpected(fmt::format("A document named \"{}\" already exists.", *stem));
    fs::rename(*from, target, ec);
    if (ec) return std::unexpected(ec.message());
  }
  // This comes after the file has moved, so a failed rename leaves the tree entries under the old
  // name. The old stem is composed because the file on disk may carry another form than the tree's
  // keys.
  rename_doc_metadata(hub, nfc(old_stem), *stem);
  system::log_line("doc", fmt::format("doc \"{}\" renamed to \"{}\" in {}", name, *stem, hub_name(hub)));
  return *stem;
}

}  // namespace bm::hub
