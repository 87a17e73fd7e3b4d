/*
 * Reads commits straight from git's loose object files and answers questions about parents,
 * ancestry and messages. Everything goes through read_loose_commit, which checks the repository
 * for features that change what a commit looks like, inflates the file and verifies its header
 * before handing out the body. An empty optional or Ancestry::unreadable means the answer is
 * unknown, not "no", and callers have to keep the two apart.
 */
#include "git/git_read_commits.h"

#include <fmt/format.h>
#include <optional>
#include <zlib.h>

#include <charconv>
#include <unordered_set>

#include "git/git_read_files.h"
#include "git/git_read_refs.h"
#include "system/text.h"

namespace bm::git {
namespace {

using read::is_object_id;
using read::is_pseudo_ref;

constexpr std::uint64_t kObjectFileLimit = 2'097'152;
constexpr size_t kInflatedLimit = 1'048'576;
// Counts distinct commits: the walk gives up when it meets the 5,001st.
constexpr size_t kWalkLimit = 5'000;

// The zlib stream inflated whole, or nothing when it is broken or passes the limit.
std::optional<std::string> inflate_capped(std::string_view compressed, size_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[65'536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - stream.avail_out);
    // Checked after each chunk of 64 KiB, so memory use passes the limit by no more than one
    // chunk.
    if (out.size() > limit) break;
    // With input used up and room left in the buffer, inflate has nothing more to give. A full
    // buffer may still have output pending, so the loop goes on then.
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;  // truncated stream
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END || out.size() > limit) return std::nullopt;
  return out;
}

// Replace refs can be loose files or lines in packed-refs, so both places are searched.
bool replace_refs_present(const std::string& common_dir) {
  if (auto listing = read::list_folder(read::join(common_dir, "refs/replace")); listing && !listing->names.empty()) {
    return true;
  }
  auto packed = read_capped_text(read::join(common_dir, "packed-refs"), 16'777'216);
  return packed && packed->find(" refs/replace/") != std::string::npos;
}

}  // namespace

std::optional<std::string> read_loose_commit(const std::string& common_dir, std::string_view id) {
  if (!is_object_id(id)) return std::nullopt;
  // Alternates keep objects in another folder, while grafts and shallow clones change which
  // parents git sees. The loose file alone could then give a different answer from git's.
  if (read::exists_followed(read::join(common_dir, "objects/info/alternates")) ||
      read::exists_followed(read::join(common_dir, "info/grafts")) ||
      read::exists_followed(read::join(common_dir, "shallow"))) {
    return refuse_read("alternates, grafts or a shallow clone"), std::nullopt;
  }
  if (replace_refs_present(common_dir)) return refuse_read("replace refs"), std::nullopt;
  // An id starting "ab12" lies in the folder "objects/ab", in a file whose name starts with "12".
  std::string path = read::join(common_dir, fmt::format("objects/{}/{}", id.substr(0, 2), id.substr(2)));
  auto compressed = read_file_capped(path, kObjectFileLimit);
  if (!compressed) return refuse_read("a packed or oversized commit"), std::nullopt;
  auto object = inflate_capped(*compressed, kInflatedLimit);
  if (!object) return std::nullopt;
  size_t nul = object->find('\0');
  if (nul == std::string::npos) return std::nullopt;
  std::string_view header = std::string_view(*object).substr(0, nul);
  if (!system::is_valid_utf8(header) || !header.starts_with("commit ")) return std::nullopt;
  std::string_view size_text = header.substr(7);
  size_t size = 0;
  auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  // The size must be all digits and match the bytes after the NUL: in "commit 5\0hello" the NUL is
  // at 8 and the length is 14, so 14 - 8 - 1 = 5 fits.
  if (error != std::errc() || end != size_text.data() + size_text.size() || size_text.empty() ||
      size != object->size() - nul - 1) {
    return std::nullopt;
  }
  std::string body = object->substr(nul + 1);
  if (!system::is_valid_utf8(body)) return refuse_read("a commit that is not UTF-8"), std::nullopt;
  return body;
}

// A root commit gives an empty list, which differs from the empty optional of an unreadable one.
std::optional<std::vector<std::string>> commit_parents(const std::string& common_dir, std::string_view id) {
  auto body = read_loose_commit(common_dir, id);
  if (!body) return std::nullopt;
  std::vector<std::string> parents;
  std::string_view rest = *body;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The blank line ends the headers, so a message line starting with "parent " is not taken for
    // a parent.
    if (line.empty()) break;
    if (line.starts_with("parent ")) {
      std::string_view parent = line.substr(7);
      if (!is_object_id(parent)) return std::nullopt;
      parents.emplace_back(parent);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return parents;
}

// Walks depth first from the descendant towards the roots. "No" needs every reachable commit to be
// read; "yes" stands as soon as the id turns up, and a commit counts as its own ancestor.
Ancestry is_ancestor(const std::string& common_dir, std::string_view ancestor, std::string_view descendant) {
  if (!read_loose_commit(common_dir, ancestor)) return Ancestry::unreadable;
  std::vector<std::string> stack{std::string(descendant)};
  std::unordered_set<std::string> seen;
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (id == ancestor) return Ancestry::yes;
    // Merges lead to the same commit by several paths; without this check shared history would be
    // walked again and again.
    if (!seen.insert(id).second) continue;
    if (seen.size() > kWalkLimit) return refuse_read("a long history to walk"), Ancestry::unreadable;
    auto parents = commit_parents(common_dir, id);
    if (!parents) return Ancestry::unreadable;
    for (auto& parent : *parents) stack.push_back(std::move(parent));
  }
  return Ancestry::no;
}

std::optional<std::string> commit_message(const std::string& common_dir, std::string_view id) {
  auto body = read_loose_commit(common_dir, id);
  if (!body) return std::nullopt;
  size_t split = body->find("\n\n");
  std::string_view header =
      split == std::string::npos ? std::string_view(*body) : std::string_view(*body).substr(0, split);
  std::string message = split == std::string::npos ? std::string() : body->substr(split + 2);
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find('\n', start);
    std::string_view line = header.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only lines at the start of a header match; the continuation lines of a signature begin with
    // a space and are passed over.
    if (line.starts_with("encoding ") || line.starts_with("gpgsig") || line.starts_with("mergetag")) {
      return refuse_read("a signed or re-encoded commit"), std::nullopt;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The explicit length of 2 is needed: otherwise the text would end at the NUL and only "\r"
  // would be searched for.
  if (message.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) {
    return refuse_read("a commit message with carriage returns"), std::nullopt;
  }
  return message;
}

std::optional<GitOutput> answer_nth_parent(const RepoLayout& layout, std::string_view text) {
  size_t caret = text.rfind('^');
  if (caret == std::string_view::npos) return std::nullopt;
  std::string_view digits = text.substr(caret + 1);
  // Takes "^0" to "^99". A bare "^" has no digits and is declined.
  if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  size_t n = static_cast<size_t>(std::stoi(std::string(digits)));
  std::string_view base = text.substr(0, caret);
  RefLookup lookup =
      base.size() >= 5 && base.starts_with("refs/") ? resolve_full_ref(layout, base) : resolve_short_name(layout, base);
  lookup = check_peelable(std::move(lookup));
  if (lookup.unreadable()) return std::nullopt;
  if (!lookup.found()) return GitOutput{"", "", false};
  // "^0" means the commit itself, so no parents are read.
  if (n == 0) return GitOutput{lookup.ref.id + "\n", "", true};
  auto parents = commit_parents(layout.common_dir, lookup.ref.id);
  if (!parents) return std::nullopt;
  // Parents count from 1: "HEAD^2" takes index 1 and fails quietly when the commit has just one
  // parent.
  if (parents->size() < n) return GitOutput{"", "", false};
  return GitOutput{(*parents)[n - 1] + "\n", "", true};
}

}  // namespace bm::git
