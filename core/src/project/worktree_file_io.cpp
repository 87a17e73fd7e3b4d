/*
 * Reads worktree files for display and saves edited text without disturbing what the editor
 * doesn't show. open_project_file sorts a file by extension, size and content, and gives text with
 * "\n" endings plus a stamp of the raw bytes. save_worktree_file takes that stamp back, refuses if
 * the file has changed since, restores the byte order mark and line endings from the bytes on disk
 * and replaces the file through a temporary one. Its result is the stamp for the next save.
 */
#include "project/worktree_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fmt/format.h>

#include "system/expected.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::project {

namespace fs = std::filesystem;

namespace {

// The UTF-8 byte order mark. normalize_text drops it, and restore_line_endings puts it back if the
// file on disk has it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Both parts are views into the text that was split, which must outlive the line.
struct Line {
  std::string_view text;
  std::string_view ending;  // "\r\n", "\r", "\n" or ""
};

// Joining the texts and endings gives the input back unchanged. "a\r\nb" becomes "a" with "\r\n"
// and "b" with no ending; a newline at the very end adds no empty line, and an empty text has no
// lines.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    size_t ending = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    lines.push_back({text.substr(start, end - start), text.substr(end, ending)});
    start = end + ending;
  }
  return lines;
}

// The kind of ending doesn't matter, only whether there is one, so "a\r\n" on disk matches "a\n"
// from the editor.
bool same_line(const Line& a, const Line& b) { return a.text == b.text && a.ending.empty() == b.ending.empty(); }

bool is_video_extension(std::string_view e) { return e == "mp4" || e == "m4v" || e == "mov" || e == "webm"; }
bool is_picture_extension(std::string_view e) {
  return e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "bmp" || e == "ico" || e == "webp";
}

std::string_view kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::text: return "Text";
    case FileKind::image: return "Image";
    case FileKind::video: return "Video";
    case FileKind::binary: return "Binary";
    case FileKind::large: return "Large";
  }
  return "Binary";
}

FileResult<std::uint64_t> size_of(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return std::unexpected(file_refusal_code(ec));
  return size;
}

// Together with the process id this keeps the temporary names of parallel saves apart. Relaxed
// order is enough because just the number has to be unique.
std::atomic<std::uint64_t> g_save_counter{0};

}  // namespace

std::string_view file_kind_word(FileKind kind) {
  switch (kind) {
    case FileKind::text: return "text";
    case FileKind::image: return "image";
    case FileKind::video: return "video";
    case FileKind::binary: return "binary";
    case FileKind::large: return "large";
  }
  return "binary";
}

// Looks at the last path part only: "src/Logo.PNG" gives "png", while ".env", "a.b/file" and
// "name." give nothing.
std::string path_extension(std::string_view path) {
  std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return system::to_lower_ascii(name.substr(dot + 1));
}

// Taken over the raw bytes, so a change of line endings alone also gives a new stamp.
std::string content_stamp(std::string_view bytes) { return system::digest_hex(system::sha256_digest(bytes), 12); }

