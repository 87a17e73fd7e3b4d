/*
 * Saves, renames and places project documents, in the session's own project or in another one. A
 * write to another project is a short path that returns early; a write at home goes through
 * rename, personal check, save, parent, folder and mission list in that order. Renaming and saving
 * can both change the stored name, so later steps must use the updated name and not the one the
 * caller gave. An error returns at once and leaves the steps already done in place.
 */
#include "tools/doc_write.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/app_events.h"
#include "hub/doc_names.h"
#include "store/store_mission_facts.h"
#include "store/store_missions.h"
#include "store/store_projects.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "tools/doc_files.h"
#include "tools/doc_folders.h"
#include "tools/personal_docs.h"
#include "writing/writing_guide.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

void log_doc(const std::string& line) { system::log_line("doc", line); }

std::string display_name(const fs::path& hub) { return strip_hash_suffix(system::utf8_lossy(hub.filename().string())); }

// The form in which project names are compared, so "Career" and "career" are the same project.
std::string lower_key(const fs::path& hub) { return system::to_lower(display_name(hub)); }

// Begins with a space so it can be added straight to a sentence. A document without a reference
// gives an empty note, and the save is still reported as done.
std::string id_note(const fs::path& hub, const std::string& name) {
  auto ref = doc_reference(hub, name);
  return ref ? fmt::format(" ({})", *ref) : std::string();
}

// Called after a save, with the name the file really got, so that readers of the event can open
// it. A blank writer is passed as an empty actor.
void announce_written(const fs::path& hub, const std::string& name, const std::string& who) {
  std::string reference = doc_reference(hub, name).value_or("doc:" + name);
  bool named = !system::trim(who).empty();
  hub::emit_app_event(hub, "doc.written", fmt::format("'{}' saved by {}", name, who), reference,
                      named ? std::string_view(who) : std::string_view());
}

// No value means the caller said nothing about the parent and it is left alone; an empty string is
// a value and asks for the top.
std::optional<std::string> parent_arg(const Json& arguments) {
  auto parent = string_arg(arguments, "parent");
  if (!parent) return std::nullopt;
  return parent;
}

// Sets the parent the caller gave: an empty one puts the document at the top.
std::expected<void, std::string> apply_parent(const fs::path& hub, const std::string& name, const std::string& parent) {
  // A parent of blanks counts as empty. Any other is passed on untrimmed.
  std::optional<std::string> under;
  if (!system::trim(parent).empty()) under = parent;
  return set_doc_parent(hub, name, under);
}

// The mission's `docs` list with the document added or taken out; whether it changed.
std::expected<bool, std::string> change_mission_docs(const HubContext& ctx, Json mission, const std::string& name,
                                                     bool add) {
  // The mission is a copy, so the caller's JSON keeps its old list even after a successful change.
  // A mission without the field starts from an empty list.
  std::vector<std::string> docs = json_string_list_field(mission, "docs").value_or(std::vector<std::string>{});
  bool listed = (std::ranges::find(docs, name) != docs.end());
  // Adding a listed document or removing an unlisted one has nothing to change, so the mission is
  // not saved again.
  if (add == listed) return false;
  if (add)
    docs.push_back(name);
  else
    std::erase(docs, name);
  json_put_value(mission, "docs", Json(docs));
  auto saved = save_mission_json(ctx, mission);
  if (!saved) return std::unexpected(saved.error());
  std::int64_t id = json_int_field(mission, "id");
  if (add)
    log_doc(fmt::format("'{}' belongs to mission {} ({} documents)", name, id, docs.size()));
  else
    log_doc(fmt::format("'{}' no longer belongs to mission {}; it stays with the project", name, id));
  return true;
}

}  // namespace

