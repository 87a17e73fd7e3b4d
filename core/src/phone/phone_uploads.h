// Files a paired phone hands the computer in pieces: announced, appended in order to a
// part file, and given their cleaned name once whole. They wait in the uploads folder
// for the phone's other operations for up to seven days.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "phone/phone_account.h"
#include "phone/phone_host.h"
#include "phone/phone_reply.h"

namespace bm::phone {

inline constexpr std::uint64_t kUploadLimit = 26214400;
inline constexpr std::uint64_t kUploadPiece = 98304;

// 16 characters of 0-9 and a-f.
bool is_upload_id(std::string_view text);
// The phone's file name as it is stored: no folders, no characters other systems refuse,
// never ".part" at the end, at most 120 characters, "file" when nothing is left.
std::string clean_upload_name(std::string_view name);
// The whole uploaded file of an id: its folder holds exactly one entry, not a part file.
std::optional<std::filesystem::path> staged_upload_path(const std::filesystem::path& uploads, std::string_view id);
// Forgets an upload (in the host's registry, when there is one) and removes its folder once
// another operation has used it; an id of another form is ignored, a failure too.
void release_phone_upload(PhoneHost* host, const std::filesystem::path& uploads, std::string_view id);
// The content type a file is answered with, by its extension.
std::string content_type_for_path(const std::filesystem::path& path);

PhoneReply start_upload(PhoneHost& host, const Device& device, std::string_view body);
PhoneReply upload_piece(PhoneHost& host, const Device& device, std::string_view full_path, std::string_view id,
                        std::string_view body);
PhoneReply preview_upload(PhoneHost& host, const Device& device, std::string_view id);

}  // namespace bm::phone