// "a\r\nb\rc" becomes "a\nb\nc": a pair counts as one line break and a lone "\r" as another.
std::string normalize_text(std::string_view bytes) {
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      out += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

// Gives unchanged lines at the start and end their old endings, and the lines between them the
// file's most frequent one. With "a\r\nb\nc\r\n" on disk and the new text "a\nX\nc\n", "a" and "c"
// match and keep "\r\n", and X gets "\r\n" because it leads by two to one.
std::string restore_line_endings(std::string_view old_bytes, std::string_view new_text) {
  std::string out;
  if (old_bytes.starts_with(kBom)) {
    out += kBom;
    old_bytes.remove_prefix(kBom.size());
  }
  auto old_lines = split_lines(old_bytes);
  auto new_lines = split_lines(new_text);
  size_t lf = 0, crlf = 0, cr = 0;
  for (const auto& line : old_lines) {
    if (line.ending == "\n") ++lf;
    else if (line.ending == "\r\n") ++crlf;
    else if (line.ending == "\r") ++cr;
  }
  // A tie goes to "\n", then to "\r\n". A file without line breaks gets "\n" too.
  std::string_view fallback = lf >= std::max(crlf, cr) ? "\n" : (crlf >= cr ? "\r\n" : "\r");
  std::vector<std::string_view> endings(new_lines.size());
  for (size_t i = 0; i < new_lines.size(); ++i)
    endings[i] = new_lines[i].ending.empty() ? std::string_view() : fallback;
  size_t lead = 0;
  while (lead < old_lines.size() && lead < new_lines.size() && same_line(old_lines[lead], new_lines[lead])) {
    endings[lead] = old_lines[lead].ending;
    ++lead;
  }
  // Lines matched from the front are left out of the count so that none is matched twice. With old
  // "a\na\n" and new "a\n" the front takes the one new line and nothing remains for this loop.
  for (size_t back = 0; back < old_lines.size() - lead && back < new_lines.size() - lead; ++back) {
    const Line& old_line = old_lines[old_lines.size() - 1 - back];
    if (!same_line(old_line, new_lines[new_lines.size() - 1 - back])) break;
    endings[new_lines.size() - 1 - back] = old_line.ending;
  }
  for (size_t i = 0; i < new_lines.size(); ++i) {
    out += new_lines[i].text;
    out += endings[i];
  }
  return out;
}

FileResult<std::string> read_file_bytes(const fs::path& file) {
  auto bytes = system::posix::read_file(file);
  if (!bytes) return std::unexpected(file_refusal_code(bytes.error()));
  return std::move(*bytes);
}

// Writes a temporary file and renames it over the old one, so a reader sees either the old content
// or the new, never a part. The temporary file sits in the same folder because a rename can't
// cross file systems.
std::error_code replace_file_keeping_mode(const fs::path& file, std::string_view bytes) {
  auto as_code = [](const system::IoError& error) {
    return error.kind == system::IoError::Kind::os ? std::error_code(error.os_error, std::generic_category())
                                                   : std::make_error_code(std::errc::io_error);
  };
  auto info = system::posix::stat(file);
  if (!info) return as_code(info.error());
  // The rename needs write permission on the folder, not on the file, so a read-only file would be
  // replaced without this test.
  if ((info->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return std::make_error_code(std::errc::permission_denied);
  fs::path temp = file.parent_path() /
                  fmt::format(".bm-save-{}-{}", ::getpid(), g_save_counter.fetch_add(1, std::memory_order_relaxed));
  auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!fd) return as_code(fd.error());
  auto fail = [&](std::error_code error) {
    fd->reset();
    (void)system::posix::unlink(temp);
    return error;
  };
  if (auto written = system::posix::write_all(fd->get(), bytes); !written) return fail(as_code(written.error()));
  // The content must reach the disk before the rename makes it the file; otherwise a crash could
  // leave the name pointing at incomplete data.
  if (auto synced = system::posix::fsync(fd->get()); !synced) return fail(as_code(synced.error()));
  // The mode given to open is reduced by the umask, so the old permission bits are set explicitly.
  if (::fchmod(fd->get(), info->st_mode & 07777) != 0) return fail(std::error_code(errno, std::generic_category()));
  // The descriptor is released first so that a failed close isn't followed by a second one in the
  // cleanup.
  if (::close(fd->release()) != 0) return fail(std::error_code(errno, std::generic_category()));
  if (auto moved = system::posix::rename(temp, file); !moved) return fail(as_code(moved.error()));
  return {};
}

FileResult<FileOpen> open_project_file(const fs::path& work, std::string_view path) {
  auto file = classify_worktree_file(work, path);
  if (!file) return std::unexpected(file.error());
  // Wrapped in a lambda so that an early return by BM_TRY ends up at the shared log line below.
  auto opened = [&]() -> FileResult<FileOpen> {
    FileOpen out;
    out.path = std::string(path);
    out.size = BM_TRY(size_of(*file));
    std::string extension = path_extension(path);
    // Videos and pictures are judged by extension and size without being read, so their text and
    // stamp stay empty.
    if (is_video_extension(extension)) {
      out.kind = out.size <= kVideoLimit ? FileKind::video : FileKind::large;
    } else if (is_picture_extension(extension)) {
      out.kind = out.size <= kImageLimit ? FileKind::image : FileKind::large;
    } else if (out.size > kTextLimit) {
      out.kind = FileKind::large;
    } else {
      std::string bytes = BM_TRY(read_file_bytes(*file));
      // NUL is valid UTF-8, so it needs a test of its own to mark the content as binary.
      if (!system::is_valid_utf8(bytes) || bytes.find('\0') != std::string::npos) {
        out.kind = FileKind::binary;
      } else {
        // An svg is shown as an image but is read under the text limit and keeps its text and
        // stamp, so it can also be edited.
        out.kind = extension == "svg" ? FileKind::image : FileKind::text;
        out.stamp = content_stamp(bytes);
        out.text = normalize_text(bytes);
      }
    }
    return out;
  }();
  if (!opened) {
    system::log_line("files", fmt::format("{} in {} refused: {}", path, work.string(), refusal_word(opened.error())));
    return opened;
  }
  system::log_line("files", fmt::format("opened {} of {}: {}, {} bytes", path, work.string(), kind_name(opened->kind),
                                        opened->size));
  return opened;
}

// Unlike open_project_file, this holds an svg to the image limit. The size is checked before
// reading so that an oversized file isn't loaded.
FileResult<std::string> read_media_file(const fs::path& work, std::string_view path) {
  std::string extension = path_extension(path);
  std::uint64_t limit = 0;
  if (is_video_extension(extension)) limit = kVideoLimit;
  else if (is_picture_extension(extension) || extension == "svg") limit = kImageLimit;
  else return std::unexpected(FileRefusal::binary);
  auto file = classify_worktree_file(work, path);
  if (!file) return std::unexpected(file.error());
  auto size = size_of(*file);
  if (!size) return std::unexpected(size.error());
  if (*size > limit) return std::unexpected(FileRefusal::large);
  return read_file_bytes(*file);
}

// The stamp must come from the last open or save of this file. If the bytes on disk no longer
// match it, the save is refused as "changed" and the file stays as it is.
FileResult<std::string> save_worktree_file(const fs::path& work, std::string_view path, std::string_view text,
                                           std::string_view stamp) {
  auto file = classify_worktree_file(work, path);
  if (!file) return std::unexpected(file.error());
  auto refuse = [&](FileRefusal refusal) -> FileResult<std::string> {
    system::log_line("files", fmt::format("{} of {} not saved: {}", path, work.string(), refusal_word(refusal)));
    return std::unexpected(refusal);
  };
  if (text.size() > kTextLimit) return refuse(FileRefusal::large);
  auto current = read_file_bytes(*file);
  if (!current) return refuse(current.error());
  if (content_stamp(*current) != stamp) return refuse(FileRefusal::changed);
  if (!system::is_valid_utf8(*current)) return refuse(FileRefusal::binary);
  std::string bytes = restore_line_endings(*current, normalize_text(text));
  if (auto error = replace_file_keeping_mode(*file, bytes)) return refuse(file_refusal_code(error));
  system::log_line("files", fmt::format("saved {} of {}: {} bytes", path, work.string(), bytes.size()));
  // Stamps the bytes as written, with their restored endings, because the next save compares
  // against the file on disk and not the editor's text.
  return content_stamp(bytes);
}

}  // namespace bm::project
