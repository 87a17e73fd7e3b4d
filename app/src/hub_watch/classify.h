#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "hub_watch/batch.h"

namespace bm::app::hub_watch {

// Lock, temporary and editor files, whose changes the window never hears of.
bool is_lock_or_temp_name(std::string_view name);

// A modification (not a rename) of a folder only moved its timestamps: counted as
// noise, and true. Anything else, or a path that cannot be looked at, gives false.
bool folder_modify_noise(ChangeBatch& batch, system::WatchKind kind, system::ModifyKind modify,
                         const std::filesystem::path& path);

// A path below the hub root or the workflows folder, as a touch of one project's area.
// Side notes (trigger requests, run records, workflow definitions, lock and temporary
// files) go into the batch. Paths outside both folders give nothing.
std::optional<HubTouch> route_hub_path(ChangeBatch& batch, const std::filesystem::path& hub_root,
                                       const std::filesystem::path& workflows_folder,
                                       const std::filesystem::path& path);

// Records what one changed path means into the batch; acts on nothing.
void classify_path(ChangeBatch& batch, const HubWatchInputs& inputs, system::WatchKind kind, system::ModifyKind modify,
                   const std::filesystem::path& path);

}  // namespace bm::app::hub_watch
