/*
 * Keeps the pictures sent with orders as files named after a hash of their content and hands them
 * on in two forms: as a data URL, or as a list of paths added to the order's text for an agent.
 * Pictures are stored first and named by an order afterwards; names are looked up again at each
 * use, so one whose file is gone drops out. Pruning deletes files that no order names once they
 * are a day old.
 */
#include "bot/hq_images.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <chrono>
#include <set>

#include "mail/attachment_types.h"
#include "system/atomic_file.h"
#include "system/base64.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

fs::path images_dir(const fs::path& data) { return data / "hqs" / "images"; }

}  // namespace

// Accepts 24 lowercase hex digits, a dot and one of four endings, as in
// "0123456789abcdef01234567.png". No slash can pass, so a name that does cannot lead out of the
// pictures folder. "jpeg" is refused, since stored names use "jpg".
bool picture_name_is_valid(std::string_view name) {
  if (name.size() < 26 || name[24] != '.') return false;
  for (char c : name.substr(0, 24))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  std::string_view ext = name.substr(25);
  return ext == "png" || ext == "jpg" || ext == "gif" || ext == "webp";
}

// Goes by the leading bytes alone, so a wrong file ending or declared type has no effect.
std::optional<std::string> detect_picture_type(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "gif";
  // RIFF is a container that WAV files use too. Bytes 4 to 7 hold a length, so the format name is
  // at 8 to 11 and 12 bytes are needed.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

std::optional<fs::path> picture_path(const fs::path& data, std::string_view name) {
  if (!picture_name_is_valid(name)) return std::nullopt;
  fs::path path = images_dir(data) / std::string(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

std::expected<std::string, std::string> store_picture(const fs::path& data, std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(std::string("The picture is empty."));
  if (bytes.size() > kMaxPictureBytes) {
    system::log_line("hq", fmt::format("picture refused: {} bytes is over the limit", bytes.size()));
    return std::unexpected(std::string("The picture is over 20 MB."));
  }
  auto type = detect_picture_type(bytes);
  if (!type) {
    system::log_line("hq", "picture refused: not PNG, JPEG, GIF or WebP");
    return std::unexpected(std::string("Only PNG, JPEG, GIF and WebP pictures can be sent."));
  }
  // The name depends only on the content: the same picture sent twice gets the same name and is
  // written once. Its shape must stay in step with picture_name_is_valid, or stored pictures could
  // not be found again.
  std::string name = system::sha256_hex(bytes).substr(0, 24) + "." + *type;
  std::error_code ec;
  fs::create_directories(images_dir(data), ec);
  if (ec) return std::unexpected("Could not keep the picture: " + ec.message());
  fs::path target = images_dir(data) / name;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // A name ending in ".png.part" fails picture_name_is_valid, so an unfinished file cannot be
    // looked up as a picture.
    fs::path part = images_dir(data) / (name + ".part");
    auto written = system::write_file_atomic(target, bytes,
                                             {.mode = 0666, .private_folder = false, .durable = false, .temp = part});
    if (!written) {
      fs::remove(part, ec);
      return std::unexpected("Could not keep the picture: " + written.error().text());
    }
  }
  system::log_line("hq", fmt::format("picture {} kept ({} bytes)", name, bytes.size()));
  return name;
}

std::expected<std::string, std::string> stage_picture_from_text(const fs::path& data, std::string_view text) {
  // Cuts a data URL down to its payload; the marker is 8 characters long. Text without it is taken
  // as bare base64. The type the URL declares is ignored, as store_picture finds its own.
  if (auto at = text.find(";base64,"); at != std::string_view::npos) text = text.substr(at + 8);
  text = system::trim(text);
  // Checked before decoding, so that oversized text is not decoded just to be refused.
  if (text.size() >= kMaxPictureText) return std::unexpected(std::string("The picture is over 20 MB."));
  auto bytes = system::base64_decode(text);
  if (!bytes) return std::unexpected(std::string("The picture could not be read."));
  return store_picture(data, *bytes);
}

std::optional<std::string> picture_data_url(const fs::path& data, std::string_view name) {
  auto path = picture_path(data, name);
  if (!path) return std::nullopt;
  auto bytes = system::posix::read_file(*path);
  if (!bytes) return std::nullopt;
  return fmt::format("data:{};base64,{}", mail::mime_type_for_name(name), system::base64_encode(*bytes));
}

// Keeps the order of first mention. Repeats are skipped before the limit is applied and so take no
// place. Names past the limit are dropped, but the loop runs on and still logs those that are not
// kept.
std::vector<std::string> clean_order_pictures(const fs::path& data, const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& raw : names) {
    std::string name(system::trim(raw));
    if (!picture_path(data, name)) {
      system::log_line("hq", fmt::format("picture '{}' left out: not kept", system::utf8_first_chars(name, 40)));
      continue;
    }
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    if (kept.size() < kMaxOrderPictures) kept.push_back(std::move(name));
  }
  return kept;
}

// The number in the text counts the files found, not the names given: three names with one file
// gone read as 2 picture(s). With none found the block is empty, and order_text_with_pictures then
// returns the words alone.
std::string picture_block(const fs::path& data, const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (const auto& name : names)
    if (auto path = picture_path(data, name)) lines.push_back("- " + path->string());
  if (lines.empty()) return {};
  std::string block = fmt::format(
      "The user attached {} picture(s) to this message. Open each image file below with your file-reading or "
      "image-viewing tool and look at it before you answer; answer about what it shows:",
      lines.size());
  for (const auto& line : lines) block += "\n" + line;
  return block;
}

std::string order_text_with_pictures(const fs::path& data, const Order& order) {
  std::string text(system::trim(order.text));
  std::string block = picture_block(data, order.images);
  if (block.empty()) return text;
  if (text.empty()) return "(The user sent only pictures, no words.)\n\n" + block;
  return text + "\n\n" + block;
}

void prune_pictures(const fs::path& data, const std::vector<Order>& orders) {
  std::error_code ec;
  fs::directory_iterator it(images_dir(data), ec);
  if (ec) return;
  std::set<std::string> named;
  for (const auto& order : orders) named.insert(order.images.begin(), order.images.end());
  auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Any other entry in the folder is a candidate, including a left-over ".part" file.
    if (named.contains(name)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    // A picture is on disk before an order names it, so new unnamed files get a day, 86400
    // seconds, of grace. A time in the future gives no usable age, and such a file stays.
    if (modified > now || now - modified < std::chrono::seconds(86400)) continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone) && !gone) ++removed;
  }
  if (removed > 0) system::log_line("hq", fmt::format("removed {} picture(s) no order names", removed));
}

}  // namespace bm::bot
