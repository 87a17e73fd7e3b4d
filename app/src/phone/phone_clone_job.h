// A repository clone the phone starts: the address checked, the clone registered and
// run on a thread of its own, the finished folder added as a project.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "phone/phone_reply.h"

namespace bm::app::phone_data {

// POST adding/clone: 200 {"clone": id}, or the 409 adding refusal.
phone::PhoneReply start_phone_clone(const std::filesystem::path& data, const std::filesystem::path& projects,
                                    std::string_view address, std::string_view device);

// The body of a clone's thread: git's progress goes into the registry entry, a set
// cancel flag stops git, and the outcome is stored at the end.
void run_clone_job(std::string address, std::filesystem::path projects, std::filesystem::path data, std::string id,
                   std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace bm::app::phone_data
