// The phone screens: web files kept in a folder beside the program, read into one shared
// bundle with a build id, rebuilt when the folder's listing changes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "phone/phone_account.h"
#include "phone/phone_host.h"
#include "phone/phone_reply.h"

namespace bm::phone {

struct ScreenFile {
  std::string path;
  std::string digest;
  std::string content_type;
  std::string bytes;
};

struct ScreensBundle {
  std::string build;
  std::string listing;
  std::vector<ScreenFile> files;  // sorted by path
};

// One line "path\tsize\ttime" per acceptable file under the folder.
void list_screen_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                       std::vector<std::string>& lines);
std::string content_type_for(std::string_view path);
// 32 hexadecimal digits over the files' paths, digests, sizes and types.
std::string screens_build_id(const std::vector<ScreenFile>& files);
// The current bundle, shared; the empty bundle when no screens folder is found.
std::shared_ptr<const ScreensBundle> load_phone_screens(PhoneHost& host);

PhoneReply screens_manifest(PhoneHost& host, const Device& device);
PhoneReply screen_file(PhoneHost& host, std::string_view digest);

}  // namespace bm::phone
