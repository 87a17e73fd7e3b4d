// Every record file read by its reader and saved by its writer, one table over all kinds:
// a file in the writer's own form comes back byte for byte, keys a newer version wrote
// survive where the record keeps them, and a damaged file is named and left as it is.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_folders.h"
#include "bot/bot_record.h"
#include "bot/github_listing.h"
#include "bot/web_watch.h"
#include "browser/window_registry.h"
#include "calendar/calendar_events.h"
#include "crm/crm_file.h"
#include "crm/crm_update.h"
#include "hub/hub_folders.h"
#include "hub/mission_record.h"
#include "hub/retry_record.h"
#include "mail/mail_site.h"
#include "mail/mime_walk.h"
#include "mail/store.h"
#include "phone/phone_account.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/memory_peak.h"
#include "system/memory_today.h"
#include "system/wait_detail.h"
#include "vault/vault_item.h"
#include "workflow/scheduled_tasks.h"
#include "workflow/workflow_file.h"

namespace bm {
namespace {

namespace fs = std::filesystem;
using Saved = std::expected<void, std::string>;

// The directory iterator gives entries in no fixed order, so the names are sorted to let a test
// compare the whole list with one expected vector.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads a stored sample from the source tree, so the tests work on a copy of its text and never
// write to the sample itself.
std::string fixture(std::string_view name) {
  return testing::read_existing(testing::source_path(fmt::format("core/tests/records/fixtures/{}", name)));
}

// Records held as text inside other files: the text is read by the record's reader and
// written back by its writer into the same file.
template <typename Decode, typename Encode>
Saved through_text(const fs::path& file, Decode&& decode, Encode&& encode) {
  // The text is a temporary that ends with this statement, so a decoder used here must return a
  // record that owns its data and keeps no view into the text. When decoding fails, the function
  // returns before the write and the file keeps its bytes.
  auto record = decode(testing::read_existing(file));
  if (!record) return std::unexpected(record.error());
  testing::write_file(file, encode(*record));
  return {};
}

// One row of the round trip: the sample to copy, the name to copy it to, and the call that reads
// it and saves it again. A new kind of record needs only a row here and a sample file.
struct Kind {
  // Name of the sample under the fixtures folder; it also labels the row in a failure message.
  const char* fixture;
  const char* file;          // the name the record's owner gives the file
  // Looked up as plain text in the saved file, so the spacing must match the writer's layout: the
  // mail and memory rows have a blank after the colon, the others have none. A null pointer skips
  // the lookup.
  const char* newer_key;     // a key of a newer version that the record keeps, or none
  // Takes the full path of the copy. Rows whose reader or writer works on a folder pass the parent
  // path, which is why the copy must carry the owner's file name.
  std::function<Saved(const fs::path& file)> read_and_save;
};

// Each row calls the reader and writer of its own kind and turns their results into the common
// Saved, so one loop can run them all. Readers that take text go through through_text; those with
// file or folder functions are called directly.
const Kind kKinds[] = {
    {"crm.json", "crm.json", "\"currency\":\"EUR\"",
     [](const fs::path& file) { return crm::serialize_crm_store(crm::read_crm_store(file, true), file); }},
    {"calendar.json", "calendar.json", "\"wkst\":\"MO\"",
     [](const fs::path& file) {
       // The reader gets the folder and finds calendar.json in it by name, while the writer gets
       // the file path; both must mean the same file for the comparison to say anything.
       return calendar::serialize_calendar_store(calendar::read_calendar(file.parent_path()), file);
     }},
    {"scout.json", "scout.json", "\"probe_by\":\"me\"",
     [](const fs::path& file) -> Saved {
       // The local variable has the same name as the namespace. That is allowed because a name
       // before a double colon is looked up among namespaces and types only, so the call to
       // serialize_bots below still finds the namespace.
       auto bot = bot::parse_bot(testing::read_existing(file));
       if (!bot) return std::unexpected(bot.error());
       return bot::serialize_bots(*bot, file);
     }},
    {"vault-items.json", "vault-items.json", "\"colour\":{\"r\":1}",
     [](const fs::path& file) { return through_text(file, vault::parse_vault_items, vault::serialize_vault_items); }},
    {"mail.json", "mail.json", "\"theme\": \"dark\"",
     [](const fs::path& file) -> Saved {
       auto kept = mail::parse_mail_site_file(testing::read_existing(file));
       if (!kept) return std::unexpected(kept.error());
       // Only the site is handed over. The theme key of the sample can therefore survive only if
       // the save takes it from the file already in the folder, so the file must still be there
       // when this runs.
       auto saved = mail::save_mail_site(file.parent_path(), kept->site);
       if (!saved) return std::unexpected(saved.error());
       return {};
     }},
    {"step.json", "step.json", "\"authorNote\":\"x\"",
     [](const fs::path& file) {
       // A step is a value inside a larger JSON text, so it is parsed to a tree first and written
       // through a JsonWriter, whose take() hands out the finished text.
       return through_text(
           file, [](const std::string& text) { return workflow::read_step_value(Json::parse(text)); },
           [](const workflow::Step& step) {
             system::JsonWriter out;
             workflow::write_step(step, out);
             return out.take();
           });
     }},
    // A mission file with its usage-limit retry record read and put back as the resume does.
    {"mission.json", "7.json", "\"laterKey\":{\"x\":1}",
     [](const fs::path& file) {
       return through_text(
           file,
           [](const std::string& text) -> std::expected<hub::Mission, std::string> {
             // Decoding happens in two layers: the mission itself, then the retry record kept
             // among its extra keys. Both must succeed before the mission is encoded again.
             auto mission = hub::decode_mission(text);
             if (!mission) return mission;
             // A missing key gives a null pointer, which becomes an empty retry and then an error
             // below. A sample without the record thus fails the row instead of passing with the
             // retry code never run.
             const Json* stored = mission->extra.find("usageLimitResume");
             auto retry = stored ? hub::retry_from_json(*stored) : std::nullopt;
             if (!retry) return std::unexpected(std::string("no retry record"));
             // The record goes back under the same key. The byte comparison then also demands that
             // replacing a value leaves the key at its place among the others.
             mission->extra.set("usageLimitResume", hub::retry_json(*retry));
             return mission;
           },
           hub::encode_mission);
     }},
    // These records drop keys they do not know, as their owners specify.
    {"account.json", "account.json", nullptr,
     [](const fs::path& file) {
       // Both calls take the folder, and the account passes between them unchanged, so any
       // difference in the file comes from the reader or the writer.
       return phone::write_phone_account(file.parent_path(), phone::read_phone_account(file.parent_path()));
     }},
    {"scheduled.json", "scheduled.json", nullptr,
     [](const fs::path& file) {
       // The serializer can fail, but through_text expects plain text from its encoder. A failure
       // makes value() throw, which ends the test as failed before the file is written.
       return through_text(file, workflow::parse_scheduled_items,
                           [](const auto& items) { return workflow::serialize_scheduled_items(items).value(); });
     }},
    {"web-outcome.json", "web.json", nullptr,
     [](const fs::path& file) { return through_text(file, bot::read_web_outcome, bot::serialize_web_outcome); }},
    {"github-outcome.json", "github.json", nullptr,
     [](const fs::path& file) {
       return through_text(file, bot::read_github_outcome, bot::serialize_github_outcome);
     }},
    {"wait-detail.json", "wait.json", nullptr,
     [](const fs::path& file) {
       // The detail is converted to and from a JSON tree, so the text form comes from parse and
       // dump and not from the record's own functions.
       return through_text(
           file, [](const std::string& text) { return system::wait_detail_from_json(Json::parse(text)); },
           [](const system::WaitDetail& detail) { return system::wait_detail_to_json(detail).dump(); });
     }},
    {"agent-windows.json", "agent-windows.json", nullptr,
     [](const fs::path& file) { return through_text(file, browser::parse_agent_windows, browser::encode_agent_windows); }},
    {"attachments.json", "attachments.json", nullptr,
     [](const fs::path& file) {
       // The declared return type of the first lambda gives through_text what it needs: a result
       // it can test and an error that is a string.
       return through_text(
           file,
           [](const std::string& text) -> std::expected<std::vector<mail::AttachmentInfo>, std::string> {
             return mail::parse_attachments_json(text);
           },
           mail::encode_attachment_list);
     }},
    {"peak.json", "peak.json", nullptr,
     [](const fs::path& file) {
       return through_text(
           file,
           [](const std::string& text) {
             // The reader works on the text passed in, which stays alive until the decode call in
             // through_text has returned.
             system::JsonReader reader(text);
             return system::read_peak(reader);
           },
           [](const system::Peak& peak) { return system::json_text(system::write_peak(peak), system::JsonLayout::indented); });
     }},
    {"memory-today.json", "memory-today.json", "\"later\": \"kept\"",
     [](const fs::path& file) -> Saved {
       // Parsing is done from the text here so that an error reaches the test; the write then
       // takes the folder and picks the file name itself.
       auto today = system::parse_memory_today(testing::read_existing(file));
       if (!today) return std::unexpected(today.error());
       return system::write_memory_today(file.parent_path(), *today);
     }},
    {"folder.json", "folder.json", nullptr,
     [](const fs::path& file) -> Saved {
       // The reader's result holds no error text, so the message is supplied here. The path it
       // read is given back to create_hub_folder, which must write the same folder.json for a
       // folder that already has one.
       auto folder = hub::read_folder_json(file.parent_path());
       if (!folder) return std::unexpected(std::string("folder.json did not read"));
       return hub::create_hub_folder(file.parent_path(), folder->path);
     }},
};

// Each kind gets its own temporary folder, so the final folder listing can hold only what that
// row's reader and writer made.
TEST(RecordFiles, EachKindReadAndSavedUnchangedStaysByteForByte) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.fixture);
    testing::TempDir dir;
    const std::string before = fixture(kind.fixture);
    // The copy sits in a subfolder of its own under the owner's name, for example the sample
    // mission.json becomes hub/7.json. Folder-based readers would not find it under another name.
    const fs::path file = dir / "hub" / kind.file;
    testing::write_file(file, before);
    testing::LogSince log;
    auto saved = kind.read_and_save(file);
    // Stops the test at the first kind that cannot be read or saved, since comparing the bytes
    // would tell nothing more.
    ASSERT_TRUE(saved) << saved.error();
    const std::string after = testing::read_existing(file);
    EXPECT_EQ(after, before);
    // With the text already compared, this shows that the sample itself holds the newer key. A
    // sample that lost the key would otherwise still pass the comparison.
    if (kind.newer_key) EXPECT_NE(after.find(kind.newer_key), std::string::npos) << after;
    // The whole list is compared, so a temporary, lock or backup file next to the record fails the
    // row.
    EXPECT_EQ(folder_names(file.parent_path()), std::vector<std::string>{kind.file})
        << "no temporary file is left beside it";
  }
}