std::optional<fs::path> find_career_hub(const fs::path& hub) {
  // A career project has no other career project to send documents to; this also keeps doc_write
  // from calling its documents misplaced.
  if (lower_key(hub) == "career") return std::nullopt;
  fs::path parent = hub.parent_path();
  // Neighbours are searched only when the hub sits directly in a folder named "hub"; elsewhere,
  // sibling folders need not be projects.
  if (parent.filename() != "hub") return std::nullopt;
  // Sorted, so when several folders match, the first in byte order is chosen whatever order the
  // disk lists them in. A folder that cannot be opened leaves the set empty and the result is
  // none.
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    std::string n = system::utf8_lossy(entry.path().filename().string());
    if (n != "_all" && !n.starts_with('.')) names.insert(n);
  }
  for (const std::string& n : names)
    if (system::to_lower(strip_hash_suffix(n)) == "career") return parent / n;
  return std::nullopt;
}

// Handles writing, renaming and filing in one call, since a caller may ask for several together.
ToolReply doc_write(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  const std::string rename = std::string(system::trim(string_arg(arguments, "rename").value_or("")));
  auto given = string_arg(arguments, "name");
  std::optional<std::string> text = string_arg(arguments, "text");
  std::optional<std::string> parent = parent_arg(arguments);
  const std::string needs = "doc_write needs name and text.";
  // Text may be left out only when there is a rename or a parent to apply. Empty text still counts
  // as given and saves an empty document.
  if (!given || (!text && rename.empty() && !parent)) return std::unexpected(needs);
  const bool keep = bool_arg(arguments, "keep");
  const bool here = bool_arg(arguments, "here");
  const std::string& who = context.caller;
  const HubContext& own = call.project;
  const fs::path& hub = own.hub_dir;

  std::string project = std::string(system::trim(string_arg(arguments, "project").value_or("")));
  // Naming the session's own project falls through to the normal path below. On this branch
  // rename, keep and here have no effect, and text is required even when a parent is given.
  if (!project.empty() && system::to_lower(project) != lower_key(hub)) {
    const fs::path data = system::data_dir();
    bool all = approval_is_all(own, data);
    if (system::to_lower(project) != "career" && !all) {
      log_doc(fmt::format("doc_write by {} to project '{}' refused: approval is not all", who, project));
      return std::unexpected(std::string("Writing a document to another project requires approval \"all\"."));
    }
    if (!text) return std::unexpected(needs);
    auto target = find_hub_project(data, project, all);
    if (!target) return std::unexpected(target.error());
    const fs::path& there = target->hub_dir;
    // The reference is resolved in the target's hub, because that is where the document will be
    // read and written.
    std::string name = hub::doc_key(resolve_doc_ref(there, *given));
    auto saved = save_doc(there, name, *text);
    if (!saved) return std::unexpected(saved.error());
    // The name is taken back from the saved file, as saving may have shortened it; the event,
    // parent and reply all need the real one.
    name = hub::doc_key(system::utf8_lossy(saved->path.stem().string()));
    announce_written(there, name, who);
    if (parent)
      if (auto placed = apply_parent(there, name, *parent); !placed) return std::unexpected(placed.error());
    log_doc(fmt::format("'{}' written by {} to the notes of {}", name, who, display_name(there)));
    return fmt::format("saved {}{} in the notes of project {}; it stays there", name, id_note(there, name),
                       display_name(there));
  }

  std::string name = hub::doc_key(resolve_doc_ref(hub, *given));
  std::string base;
  bool renamed = false;
  // The rename comes first, so that text in the same call is saved under the new name and no
  // second document is left under the old one.
  if (!rename.empty()) {
    auto moved = rename_document(hub, name, rename);
    if (!moved) return std::unexpected(moved.error());
    std::string stored = hub::doc_key(system::utf8_lossy(moved->stem().string()));
    // A rename that ends at the same stored name does not count: base stays empty and is filled
    // further down as a plain save or as kept text.
    if (stored != name) {
      log_doc(fmt::format("a document renamed by {} with doc_write", who));
      base = text ? fmt::format("renamed '{}' to {} and saved it", name, stored)
                  : fmt::format("renamed '{}' to {}", name, stored);
      name = stored;
      renamed = true;
    }
  }
  auto where = resolve_doc_path(hub, name);
  if (!where) return std::unexpected(where.error());
  std::error_code ec;
  // Must be asked before the save, after which the file would exist either way. The folder and
  // mission steps below depend on it.
  const bool is_new = !fs::exists(where->path, ec);
  if (is_new && !text)
    return std::unexpected(fmt::format("There is no document named \"{}\": write it with text to make it.", name));

  std::string personal_note;
  // The folder search comes last in the test, so the disk is read only for text that looks
  // personal. A new document is sent back unsaved; an existing one is still handled and the reply
  // gets a hint to move it. Passing here true skips both.
  if (!here && looks_personal(name, text.value_or("")) && find_career_hub(hub)) {
    if (is_new) {
      log_doc(fmt::format("a new personal-looking document by {} sent back to be written to career", who));
      return std::unexpected(fmt::format(
          "Not saved: \"{}\" looks like the user's own business (a job hunt, an interview, pay or benefits), not this "
          "project's work. Write it again with project \"career\" to keep it in the career project's notes, or with "
          "here true if it is this project's work.",
          name));
    }
    personal_note = "; it looks like the user's own business: doc_move it to project career unless it is this project's work";
  }

  std::string cut_note;
  if (text) {
    // The gate runs before the save, so refused text never replaces the stored document. Its
    // result is kept for the entry recorded once the save has succeeded.
    auto gate = check_polish_gate(context, own, "doc", "saved", *text);
    if (!gate) return std::unexpected(gate.error());
    auto saved = save_doc(hub, name, *text);
    if (!saved) return std::unexpected(saved.error());
    std::string stored = hub::doc_key(system::utf8_lossy(saved->path.stem().string()));
    if (saved->cut)
      cut_note = fmt::format("; the name was over 240 bytes, so it was cut to \"{}\": read it by that name", stored);
    name = stored;
    record_polish_entry(context, own, "doc", *text, *gate, {}, false);
    announce_written(hub, name, who);
    // After a rename, base already tells of both the rename and the save, and must not be
    // overwritten.
    if (!renamed) base = fmt::format("saved {}", name);
  } else if (!renamed) {
    base = fmt::format("kept the text of {}", name);
  }

  // Runs after the save, so a new document has its file by the time it is placed.
  if (parent)
    if (auto placed = apply_parent(hub, name, *parent); !placed) return std::unexpected(placed.error());

  std::optional<Json> mission = session_mission_json(own, who, context.working_folder);
  std::string placement;
  if (!parent) {
    // A new document is filed in a folder when it will stay: there is no mission, or keep was
    // given. With a mission and no keep it joins the mission's list instead. A parent from the
    // caller rules out any automatic choice.
    if (is_new && (!mission || keep)) {
      auto filed = file_new_doc(hub, name);
      if (!filed) return std::unexpected(filed.error());
      placement = *filed;
    } else if (renamed) {
      // A renamed document on the mission's list gets no folder offer; others get a suggestion and
      // are not moved.
      auto docs = mission ? json_string_list_field(*mission, "docs").value_or(std::vector<std::string>{})
                          : std::vector<std::string>{};
      if (!(std::ranges::find(docs, name) != docs.end())) placement = offer_folder_for_renamed(hub, name);
    }
  }

  if (!keep) {
    if (mission && is_new) {
      auto added = change_mission_docs(own, *mission, name, true);
      if (!added) return std::unexpected(added.error());
      // The personal note is left out because it is set only for documents that already existed.
      return fmt::format("saved {}{} with mission {}; it goes to the Trash when the mission is merged{}", name,
                         id_note(hub, name), json_int_field(*mission, "id"), cut_note);
    }
    // Reached for existing documents, or when there is no mission. An existing document is not
    // added to the mission by being rewritten.
    return base + id_note(hub, name) + cut_note + personal_note + placement;
  }
  // Keeping a document takes it off the mission's list, so it no longer goes with the mission. The
  // test looks for an error, not at the bool inside: a document that was not listed gives false,
  // which is a success.
  if (mission)
    if (auto removed = change_mission_docs(own, *mission, name, false); !removed)
      return std::unexpected(removed.error());
  log_doc(fmt::format("'{}' kept as a project document by {}", name, who));
  return base + "; it stays in the project's notes" + id_note(hub, name) + cut_note + personal_note + placement;
}

}  // namespace bm::mcp
