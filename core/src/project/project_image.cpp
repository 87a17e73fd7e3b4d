/*
 * Turns the path a document writes for a picture into the picture's bytes and media type, or into
 * a sentence saying why not. The path is tested twice: first as decoded text, then again once
 * fs::canonical has resolved its symlinks, since an innocent name can link to somewhere else. Only
 * the resolved path is measured and opened. The helpers are plain text and path tests, so the
 * order of refusals lives in load_project_image alone.
 */
#include "project/project_image.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "system/secret_files.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/percent.h"
#include "system/text.h"

namespace bm::project {

namespace fs = std::filesystem;

namespace {

// Splits on both separators and tests each part alone, so `docs/.git/x.png` is caught by its
// middle part. Lowercasing makes `.GIT` match too, and the empty parts left by doubled or trailing
// separators are passed over.
bool is_secret_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string part = system::to_lower(path.substr(start, end - start));
    if (part == ".git" || part == ".ds_store" || (!part.empty() && system::is_secret_file_name(part))) return true;
    start = end + 1;
  }
  return false;
}

// Goes by the last extension, not the content: `photo.JPG` gives image/jpeg, while a file named
// just `.png` gives none because its only dot is at position 0.
std::optional<std::string> media_type_of(const fs::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = system::to_lower_ascii(std::string_view(name).substr(dot + 1));
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  for (std::string_view plain : {"gif", "bmp", "webp", "heic", "avif"})
    if (extension == plain) return "image/" + extension;
  return std::nullopt;
}

// Only a whole `..` part counts: `a/../b.png` is refused, `a..b.png` passes.
bool climbs_out(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Compares whole components: with folder `/a/b`, `/a/b/c.png` is inside and `/a/bc.png` is not.
// Both paths must already be canonical, since nothing is resolved here.
bool inside(const fs::path& file, const fs::path& folder) {
  auto [f, p] = std::mismatch(file.begin(), file.end(), folder.begin(), folder.end());
  return p == folder.end();
}

}  // namespace

std::vector<fs::path> screenshots_dir() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return {system::data_dir() / "screenshots", temp / "brindlemor-shots"};
}

std::expected<ProjectImage, std::string> load_project_image(const fs::path& project, std::string_view path,
                                                            const std::vector<fs::path>& screenshots) {
  std::string_view raw = path;
  if (raw.size() >= 7 && system::to_lower_ascii(raw.substr(0, 7)) == "file://") raw.remove_prefix(7);
  // Decoding comes before every test, so that `%2e%2e/x.png` is judged as `../x.png`.
  std::string decoded = system::utf8_lossy(system::percent_decode(raw));
  const std::string no_image = "No such image.";
  if (is_secret_component(decoded)) {
    system::log_line("files", "image refused: decoded path targets a secret location");
    return std::unexpected(no_image);
  }
  fs::path given(decoded);
  bool windows_drive = decoded.size() >= 2 && decoded[1] == ':';
  if (decoded.empty() || climbs_out(decoded) || windows_drive || (!given.is_absolute() && given.has_root_path()))
    return std::unexpected(std::string("The image path climbs out of the project."));
  fs::path file = given.is_absolute() ? given : project / given;
  const std::string only_images = "Only image files are shown.";
  if (!media_type_of(file)) return std::unexpected(only_images);
  std::error_code ec;
  fs::path root = fs::canonical(project, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path real = fs::canonical(file, ec);
  if (ec) return std::unexpected(no_image);
  bool in_shots = false;
  if (inside(real, root)) {
    // Only the part below the root is tested here, so the names of folders above the project do
    // not count.
    if (is_secret_component(real.lexically_relative(root).generic_string())) {
      system::log_line("files", "image refused: canonical path targets a secret location");
      return std::unexpected(no_image);
    }
  } else {
    for (const auto& folder : screenshots) {
      // Each folder has its own error code, so a screenshot folder that does not exist is skipped
      // without ending the search.
      std::error_code shot_ec;
      fs::path shots = fs::canonical(folder, shot_ec);
      if (!shot_ec && inside(real, shots)) in_shots = true;
    }
    if (!in_shots) {
      system::log_line("files", fmt::format("image refused in {}: the path leaves the project and screenshot folders",
                                            system::utf8_lossy(project.string())));
      return std::unexpected(std::string("The image is outside the project folder."));
    }
  }
  // The resolved name needs an image extension too, and its type is the one returned: `a.png`
  // linking to `b.jpg` gives image/jpeg.
  auto media_type = media_type_of(real);
  if (!media_type) return std::unexpected(only_images);
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  if (!S_ISREG(st.st_mode)) return std::unexpected(no_image);
  // in_shots is set only for files outside the project, so files inside it may belong to any
  // account.
  if (in_shots && st.st_uid != ::getuid()) {
    system::log_line("files", "image refused: a screenshot folder file of another account");
    return std::unexpected(std::string("The image is outside the project folder."));
  }
  // Checked before reading, so an oversized file is not loaded into memory first.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxProjectImageBytes)
    return std::unexpected(std::string("The image is too large to show."));
  std::ifstream in(real, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  ProjectImage image;
  image.bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  image.media_type = *media_type;
  return image;
}

}  // namespace bm::project