// A change asked of a store whose file is damaged is refused: the file is named in the log
// and stays as it was, never replaced by an empty store with the change in it.
TEST(RecordFiles, ADamagedFileIsNamedAndNeverOverwrittenByAChange) {
  // One store with a damaged file and an ordinary change to make to it. The change gets the
  // folder, as the program's callers do, and must come back as an error.
  struct Case {
    const char* file;
    const char* damaged;
    // An empty pair of braces takes the size of the damaged text, and {path} takes the full path;
    // a row may use either, both or neither.
    const char* logged;  // formatted with the file's path
    std::function<Saved(const fs::path& folder)> change;
  };
  // Only the crm text is cut off in the middle of its JSON. The other rows are well-formed JSON
  // whose content the record's reader does not accept, such as a number for the mail site or a
  // word for a task's time.
  const Case cases[] = {
      {"crm.json", R"({"accounts":[{"id":"A1")", "could not read crm.json ({} bytes)",
       [](const fs::path& folder) {
         // The callback itself reports success, so the expected error can come only from
         // update_crm refusing the damaged file.
         return crm::update_crm(folder, false, [](crm::CrmStore& store) -> Saved {
           store.accounts.push_back(crm::Account{.id = "A2", .name = "New"});
           return {};
         });
       }},
      {"calendar.json", R"({"events":[{"id":"E1","title":"T"}]})", "could not read {path} ({} bytes)",
       [](const fs::path& folder) {
         return calendar::change_calendar(folder, [](calendar::CalendarStore& store) {
           return calendar::append_calendar_event(store, calendar::Event{.id = "E2", .title = "New"});
         });
       }},
      {"scheduled.json", R"([{"at":"soon"}])", "scheduled.json left as it is:",
       [](const fs::path& folder) -> Saved {
         // The task is due 3600 seconds after now and has a text, so the refusal cannot come from
         // a time already past or an empty task.
         const std::int64_t now = std::time(nullptr);
         workflow::ScheduledItem task = workflow::new_scheduled_item(now + 3600, "remind", now);
         task.text = "x";
         auto added = workflow::add_scheduled_entry(folder, task, now);
         if (!added) return std::unexpected(added.error());
         return {};
       }},
      {"mail.json", R"({"site":7})", "mail site not changed: {path} does not read",
       [](const fs::path& folder) -> Saved {
         auto saved = mail::save_mail_site(folder, "mail.example.org");
         if (!saved) return std::unexpected(saved.error());
         return {};
       }},
      {"account.json", R"({"devices":[{"id":"d1","name":"Phone"}]})", "{path} does not read: left as it is",
       [](const fs::path& folder) -> Saved {
         // The read returns an account even for a damaged file, with no error to check. The
         // refusal must therefore come from the write, which has to look at the file on disk
         // before it replaces it.
         phone::AccountFile account = phone::read_phone_account(folder);
         account.enabled = true;
         return phone::write_phone_account(folder, account);
       }},
      {"memory-today.json", R"({"peak":{"at":1}})", "{path} does not read: left as it is",
       [](const fs::path& folder) -> Saved {
         // As with the phone account, the read yields a usable value from a damaged file, and it
         // is the write that must refuse.
         system::MemoryToday today = system::read_memory_today(folder, static_cast<double>(std::time(nullptr)));
         today.slept.emplace_back("s1", 1'048'576);
         return system::write_memory_today(folder, today);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::TempDir dir;
    const fs::path folder = dir / "data";
    const fs::path file = folder / c.file;
    testing::write_file(file, c.damaged);
    // Started after the damaged file is in place, so the lines looked at below belong to this
    // row's change.
    testing::LogSince log;
    auto changed = c.change(folder);
    // Must stay an assertion: the next line reads the error, which exists only when the change
    // failed.
    ASSERT_FALSE(changed);
    SCOPED_TRACE(changed.error());
    EXPECT_EQ(testing::read_existing(file), c.damaged);
    // The pattern comes from the table at run time, so it is marked as such for fmt. The cut-off
    // crm text has 23 bytes, so its row expects "could not read crm.json (23 bytes)"; patterns
    // that use fewer arguments ignore the rest.
    const std::string expected = fmt::format(fmt::runtime(c.logged), std::string_view(c.damaged).size(),
                                             fmt::arg("path", file.string()));
    EXPECT_TRUE(log.has(expected)) << expected << "\n" << log.text();
  }
}

}  // namespace
}  // namespace bm
