/*
 * Maps a file name to a content type by the text after its last dot, using a fixed table and no
 * look at the file's content. The lookup lower-cases the extension and scans the table from the
 * top, so keys must be lower case and without the dot.
 */
#include "mail/attachment_types.h"

#include <array>
#include <string>
#include <utility>

namespace bm::mail {
namespace {

// The size is written out, so it has to change along with the entries. The views point at string
// literals, which keeps a returned type valid for the whole run.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kTypes = {{
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ics", "text/calendar"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
}};

}  // namespace

// "backup.tar.GZ" is looked up as "gz" and gives "application/gzip". A name without a dot or
// ending in one is unknown, while ".pdf" counts as having the extension "pdf".
std::string_view mime_type_for_name(std::string_view name) {
  constexpr std::string_view kUnknown = "application/octet-stream";
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return kUnknown;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [known, type] : kTypes)
    if (known == extension) return type;
  return kUnknown;
}

}  // namespace bm::mail
