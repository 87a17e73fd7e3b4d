// The folders of this computer that the phone may walk to add one as a project: the home
// folder and what lies below it, never a hidden folder, Library or AppData at the top, or
// a link that leads elsewhere.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "phone/phone_reply.h"

namespace bm::phone {

struct DeviceFolder {
  std::filesystem::path folder;  // canonical, links resolved
  std::string path;              // the phone's parts joined with "/", empty for the home folder
};

// The folder a phone's path names below the base, or none when it may not be opened.
std::optional<DeviceFolder> resolve_device_folder(const std::filesystem::path& base, std::string_view path);
// One folder's sub-folders, marked when they hold a repository or are a project already.
PhoneReply list_device_folders(const std::filesystem::path& data, const std::filesystem::path& home,
                               std::string_view path, std::string_view device_id);

}  // namespace bm::phone
