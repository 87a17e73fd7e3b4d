/*
 * Checks the document features at two levels. DocFiles and PersonalDocs tests call the functions
 * directly in this process, while DocTools tests send tool calls to a started server and compare
 * its whole answers. Both levels lay plain files in a temporary hub, act on them, then read the
 * files back, because a document's state is spread over its own file, `.tree.json`,
 * `.comments.json`, the mission records and `doc-moves.jsonl`. Steps inside a test often build on
 * earlier ones, so their order matters. The refusal tests also check that the stored files stayed
 * as they were.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>

#include "hub/doc_names.h"
#include "hub_session.h"
#include "tools/doc_files.h"
#include "tools/personal_docs.h"

namespace bm::mcp::testing {
namespace {

using namespace std::chrono_literals;

// The same visible word in two byte forms: here a plain e followed by the combining accent U+0301,
// six bytes in all, and below the single character U+00E9, five bytes. A plain byte comparison
// would treat them as two names, which is what the tests using this pair guard against.
std::string decomposed_cafe() { return "Cafe\xCC\x81"; }
std::string composed_cafe() { return "Caf\xC3\xA9"; }

// Reads the file afresh at each call, so a check after a change sees what is on disk. Comparing
// parsed values also keeps the tests independent of spacing in the file.
Json read_json(const fs::path& path) { return Json::parse(read_file_text(path)); }

// The document file, stamped so that listings order it by `age_s` seconds ago.
void put_doc(const fs::path& hub, const std::string& stem, const std::string& text, int age_s) {
  // The stem is used as given, without cleaning or composing it, so a test can place a file whose
  // name the save function itself would not produce.
  fs::path file = hub / "docs" / (stem + ".md");
  write_file(file, text);
  // The stamp has to come after the write, since writing sets the modification time to now and
  // would undo it. A larger age means an older document, so it is listed later.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
}

// --- the operations on the files, run in this process against a temporary hub ---

class DocFiles : public HubSession {};

// Covers the pure name functions that the file operations rest on; no document is written here.
TEST_F(DocFiles, NamesKeysAndLinks) {
  struct {
    std::string given, key;
  } keys[] = {
      {"  Plan.md ", "Plan"},
      {"Plan", "Plan"},
      {"Plan.md.md", "Plan.md"},
      {".md", ""},
      {decomposed_cafe(), composed_cafe()},
  };
  // A key is the name without outer spaces and without one `.md`, in composed form. Only one
  // ending is taken off, so "Plan.md.md" becomes "Plan.md", and ".md" leaves an empty key, which
  // saving and reading refuse.
  for (const auto& k : keys) EXPECT_EQ(hub::doc_key(k.given), k.key) << k.given;

  // Three closed links give two names: the label after the bar is dropped, so the first two both
  // mean A and are given once, and B.md loses its ending. The unclosed "[[C" is no link.
  EXPECT_EQ(wiki_links("see [[A|the a]] and [[A]] and [[B.md]] then [[C"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(wiki_links("[[ ]] [[|x]]"), std::vector<std::string>{});

  // A suffix is a dash and eight characters, counted as characters and not bytes: the four
  // accented letters and "xxxx" make eight characters but twelve bytes, and are still cut. They
  // need not be hex digits. "my-shop" keeps its ending because "shop" has only four.
  struct {
    std::string text, stripped;
  } hashes[] = {{"shop-1a2b3c4d", "shop"}, {"my-shop", "my-shop"}, {"a-b-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9xxxx", "a-b"},
                {"nodash12345678", "nodash12345678"}};
  for (const auto& h : hashes) EXPECT_EQ(strip_hash_suffix(h.text), h.stripped) << h.text;

  // A project can be named by its whole folder name or by that name without the suffix, in any
  // letter case. "shop-abc" does not match "shop" because three characters are no suffix, and
  // "my-shop" does not match because a shared ending is not enough.
  struct {
    std::string folder, wanted;
    bool matches;
  } projects[] = {
      {"shop-1a2b3c4d", "shop", true},        {"SHOP-12345678", "shop", true},
      {"shop-abc", "shop", false},            {"shops-1a2b3c4d", "shop", false},
      {"Shop-1a2b3c4d", "shop-1a2b3c4d", true}, {"my-shop", "my-shop", true},
      {"my-shop", "shop", false},
  };
  for (const auto& p : projects) EXPECT_EQ(project_name_matches(p.folder, p.wanted), p.matches) << p.folder;
}

TEST_F(DocFiles, ListingOrdersByTimeAndKeepsFolderOrderForTies) {
  // A hub folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_doc_files(hub / "nowhere").empty());
  put_doc(hub, "Old", "x", 300);
  put_doc(hub, "New", "x", 10);
  put_doc(hub, ".notes", "x", 100);
  write_file(hub / "docs" / ".md", "not a document");
  write_file(hub / "docs" / "data.json", "{}");
  // The ages 10, 100 and 300 seconds give this order whatever the order of writing. A leading dot
  // does not hide ".notes", but a file called just ".md" has no name left and is skipped, as is
  // the JSON file.
  EXPECT_EQ(list_doc_files(hub), (std::vector<std::string>{"New", ".notes", "Old"}));

  // Ties keep the order in which the folder gives the entries.
  auto tie = fs::file_time_type::clock::now() - 50s;
  // The order of a directory's entries is not specified, so the expected order is read from the
  // folder itself instead of being written down. It is read after the last write, and all three
  // files carry the identical time point, so only the folder order can decide.
  std::vector<std::string> folder_order;
  for (const auto& stem : {"T1", "T2", "T3"}) write_file(hub / "docs" / (std::string(stem) + ".md"), "x");
  for (const auto& stem : {"T1", "T2", "T3"}) fs::last_write_time(hub / "docs" / (std::string(stem) + ".md"), tie);
  for (const auto& entry : fs::directory_iterator(hub / "docs")) {
    std::string file = entry.path().filename().string();
    // The older documents in this folder do not begin with T, so the filter leaves the three tied
    // files; two characters of "T1.md" are its name.
    if (file.starts_with("T")) folder_order.push_back(file.substr(0, 2));
  }
  std::vector<std::string> listed;
  for (const auto& name : list_doc_files(hub))
    if (name.starts_with("T")) listed.push_back(name);
  EXPECT_EQ(listed, folder_order);
}

TEST_F(DocFiles, SavingReadingAndLongNames) {
  // No docs folder yet: a save makes it.
  auto saved = save_doc(hub, " Plan.md ", "first");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, hub / "docs" / "Plan.md");
  EXPECT_FALSE(saved->cut);
  // The document was saved as " Plan.md " and is read as "Plan": both calls reduce the name to the
  // same key, so any spelling of it reaches the one file. The second save below overwrites instead
  // of adding a file.
  EXPECT_EQ(read_doc(hub, "Plan"), "first");
  ASSERT_TRUE(save_doc(hub, "Plan", "second"));
  EXPECT_EQ(read_doc(hub, "Plan.md"), "second");

  // A decomposed name written by another program is the same document.
  write_file(hub / "docs" / (decomposed_cafe() + ".md"), "cafe");
  // The file on disk has the six-byte spelling and the request the five-byte one. Where file names
  // are compared byte by byte, opening a path built from the key would miss it, so the lookup has
  // to compare composed names.
  EXPECT_EQ(read_doc(hub, composed_cafe()), "cafe");

  // Each of these has nothing left once spaces, dots or the ending are removed. Reading gives the
  // same refusal as saving, so an empty name is not reported as a missing document.
  struct {
    std::string name, error;
  } refused[] = {{"   ", "The document needs a name."}, {"...", "The document needs a name."}, {".md", "The document needs a name."}};
  for (const auto& r : refused) {
    EXPECT_EQ(save_doc(hub, r.name, "x").error(), r.error) << r.name;
    EXPECT_EQ(read_doc(hub, r.name).error(), r.error) << r.name;
  }
  EXPECT_EQ(read_doc(hub, "Missing").error(), "There is no document named \"Missing\".");

  // Characters a file name cannot hold become dashes, so a name never leaves the folder.
  auto odd = save_doc(hub, "a/../../b", "x");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->path.parent_path(), hub / "docs");
  // Each slash turns into a dash and the dots stay, since without separators they are only
  // characters in one file name.
  EXPECT_EQ(odd->path.filename(), "a-..-..-b.md");
  auto dashes = save_doc(hub, "<>:", "x");
  ASSERT_TRUE(dashes);
  // Three forbidden characters make three dashes, which is a usable name, unlike the three dots
  // refused above.
  EXPECT_EQ(dashes->path.filename(), "---.md");

  // 241 bytes: cut on a character boundary, logged, and found again by the long name.
  std::string long_name = std::string(239, 'a') + "\xC3\xA9";
  // The limit is 240 bytes and the accented letter takes bytes 240 and 241. Cutting at 240 would
  // leave half a character, so the cut goes back to 239.
  ASSERT_EQ(long_name.size(), 241u);
  auto cut = save_doc(hub, long_name, "long");
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cut);
  // The limit is on the name alone: the `.md` comes on top of it.
  EXPECT_EQ(cut->path.filename().string(), std::string(239, 'a') + ".md");
  // Reading has to shorten the name by the same rule as saving, otherwise a caller who kept the
  // long name could not find the document again.
  EXPECT_EQ(read_doc(hub, long_name), "long");
  std::string log = read_file_text(system::data_dir() / "logs" / "brindlemor.log");
  EXPECT_NE(log.find("name of 241 bytes cut to 239 to fit 240 bytes"), std::string::npos) << log;

  // The size limit is inclusive, and a refused text leaves the document as it was.
  EXPECT_TRUE(save_doc(hub, "Big", std::string(kMaxDocTextBytes, 'x')));
  // One byte over the limit is refused before anything is written, which the read below proves:
  // Plan still holds the text of its last successful save.
  EXPECT_EQ(save_doc(hub, "Plan", std::string(kMaxDocTextBytes + 1, 'x')).error(),
            "A document can hold at most 1000000 bytes. Split it into several.");
  EXPECT_EQ(read_doc(hub, "Plan"), "second");

  // Invalid UTF-8 is read with replacement characters.
  write_file(hub / "docs" / "Bytes.md", std::string("a\xFF" "b"));
  // The byte FF cannot occur in UTF-8 and comes back as U+FFFD, the bytes EF BF BD. The literals
  // are split before the b because a hex escape takes in every hex digit that follows, and b is
  // one.
  EXPECT_EQ(read_doc(hub, "Bytes"), "a\xEF\xBF\xBD" "b");
}

TEST_F(DocFiles, ReferencesAreGivenOnceAndKeepTheTree) {
  // "Gone" has a parent and an id but no file, so it stands for a deleted document whose entries
  // are left over. The pin and the unknown key "other" must outlive the next write.
  write_file(hub / "docs" / ".tree.json",
             R"({"parents":{"Gone":"Plan"},"ids":{"Gone":"aaaaaa"},"pinned":["Plan"],"other":1})");
  put_doc(hub, "Plan", "x", 5);
  // No such document: nothing is given and nothing is written.
  std::string before = read_file_text(hub / "docs" / ".tree.json");
  EXPECT_EQ(doc_reference(hub, "Nothing"), std::nullopt);
  // Compares the raw text, so even a rewrite with the same content but other spacing would fail
  // here.
  EXPECT_EQ(read_file_text(hub / "docs" / ".tree.json"), before);

  auto first = doc_reference(hub, "Plan.md");
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::regex_match(*first, std::regex("doc:[0-9a-f]{6}"))) << *first;
  // The second call, with the name spelled differently, must return the stored id and not draw a
  // new one, or references already handed out would stop working.
  EXPECT_EQ(doc_reference(hub, "Plan"), first);
  Json tree = read_json(hub / "docs" / ".tree.json");
  // The tree stores the bare six digits, so the four characters of "doc:" are cut off before
  // comparing.
  EXPECT_EQ(tree["ids"], Json({{"Plan", first->substr(4)}}));  // the gone document's id is pruned
  EXPECT_EQ(tree["parents"], Json::object());
  EXPECT_EQ(tree["pinned"], Json::array({"Plan"}));
  EXPECT_EQ(tree["other"], 1);
  EXPECT_EQ(resolve_doc_ref(hub, *first), "Plan");
  // An unknown reference comes back unchanged instead of as an error. The caller then looks it up
  // as a name, and the message about a missing document shows what was asked for.
  EXPECT_EQ(resolve_doc_ref(hub, "doc:ffffff"), "doc:ffffff");
}

TEST_F(DocFiles, JsonRecordsByCreation) {
  fs::path folder = hub / "alerts";
  write_file(folder / "a.json", R"({"created":12})");
  write_file(folder / "b.json", R"({"created":1.5})");
  write_file(folder / "c.json", R"({"created":"soon"})");
  write_file(folder / "d.json", "{broken");
  write_file(folder / "e.txt", R"({"created":3})");
  write_file(folder / "f.json", R"([1,2])");
  std::vector<fs::path> entries;
  for (const auto* name : {"a.json", "b.json", "c.json", "d.json", "e.txt", "f.json", "g.json"})
    entries.push_back(folder / name);
  // A record whose "created" is no number still counts, with 0. Broken JSON, a list at the top
  // level, another file ending and a file that does not exist are left out without failing the
  // rest. The order of the given entries is kept.
  EXPECT_EQ(list_json_records_created(entries),
            (std::vector<JsonRecordCreated>{{"a", 12}, {"b", 1.5}, {"c", 0}}));
}

// --- the tools, over a real `brindlemor-zor mcp` ---

TEST_F(DocFiles, RenamesCarryTitleLinksTreeCommentsAndMissions) {
  // Sets up each place that can mention the name: the title line, links with and without a label,
  // the tree as both child and parent, the id, the pin, the comments and a mission's list.
  put_doc(hub, "Plan", "# Plan\nShip it.", 30);
  put_doc(hub, "Notes", "See [[Plan]], [[Plan|the plan]] and [[plan]].", 20);
  put_doc(hub, "Child", "under the plan", 10);
  write_file(hub / "docs" / ".tree.json",
             R"({"parents":{"Child":"Plan","Plan":"Notes"},"ids":{"Plan":"3f9a2c"},"pinned":["Plan"],"keep":1})");
  write_file(hub / "docs" / ".comments.json", R"({"Plan":[{"id":"c1","quote":"Ship","author":"u","text":"t"}]})");
  put_mission({{"id", 3}, {"title", "m"}, {"status", "running"}, {"docs", {"Plan", "Other"}}});

  // Calls the rename directly, so these checks need no server.
  auto renamed = rename_document(hub, "Plan", "Roadmap");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, hub / "docs" / "Roadmap.md");
  EXPECT_FALSE(fs::exists(hub / "docs" / "Plan.md"));
  EXPECT_EQ(read_file_text(hub / "docs" / "Roadmap.md"), "# Roadmap\nShip it.");
  // Links in another letter case name another document and stay.
  EXPECT_EQ(read_file_text(hub / "docs" / "Notes.md"), "See [[Roadmap]], [[Roadmap|the plan]] and [[plan]].");
  Json tree = read_json(hub / "docs" / ".tree.json");
  // Plan was the value in Child's entry and the key of its own, and both are replaced. Missing
  // either would detach a document from its place in the tree.
  EXPECT_EQ(tree["parents"], Json::parse(R"({"Child":"Roadmap","Roadmap":"Notes"})"));
  // The id stays with the document under its new name, so references given out before the rename
  // still lead to it.
  EXPECT_EQ(tree["ids"], Json::parse(R"({"Roadmap":"3f9a2c"})"));
  EXPECT_EQ(tree["pinned"], Json::parse(R"(["Roadmap"])"));
  EXPECT_EQ(tree["keep"], 1);
  EXPECT_EQ(read_json(hub / "docs" / ".comments.json"),
            Json::parse(R"({"Roadmap":[{"id":"c1","quote":"Ship","author":"u","text":"t"}]})"));
  // Only the renamed entry changes and the order is kept. "Other" stays although no such document
  // exists here, so a rename does not tidy the list.
  EXPECT_EQ(mission_json(3)["docs"], Json::parse(R"(["Roadmap","Other"])"));
  EXPECT_EQ(read_file_text(hub / "doc-moves.jsonl"), "[\"Plan\",\"Roadmap\"]\n");

  // Each rename leaves one more line; a first line that is not the bare title stays.
  put_doc(hub, "Draft", "# Draft (v2)\ntext", 5);
  ASSERT_TRUE(rename_document(hub, "Draft", "Final"));
  EXPECT_EQ(read_file_text(hub / "docs" / "Final.md"), "# Draft (v2)\ntext");
  EXPECT_EQ(read_file_text(hub / "doc-moves.jsonl"), "[\"Plan\",\"Roadmap\"]\n[\"Draft\",\"Final\"]\n");
  put_doc(hub, "Solo", "# Solo", 5);
  ASSERT_TRUE(rename_document(hub, "Solo", "Alone"));
  EXPECT_EQ(read_file_text(hub / "docs" / "Alone.md"), "# Alone");
}

TEST_F(DocFiles, RefusedRenamesChangeNothing) {
  put_doc(hub, "Plan", "# Plan", 30);
  put_doc(hub, "Roadmap", "other", 20);
  put_doc(hub, "plan2", "x", 10);
  // The same name, written another way, is no rename at all.
  auto same = rename_document(hub, "Plan", "  Plan.md ");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, hub / "docs" / "Plan.md");
  EXPECT_EQ(rename_document(hub, "Plan", "Roadmap").error(), "A document named \"Roadmap\" is already there.");
  EXPECT_EQ(rename_document(hub, "Missing", "New").error(), "There is no document named \"Missing\".");
  EXPECT_EQ(rename_document(hub, "Plan", " ... ").error(), "The document needs a name.");
  EXPECT_EQ(read_file_text(hub / "docs" / "Plan.md"), "# Plan");
  EXPECT_EQ(read_file_text(hub / "docs" / "Roadmap.md"), "other");
  // Covers the renames so far, the same-name one and the three refused ones. It must stand before
  // the next rename, which does take place.
  EXPECT_FALSE(fs::exists(hub / "doc-moves.jsonl"));
  // Only the letter case changes: the one file takes the new name.
  ASSERT_TRUE(rename_document(hub, "plan2", "Plan2"));
  // The check for a taken name must not mistake the file itself for another document. The second
  // expectation can hold only on a file system that tells letter case apart.
  EXPECT_TRUE(fs::exists(hub / "docs" / "Plan2.md"));
  EXPECT_FALSE(fs::exists(hub / "docs" / "plan2.md"));
}

TEST(PersonalDocs, CareerPhrasesWeakSignsAndCandidates) {
  // A name like "My resume" is enough alone, while a text needs three different signs. A repeated
  // one adds nothing: "my salary, salary" and a cover letter are two. The repeated mentions of
  // candidates turn a text with three signs back to not personal. Word endings are accepted, as in
  // "jobs hunting", but other words in between are not, as in "a job to hunt".
  struct {
    std::string name, text;
    bool personal;
  } cases[] = {
      {"My resume", "", true},
      {"Notes", "", false},
      {"Notes", "my cover letter and the job offer", false},
      {"Notes", "my cover letter, the job offer and my salary", true},
      {"Notes", "my salary, salary, and the cover letter", false},
      {"Notes", "cover letter, job offer, my salary, and a final candidate among candidates and candidates", false},
      {"Notes", "salary negotiations after the job offer and the cover letter", true},
      {"Notes", "jobs hunting with my cover letter and job offer", true},
      {"Notes", "a job to hunt with my cover letter and job offer", false},
      {"메모", "연봉협상을 하고 면접 이력서", true},
      {"Notlar", "İş görüşmesi, özgeçmiş ve maaş beklentisi", true},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_personal(c.name, c.text), c.personal) << c.name << ": " << c.text;
  PhraseText korean = prepare_phrase_text("연봉협상을");
  // The space in a phrase must be in the text too, so each spelling needs its own phrase. The
  // unspaced one is found although a particle is attached to the word.
  EXPECT_EQ(count_phrase(korean, "연봉 협상"), 0u);
  EXPECT_EQ(count_phrase(korean, "연봉협상"), 1u);
  EXPECT_EQ(count_phrase(prepare_phrase_text("Candidates and a candidate"), "candidate"), 2u);
  // An empty phrase counts as zero and not as a match at each position.
  EXPECT_EQ(count_phrase(prepare_phrase_text("anything"), ""), 0u);
}

class DocTools : public HubSession {
 protected:
  // The server is not started here. Each test calls start() itself, so it can place files or set
  // the environment first.
  void SetUp() override { own_session(); }

  // Makes a second project and its hub, and returns the hub folder, not the project folder, so
  // callers can look into its docs directly.
  fs::path other_hub(const std::string& name) {
    fs::path folder = system::data_dir() / "repos" / name;
    fs::create_directories(folder);
    fs::path other = hub::hub_folder_name(folder, system::data_dir());
    // An EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a path.
    EXPECT_TRUE(hub::create_hub_folder(other, folder));
    return other;
  }
};

TEST_F(DocTools, ListShowsTheTreeWithIds) {
  start();
  EXPECT_EQ(call("doc_list"), ok("(no documents)"));
  put_doc(hub, "Guide", "g", 10);
  put_doc(hub, "Setup", "s", 20);
  put_doc(hub, "Deep", "d", 30);
  put_doc(hub, "Orphan", "o", 5);
  put_doc(hub, "Ping", "p", 40);
  put_doc(hub, "Pong", "p", 50);
  // The tree has a chain of three, a child whose parent has no file, and two documents that are
  // each other's parent. None may vanish from the list: Orphan is shown at the top, and the loop
  // is opened at Ping with Pong below it. Orphan is the newest file yet stands after Guide, so the
  // top level does not follow the file times.
  write_file(hub / "docs" / ".tree.json",
             Json({{"parents", {{"Setup", "Guide"}, {"Deep", "Setup"}, {"Orphan", "Deleted"}, {"Ping", "Pong"},
                                {"Pong", "Ping"}}},
                   {"ids", {{"Guide", "abc123"}}}})
                 .dump());
  Answer listed = call("doc_list");
  ASSERT_FALSE(listed.error) << listed.text;
  // New ids are random, so they are replaced by a fixed word before the layout is compared.
  std::string shape = std::regex_replace(listed.text, std::regex(R"( \(doc:[0-9a-f]{6}\))"), " (id)");
  EXPECT_EQ(shape,
            "Guide (id)\n  Setup (id)\n    Deep (id)\n"
            "Orphan (id)\nPing (id)\n  Pong (id)")
      << listed.text;
  EXPECT_NE(listed.text.find("Guide (doc:abc123)"), std::string::npos);
  // The ids given are written, so the next listing shows the same ones.
  Json ids = read_json(hub / "docs" / ".tree.json")["ids"];
  // Six documents, of which Guide already had an id: five are new, the number the log line must
  // give.
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(call("doc_list"), listed);
  std::string log = read_file_text(system::data_dir() / "logs" / "brindlemor.log");
  EXPECT_NE(log.find("IDs given to 5 document(s) at once"), std::string::npos) << log;
}

TEST_F(DocTools, ReadByNameOrIdWithOpenComments) {
  put_doc(hub, "Plan", "The plan text.\n", 5);
  write_file(hub / "docs" / ".tree.json", R"({"parents":{},"ids":{"Plan":"3f9a2c"}})");
  // The two comments differ in what doc_read should do with them. The open one is shown with its
  // reply and with the line break in its quote turned into a space; the resolved one is left out.
  write_file(hub / "docs" / ".comments.json",
             Json({{"Plan",
                    {{{"id", "c1"}, {"quote", "plan\ntext"}, {"author", "user"}, {"text", "why?"},
                      {"replies", {{{"author", "ada"}, {"text", "because"}}}}, {"resolved", false}},
                     {{"id", "c2"}, {"quote", "The"}, {"author", "user"}, {"text", "done"}, {"resolved", true}}}}})
                 .dump());
  start();
  const std::string block =
      "\n---\nOpen comments on this document (answer or resolve them with doc_comment and the comment id):\n"
      "- [c1] on \"plan text\", user: why?\n  - ada: because";
  // The first three spellings must give the identical answer. An id that no document has is
  // reported as if it were a name, and a number is refused instead of being turned into text.
  struct {
    Json args;
    Answer answer;
  } cases[] = {
      {{{"name", "Plan"}}, ok("The plan text.\n" + block)},
      {{{"name", "doc:3f9a2c"}}, ok("The plan text.\n" + block)},
      {{{"name", " Plan.md "}}, ok("The plan text.\n" + block)},
      {{{"name", "doc:000000"}}, err("There is no document named \"doc:000000\".")},
      {{{"name", "Missing"}}, err("There is no document named \"Missing\".")},
      {{{"name", 7}}, err("Argument \"name\" must be text, not a number.")},
      {Json::object(), err("Missing argument \"name\".")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("doc_read", c.args), c.answer) << c.args.dump();
}

TEST_F(DocTools, MoveCarriesTheSubtreeCommentsAndMissionLinks) {
  fs::path career = other_hub("career");
  put_doc(hub, "Job hunt", "j", 10);
  put_doc(hub, "Letters", "l", 20);
  put_doc(hub, "Stays", "s", 30);
  // The target already uses the id 222222, which Letters also has in the source, so the move meets
  // a clash.
  write_file(career / "docs" / ".tree.json", R"({"ids":{"Theirs":"222222"}})");
  put_doc(career, "Theirs", "t", 5);
  write_file(hub / "docs" / ".tree.json",
             Json({{"parents", {{"Letters", "Job hunt"}, {"Job hunt", "Stays"}}},
                   {"ids", {{"Job hunt", "111111"}, {"Letters", "222222"}, {"Stays", "333333"}}}})
                 .dump());
  write_file(hub / "docs" / ".comments.json",
             Json({{"Letters", {{{"id", "c1"}, {"quote", "l"}, {"text", "t"}}}},
                   {"Stays", {{{"id", "c2"}, {"quote", "s"}, {"text", "t"}}}}})
                 .dump());
  put_mission({{"id", 4}, {"title", "m"}, {"status", "running"}, {"docs", {"Letters", "Stays"}}});
  start();

  // Written in any capitals, the career project needs no approval.
  Answer moved = call("doc_move", {{"name", "Job hunt"}, {"project", "CAREER"}});
  // The count leaves out the document that was named: only Letters is under it. Stays is its
  // parent and is not taken along.
  EXPECT_EQ(moved, ok("moved Job hunt to the notes of project career with the 1 documents under it"));
  EXPECT_TRUE(fs::exists(career / "docs" / "Job hunt.md"));
  EXPECT_TRUE(fs::exists(career / "docs" / "Letters.md"));
  EXPECT_FALSE(fs::exists(hub / "docs" / "Letters.md"));
  EXPECT_TRUE(fs::exists(hub / "docs" / "Stays.md"));

  // The root stands at the top; links between moved documents stay; an id in use there is not taken.
  Json target_tree = read_json(career / "docs" / ".tree.json");
  // The link from Job hunt to Stays is dropped because Stays remains behind; keeping it would
  // point to a document the target does not have.
  EXPECT_EQ(target_tree["parents"], Json({{"Letters", "Job hunt"}}));
  // Job hunt keeps 111111, which is free there. Letters arrives without an id, since taking 222222
  // would make one reference mean two documents.
  EXPECT_EQ(target_tree["ids"], Json({{"Theirs", "222222"}, {"Job hunt", "111111"}}));
  Json source_tree = read_json(hub / "docs" / ".tree.json");
  EXPECT_EQ(source_tree["ids"], Json({{"Stays", "333333"}}));
  EXPECT_EQ(source_tree["parents"], Json::object());
  EXPECT_EQ(read_json(career / "docs" / ".comments.json"), Json({{"Letters", {{{"id", "c1"}, {"quote", "l"}, {"text", "t"}}}}}));
  EXPECT_EQ(read_json(hub / "docs" / ".comments.json"), Json({{"Stays", {{{"id", "c2"}, {"quote", "s"}, {"text", "t"}}}}}));
  // A mission belongs to the source project, so the moved document leaves its list and the one
  // that stayed remains.
  EXPECT_EQ(mission_json(4)["docs"], Json::array({"Stays"}));
  std::string log = read_file_text(system::data_dir() / "logs" / "brindlemor.log");
  EXPECT_NE(log.find("'Job hunt' moved from " + hub.filename().string() + " to " + career.filename().string() +
                     " with 1 documents under it and 1 comment(s)"),
            std::string::npos)
      << log;
}

TEST_F(DocTools, RefusedMovesChangeNothing) {
  fs::path other = other_hub("shop");
  fs::path career = other_hub("career");
  put_doc(hub, "Plan", "p", 10);
  put_doc(hub, "Child", "c", 20);
  write_file(hub / "docs" / ".tree.json", R"({"parents":{"Child":"Plan"}})");
  // The clash is with the child and not with Plan itself, so the check must cover the whole
  // subtree before the first file is moved; otherwise Plan would already be gone when Child is
  // refused.
  put_doc(career, "Child", "theirs", 5);
  start();
  // Tools take the plain project name, so the suffix of the hub folder is removed to name the
  // session's own project.
  const std::string own_name = strip_hash_suffix(hub.filename().string());
  struct {
    Json args;
    Answer answer;
  } cases[] = {
      {{{"name", "Plan"}}, err("doc_move needs name and project.")},
      {{{"name", ""}, {"project", "shop"}}, err("doc_move needs name and project.")},
      {{{"name", "Plan"}, {"project", "shop"}},
       err("Moving a document to another project requires approval \"all\".")},
      {{{"name", "Plan"}, {"project", own_name}}, err("\"Plan\" is already in that project.")},
      {{{"name", "Nope"}, {"project", "career"}}, err("There is no document named \"Nope\".")},
      {{{"name", "Plan"}, {"project", "career"}},
       err("The other project already has a document named \"Child\". Rename one of them first.")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("doc_move", c.args), c.answer) << c.args.dump();
  EXPECT_TRUE(fs::exists(hub / "docs" / "Plan.md"));
  EXPECT_TRUE(fs::exists(hub / "docs" / "Child.md"));
  EXPECT_EQ(read_file_text(career / "docs" / "Child.md"), "theirs");
  EXPECT_FALSE(fs::exists(other / "docs" / "Plan.md"));
  std::string log = read_file_text(system::data_dir() / "logs" / "brindlemor.log");
  EXPECT_NE(log.find("doc_move by ada to project 'shop' refused: approval is not all"), std::string::npos) << log;

  // At approval "all" another project can take it.
  server->close_input();
  // The approval level is passed in the server's environment at its start, so the first process
  // has to end and a second one be started for the new value to count.
  EXPECT_EQ(server->wait(), 0);
  extra_env = {{"BRINDLEMOR_APPROVAL", "all"}};
  start();
  EXPECT_EQ(call("doc_move", {{"name", "Plan"}, {"project", "shop"}}),
            ok("moved Plan to the notes of project shop with the 1 documents under it"));
  EXPECT_TRUE(fs::exists(other / "docs" / "Child.md"));
}

TEST_F(DocTools, CommentsAreAnsweredResolvedAndPutOnWords) {
  put_doc(hub, "Plan", "Ship the login page first, then the login mail.\n", 5);
  put_doc(hub, "Gone", "x", 5);
  // c1 has replies of the wrong type, is resolved and carries an unknown key; c2 has neither
  // replies nor a resolved mark and counts as open. "Deleted" has comments but no document.
  write_file(hub / "docs" / ".comments.json",
             Json({{"Plan",
                    {{{"id", "c1"}, {"quote", "login page"}, {"author", "user"}, {"text", "why first?"},
                      {"replies", "broken"}, {"resolved", true}, {"pinned", 1}},
                     {{"id", "c2"}, {"quote", "Ship"}, {"author", "user"}, {"text", "when?"}}}},
                   {"Deleted", {{{"id", "c9"}, {"quote", "x"}, {"author", "user"}, {"text", "old"}}}}})
                 .dump());
  start();
  // The server writes the file from another process, so each check reads it again instead of
  // holding a copy.
  auto comments = [&] { return read_json(hub / "docs" / ".comments.json"); };

  // A reply opens a resolved comment again and replaces replies that were no list.
  EXPECT_EQ(call("doc_comment", {{"name", "Plan"}, {"id", "c1"}, {"text", "  It blocks the mail.  "}}),
            ok("comment c1 on Plan: replied"));
  Json c1 = comments()["Plan"][0];
  // The time cannot be known beforehand, so it is copied from the reply itself. The comparison
  // still fixes the other values, the trimmed text and that there is exactly one reply.
  EXPECT_EQ(c1["replies"], Json::parse(R"([{"author":"ada","text":"It blocks the mail.","time":)" +
                                       c1["replies"][0]["time"].dump() + "}]"));
  EXPECT_EQ(c1["resolved"], false);
  EXPECT_EQ(c1["pinned"], 1);
  // The comments of documents that are gone leave with the next write.
  EXPECT_FALSE(comments().contains("Deleted"));

  EXPECT_EQ(call("doc_comment", {{"name", "Plan.md"}, {"id", "c2"}, {"resolve", true}}),
            ok("comment c2 on Plan: resolved"));
  EXPECT_EQ(comments()["Plan"][1]["resolved"], true);
  // The word "true" is accepted like the boolean. With both arguments the comment must end
  // resolved, although a reply alone opens it again.
  EXPECT_EQ(call("doc_comment", {{"name", "Plan"}, {"id", "c1"}, {"text", "Done."}, {"resolve", "true"}}),
            ok("comment c1 on Plan: replied and resolved"));
  EXPECT_EQ(comments()["Plan"][0]["replies"].size(), 2u);
  EXPECT_EQ(comments()["Plan"][0]["resolved"], true);

  std::string quote(200, 'q');
  put_doc(hub, "Long", "start " + quote + " end", 5);
  Answer added = call("doc_comment", {{"name", "Plan"}, {"quote", "the login mail"}, {"text", "Add the reset mail too."}});
  ASSERT_FALSE(added.error) << added.text;
  std::smatch id;
  ASSERT_TRUE(std::regex_match(added.text, id, std::regex(R"(comment ([0-9a-f]{6}) put on "the login mail" in Plan)")))
      << added.text;
  // A new comment is added after c1 and c2, hence index 2.
  Json fresh = comments()["Plan"][2];
  EXPECT_EQ(fresh["id"], id[1].str());
  EXPECT_EQ(fresh["quote"], "the login mail");
  // The text before the quote is stored, here all 32 characters from the start of the document.
  // "the login" occurs twice, and only the full quote picks the second place.
  EXPECT_EQ(fresh["before"], "Ship the login page first, then ");
  EXPECT_EQ(fresh["author"], "ada");
  EXPECT_EQ(fresh["resolved"], false);
  EXPECT_EQ(fresh["replies"], Json::array());
  std::vector<std::string> keys;
  for (auto it = fresh.begin(); it != fresh.end(); ++it) keys.push_back(it.key());
  // Checks the order in which the keys are stored, not just their presence, so a new field has to
  // be added here at its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "quote", "occurrence", "before", "author", "text", "time", "replies",
                                            "resolved"}));
  // The new comment is open, so doc_read shows it to the next agent.
  EXPECT_NE(call("doc_read", {{"name", "Plan"}}).text.find("[" + id[1].str() + "] on \"the login mail\", ada:"),
            std::string::npos);

  Answer on_long = call("doc_comment", {{"name", "Long"}, {"quote", quote}, {"text", "Shorter."}});
  // The answer shows only the first 80 of the 200 characters of the quote.
  EXPECT_TRUE(on_long.text.ends_with("put on \"" + std::string(80, 'q') + "\" in Long")) << on_long.text;

  std::string log = read_file_text(system::data_dir() / "logs" / "brindlemor.log");
  EXPECT_NE(log.find("app event doc.comment doc:"), std::string::npos) << log;
  EXPECT_NE(log.find("comment c2 of 'Plan' resolved"), std::string::npos) << log;
}

TEST_F(DocTools, RefusedCommentsChangeNothing) {
  put_doc(hub, "Plan", "Ship it.\n", 5);
  const std::string stored = R"({"Plan":[{"id":"c1","quote":"Ship","author":"user","text":"when?"}]})";
  write_file(hub / "docs" / ".comments.json", stored);
  start();
  const std::string needs =
      "doc_comment needs id (to answer a comment) or quote and text (to comment on those words).";
  // Text made of spaces counts as no text, and 4001 characters are one too many. A quote must
  // occur in the document, so a comment cannot be put on words that are not there.
  struct {
    Json args;
    Answer answer;
  } cases[] = {
      {{{"id", "c1"}}, err("Missing argument \"name\".")},
      {{{"name", "Plan"}, {"id", "c1"}}, err("doc_comment with an id needs text, resolve true, or both.")},
      {{{"name", "Plan"}, {"id", "c1"}, {"text", "   "}}, err("doc_comment with an id needs text, resolve true, or both.")},
      {{{"name", "Plan"}, {"id", "c1"}, {"text", std::string(4001, 'x')}}, err("A reply can hold at most 4000 characters.")},
      {{{"name", "Plan"}, {"quote", "Ship"}}, err(needs)},
      {{{"name", "Plan"}, {"text", "hm"}}, err(needs)},
      {{{"name", "Plan"}, {"quote", "Sail"}, {"text", "hm"}}, err("\"Sail\" is not in the document \"Plan\".")},
      {{{"name", "Nope"}, {"quote", "Ship"}, {"text", "hm"}}, err("There is no document named \"Nope\".")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("doc_comment", c.args), c.answer) << c.args.dump();
    // A byte comparison after each case, so a refused call may not even rewrite the file in
    // another layout.
    EXPECT_EQ(read_file_text(hub / "docs" / ".comments.json"), stored) << c.args.dump();
  }
  // An unknown id is refused; the file is written back all the same, unchanged here.
  EXPECT_EQ(call("doc_comment", {{"name", "Plan"}, {"id", "zz"}, {"resolve", true}}),
            err("The document \"Plan\" has no comment zz."));
  // Compared as parsed JSON, because writing the file back may change its spacing.
  EXPECT_EQ(read_json(hub / "docs" / ".comments.json"), Json::parse(stored));
  // A reply of exactly 4000 characters, in any script, is taken.
  std::string wide;
  // Each of these characters takes three bytes, so the reply is 12000 bytes long. It passes only
  // because the limit counts characters.
  for (int i = 0; i < 4000; ++i) wide += "가";
  EXPECT_EQ(call("doc_comment", {{"name", "Plan"}, {"id", "c1"}, {"text", wide}}), ok("comment c1 on Plan: replied"));

  // A comments file that cannot be read is left alone rather than written over.
  write_file(hub / "docs" / ".comments.json", "{\"Plan\": [");
  EXPECT_EQ(call("doc_comment", {{"name", "Plan"}, {"id", "c1"}, {"resolve", true}}),
            err("The comments of this project's documents could not be read, so none was changed."));
  // Treating the broken file as empty would have replaced all its comments with the one change; it
  // must stay byte for byte.
  EXPECT_EQ(read_file_text(hub / "docs" / ".comments.json"), "{\"Plan\": [");
}

// Replies name documents by their ids, which are random: shown as "(id)".
std::string without_ids(const std::string& text) {
  return std::regex_replace(text, std::regex(R"( \(doc:[0-9a-f]{6}\))"), " (id)");
}

TEST_F(DocTools, WriteSavesRenamesAndFilesDocuments) {
  put_doc(hub, "Recipes", "Our recipes.\n- [[Pasta recipes]]\n", 50);
  put_doc(hub, "Pasta recipes", "p", 40);
  put_doc(hub, "Travel", "Trips.", 30);
  put_doc(hub, "Japan trip", "j", 20);
  // Recipes and Travel count as folders because each is the parent of another document; there is
  // no separate kind of document for them.
  write_file(hub / "docs" / ".tree.json", R"({"parents":{"Pasta recipes":"Recipes","Japan trip":"Travel"}})");
  start();
  EXPECT_EQ(call("doc_write", {{"name", "Plan"}}), err("doc_write needs name and text."));
  EXPECT_EQ(call("doc_write", {{"text", "x"}}), err("doc_write needs name and text."));
  EXPECT_EQ(call("doc_write", {{"name", "Nope"}, {"parent", "Travel"}}),
            err("There is no document named \"Nope\": write it with text to make it."));

  // A new document goes under the folder its name fits, and the folder links it.
  Answer filed = call("doc_write", {{"name", "Soup recipes"}, {"text", "Boil."}});
  EXPECT_EQ(without_ids(filed.text),
            "saved Soup recipes (id); filed under folder 'Recipes', which links it: write it with parent to put it "
            "elsewhere");
  EXPECT_EQ(read_file_text(hub / "docs" / "Soup recipes.md"), "Boil.");
  EXPECT_EQ(read_file_text(hub / "docs" / "Recipes.md"), "Our recipes.\n- [[Pasta recipes]]\n- [[Soup recipes]]\n");
  EXPECT_EQ(read_json(hub / "docs" / ".tree.json")["parents"]["Soup recipes"], "Recipes");

  // One that fits no folder stays at the top, and the note names the folders, the
  // latest changed first (Recipes was just given its link).
  Answer top = call("doc_write", {{"name", "Budget"}, {"text", "Numbers."}});
  EXPECT_EQ(without_ids(top.text),
            "saved Budget (id); left at the top, as no folder fits it: the folders are 'Recipes', 'Travel': write it "
            "again with one as parent, or leave it there");

  // A parent without text is a pure move in the tree, so the stored text must not be emptied.
  EXPECT_EQ(without_ids(call("doc_write", {{"name", "Budget"}, {"parent", "Travel"}}).text), "kept the text of Budget (id)");
  EXPECT_EQ(read_json(hub / "docs" / ".tree.json")["parents"]["Budget"], "Travel");
  // Budget was put under Travel just above, so this would make a loop in which neither document
  // has a way to the top.
  EXPECT_EQ(call("doc_write", {{"name", "Travel"}, {"parent", "Budget"}}),
            err("\"Travel\" cannot go under \"Budget\": that is the document itself or one of its own."));

  EXPECT_EQ(without_ids(call("doc_write", {{"name", "Budget"}, {"rename", "Costs"}}).text),
            "renamed 'Budget' to Costs (id)");
  EXPECT_EQ(read_file_text(hub / "docs" / "Costs.md"), "Numbers.");
  // Rename and text in one call: the new text goes to the new name, with one answer for both
  // steps.
  EXPECT_EQ(without_ids(call("doc_write", {{"name", "Costs"}, {"rename", "Spend"}, {"text", "New numbers."}}).text),
            "renamed 'Costs' to Spend and saved it (id)");
  EXPECT_EQ(read_file_text(hub / "docs" / "Spend.md"), "New numbers.");
  EXPECT_EQ(call("doc_write", {{"name", "Spend"}, {"rename", "Travel"}}),
            err("A document named \"Travel\" is already there."));

  std::string long_name(300, 'n');
  // The empty parent asks for the top level, so the answer has no note about folders. The name is
  // 300 one-byte letters, so it is cut at exactly 240.
  Answer cut = call("doc_write", {{"name", long_name}, {"text", "t"}, {"parent", ""}});
  EXPECT_EQ(without_ids(cut.text), "saved " + std::string(240, 'n') + " (id); the name was over 240 bytes, so it was cut to \"" +
                                       std::string(240, 'n') + "\": read it by that name");
  std::string log = read_file_text(system::data_dir() / "logs" / "brindlemor.log");
  EXPECT_NE(log.find("app event doc.written doc:"), std::string::npos) << log;
}

TEST_F(DocTools, WritesDuringAMissionBecomeItsNotesUnlessKept) {
  // The mission is running and its agent is ada, the name under which this session writes, so the
  // documents written below are tied to it.
  put_mission({{"id", 7}, {"title", "m"}, {"status", "running"}, {"agent", "ada"}, {"docs", Json::array()}});
  start();
  EXPECT_EQ(without_ids(call("doc_write", {{"name", "Findings"}, {"text", "f"}}).text),
            "saved Findings (id) with mission 7; it goes to the Trash when the mission is merged");
  EXPECT_EQ(mission_json(7)["docs"], Json::array({"Findings"}));
  EXPECT_EQ(without_ids(call("doc_write", {{"name", "Findings"}, {"text", "g"}, {"keep", true}}).text),
            "saved Findings; it stays in the project's notes (id)");
  // Writing again with keep takes the document off the mission's list, so it no longer goes to the
  // Trash at the merge.
  EXPECT_EQ(mission_json(7)["docs"], Json::array());
  EXPECT_EQ(without_ids(call("doc_write", {{"name", "Guide"}, {"text", "g"}, {"keep", "true"}}).text),
            "saved Guide; it stays in the project's notes (id)");
}

TEST_F(DocTools, PersonalLookingDocumentsBelongInTheCareerProject) {
  start();
  // Without a career project nothing is sent back.
  EXPECT_EQ(without_ids(call("doc_write", {{"name", "Cover letter draft"}, {"text", "Dear"}}).text),
            "saved Cover letter draft (id)");
  // Made while the server is already running, so the next call must see the new project without a
  // restart.
  fs::path career = other_hub("career");
  const std::string refusal =
      "Not saved: \"My resume\" looks like the user's own business (a job hunt, an interview, pay or benefits), not "
      "this project's work. Write it again with project \"career\" to keep it in the career project's notes, or with "
      "here true if it is this project's work.";
  // A document that does not exist yet is refused and nothing is stored; `here` is the caller's
  // way to insist.
  EXPECT_EQ(call("doc_write", {{"name", "My resume"}, {"text", "Jobs."}}), err(refusal));
  EXPECT_FALSE(fs::exists(hub / "docs" / "My resume.md"));
  EXPECT_EQ(without_ids(call("doc_write", {{"name", "My resume"}, {"text", "Jobs."}, {"here", true}}).text),
            "saved My resume (id)");
  // An existing one is saved, with a hint where it belongs.
  EXPECT_EQ(without_ids(call("doc_write", {{"name", "Cover letter draft"}, {"text", "Dear"}}).text),
            "saved Cover letter draft (id); it looks like the user's own business: doc_move it to project career "
            "unless it is this project's work");
  // The project name is taken without outer spaces and in any capitals, and career needs no
  // approval, unlike the site project below.
  EXPECT_EQ(without_ids(call("doc_write", {{"name", "Offer notes"}, {"text", "x"}, {"project", " CAREER "}}).text),
            "saved Offer notes (id) in the notes of project career; it stays there");
  EXPECT_EQ(read_file_text(career / "docs" / "Offer notes.md"), "x");
  other_hub("site");
  EXPECT_EQ(call("doc_write", {{"name", "N"}, {"text", "x"}, {"project", "site"}}),
            err("Writing a document to another project requires approval \"all\"."));
  // In the session's own project a parent alone is enough, but a write to another project needs
  // the text as well.
  EXPECT_EQ(call("doc_write", {{"name", "N"}, {"project", "career"}, {"parent", ""}}),
            err("doc_write needs name and text."));
}

}  // namespace
}  // namespace bm::mcp::testing
