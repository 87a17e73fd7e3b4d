/*
 * Checks how documents are arranged, linked and expired, using files written into a temporary data
 * folder with one hub in it. The tree file gives parents, ids, pins and expiry times; listing
 * turns it into an indented outline, moving and pinning rewrite it, and the sweep trashes due
 * documents and removes their entries. The metadata test joins this with links found in documents,
 * issues, bots and calendar events. Change times are set by hand because both the listing order
 * and the default expiry depend on them.
 */
#include "hub/doc_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <optional>

#include "bot/doc_meta.h"
#include "hub/doc_outline.h"
#include "hub/doc_trash.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::tree_snapshot;
using bm::testing::write_file;

class DocTreeTest : public ::testing::Test {
 protected:
  fs::path docs() const { return hub / "docs"; }
  // A document last changed at `seconds` since 1970, so the listing order is fixed.
  void doc(std::string_view name, std::string_view text, std::int64_t seconds) {
    fs::path file = docs() / (std::string(name) + ".md");
    write_file(file, text);
    fs::last_write_time(file,
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{seconds}}));
  }
  // This replaces the whole tree file, so a later call in the same test drops what an earlier one
  // wrote.
  void tree(std::string_view json) { write_file(docs() / ".tree.json", json); }
  // The outline is reduced to name and depth in listing order, which lets one comparison check
  // both the order and the nesting.
  std::vector<std::pair<std::string, std::uint64_t>> outline() {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& item : list_docs(hub)) out.emplace_back(item.name, item.depth);
    return out;
  }
  bm::testing::TempDir data{"bm-doc-data"};
  // Members are initialised in the order they are declared, so this has to stay below data, whose
  // path it uses. The hub sits two levels down because the sweep and the metadata also need the
  // data folder above it.
  fs::path hub = data.path() / "hub" / "shop";
};

TEST_F(DocTreeTest, TheTreeFileReadsStrictlyAndWritesInByteOrder) {
  struct Case {
    std::string json;
    bool empty;
  } cases[] = {
      {R"({"parents":{"b":"a"},"other":1})", false},
      {R"({"parents":{},"expiresAt":{"a":1.5}})", true},
      {R"({"parents":{"a":"b","a":"c"}})", true},
      {R"([1,2])", true},
      {R"(not json)", true},
  };
  // An unknown key is tolerated, but a fractional time, a repeated key, a top level that is not an
  // object, or broken JSON turns the whole file into an empty tree. No part of such a file is
  // kept.
  for (const auto& c : cases) {
    tree(c.json);
    EXPECT_EQ(read_doc_tree(hub) == DocTreeFile{}, c.empty) << c.json;
  }
  // The key is stored decomposed and has to be found composed, or the entry would not match the
  // name the document is listed under.
  tree(R"({"parents":{"Cafe\u0301":"x"}})");
  EXPECT_EQ(read_doc_tree(hub).parents.count("Caf\xC3\xA9"), 1u);

  tree(R"({"parents":{"b":"a"}})");
  DocTreeFile read = read_doc_tree(hub);
  // A section missing from the file is read as unset, not as an empty map, and so it does not
  // appear in the text that is written back.
  EXPECT_FALSE(read.ids);
  ASSERT_TRUE(save_doc_tree(hub, read));
  EXPECT_EQ(read_text(docs() / ".tree.json"), "{\n  \"parents\": {\n    \"b\": \"a\"\n  }\n}");
}

TEST_F(DocTreeTest, TheOutlineWalksParentsAndSurvivesCircles) {
  doc("Top", "", 1000);
  doc("Child", "", 900);
  doc("Grandchild", "", 800);
  doc("Orphan", "", 700);
  doc("A", "", 600);
  doc("B", "", 500);
  // Broken links in the tree must not hide documents. "Top" is its own parent and "Orphan" has a
  // parent that does not exist, so both start at depth 0. "A" and "B" point at each other; "A" is
  // newer, so it is taken as the start at depth 0 and "B" hangs under it at depth 1.
  tree(R"({"parents":{"Child":"Top","Grandchild":"Child","Orphan":"Gone","A":"B","B":"A","Top":"Top"}})");
  EXPECT_EQ(outline(), (std::vector<std::pair<std::string, std::uint64_t>>{
                           {"Top", 0}, {"Child", 1}, {"Grandchild", 2}, {"Orphan", 0}, {"A", 0}, {"B", 1}}));
  auto items = list_docs(hub);
  // Items 0 and 2 are "Top" and "Grandchild", the two ends of the chain.
  EXPECT_TRUE(items[0].has_children);
  EXPECT_FALSE(items[2].has_children);
  bm::testing::TempDir empty{"bm-doc-empty"};
  EXPECT_TRUE(list_docs(empty.path()).empty());
}

TEST_F(DocTreeTest, MovingRefusesCirclesAndMissingNames) {
  doc("Top", "", 1000);
  doc("Child", "", 900);
  doc("Grandchild", "", 800);
  tree(R"({"parents":{"Child":"Top","Grandchild":"Child"}})");
  // The first case has to be found by walking up: "Grandchild" is under "Child", which is under
  // "Top", so the move would close a circle. The second is the document itself, once ".md" is
  // taken off the parent's name.
  auto before = tree_snapshot(hub);
  struct Case {
    std::string name;
    std::optional<std::string> parent;
    std::string error;
  } cases[] = {
      {"Top", "Grandchild", "\"Top\" cannot go under \"Grandchild\": that is the document itself or one of its own."},
      {"Top", "Top.md", "\"Top\" cannot go under \"Top\": that is the document itself or one of its own."},
      {"Nope", "Top", "There is no document named \"Nope\"."},
      {"Top", " Gone ", "There is no document named \"Gone\"."},
  };
  for (const auto& c : cases) {
    auto moved = move_doc(hub, c.name, c.parent);
    ASSERT_FALSE(moved) << c.name;
    EXPECT_EQ(moved.error(), c.error);
  }
  EXPECT_EQ(tree_snapshot(hub), before);

  ASSERT_TRUE(move_doc(hub, "Grandchild", std::string("Top")));
  EXPECT_EQ(read_doc_tree(hub).parents.at("Grandchild"), "Top");
  // A parent name of nothing but spaces means the top level, the same as passing none.
  ASSERT_TRUE(move_doc(hub, "Child", std::string("   ")));
  EXPECT_FALSE(read_doc_tree(hub).parents.contains("Child"));
  ASSERT_TRUE(move_doc(hub, "Grandchild.md", std::nullopt));
  // The map is empty because "Child" lost its entry in the step before; moving to the top removes
  // an entry instead of storing an empty parent.
  EXPECT_TRUE(read_doc_tree(hub).parents.empty());
  EXPECT_NE(bm::testing::app_log_text().find("'Grandchild' moved to the top"), std::string::npos);
}

TEST_F(DocTreeTest, PinningAndUnpinningSetTheExpiry) {
  doc("Old", "", 1'600'000'000);  // changed long ago
  auto pinned = set_doc_expiry(hub, "Old", true, 5000);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(*pinned, (DocExpiry{true, std::nullopt}));
  EXPECT_TRUE(read_doc_tree(hub).pinned.contains("Old"));
  // The new lifetime runs from the time passed in, not from the file's change time. The file was
  // last changed at second 1'600'000'000, so counting from there would make it due at the moment
  // it is unpinned.
  auto unpinned = set_doc_expiry(hub, "Old", false, 1'800'000'000'000);
  ASSERT_TRUE(unpinned);
  EXPECT_EQ(*unpinned, (DocExpiry{false, 1'800'000'000'000 + kDocLifetimeMs}));
  DocTreeFile after = read_doc_tree(hub);
  EXPECT_FALSE(after.pinned.contains("Old"));
  EXPECT_EQ(after.expires_at.at("Old"), 1'800'000'000'000 + kDocLifetimeMs);
  // Adding the lifetime to a time 5 below the maximum would overflow, which is undefined for
  // signed integers. The result stops at the maximum instead.
  auto saturated = set_doc_expiry(hub, "Old", false, std::numeric_limits<std::int64_t>::max() - 5);
  EXPECT_EQ(saturated->expires_at, std::numeric_limits<std::int64_t>::max());
  auto missing = set_doc_expiry(hub, "Nope", true, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no document named \"Nope\".");
}

TEST_F(DocTreeTest, LinkSyntax) {
  // Link targets go through the name rule: the text after "|" is dropped, spaces and ".md" are
  // removed, and "/" becomes "-". A repeated target is given once, at its first place.
  EXPECT_EQ(bot::wiki_links("see [[Plan|the plan]], [[ Notes.md ]] and [[a/b]] and [[Plan]]"),
            (std::vector<std::string>{"Plan", "Notes", "a-b"}));
  // A line break inside the brackets or a third opening bracket spoils that link alone, and the
  // search goes on to the next one.
  EXPECT_EQ(bot::wiki_links("[[one\nline]] [[[x]] [[ok]]"), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(bot::wiki_links("[[open [[never closed"), std::vector<std::string>{});
  // An opening pair that meets another before it closes gives no link, and it takes "second" down
  // with it.
  EXPECT_EQ(bot::wiki_links("[[first]] [[unclosed then [[second]]"), (std::vector<std::string>{"first"}));
  // Ids match in either case and come out in small letters, so the two spellings of abc123 count
  // once. The "x" before "doc:" does not prevent a match.
  EXPECT_EQ(bot::doc_id_refs("see DOC:ABC123, xdoc:00ff00 and doc:abc123 again"),
            (std::vector<std::string>{"abc123", "00ff00"}));
  // An id has exactly six digits: seven are not cut down to six, and five are too few.
  EXPECT_EQ(bot::doc_id_refs("doc:abc1234 doc:abc12"), std::vector<std::string>{});
  // Here five digits are followed by a three-byte character. Its first byte must not be taken for
  // the sixth digit.
  EXPECT_EQ(bot::doc_id_refs("doc:abc12\xEA\xB0\x80 text"), std::vector<std::string>{});
  EXPECT_TRUE(bot::links_to_doc("about [[Caf\xC3\xA9]]", "Cafe\xCC\x81", std::nullopt));
  EXPECT_TRUE(bot::links_to_doc("ref Doc:ABC123.", "Other", std::string("abc123")));
  // The text holds a valid reference, but a document without an id cannot be matched by one.
  EXPECT_FALSE(bot::links_to_doc("ref doc:abc123", "Other", std::nullopt));
}

TEST_F(DocTreeTest, MetadataGathersLinksBacklinksUsesAndPlace) {
  doc("Plan", "# Plan\n\nSee [[Spec]] and [[Missing]] and [[Plan]].", 1000);
  doc("Spec", "child", 900);
  doc("Notes", "about doc:ABC123 here", 800);
  doc("Readme", "links [[plan|it]]", 700);
  doc("Top", "", 600);
  tree(R"({"parents":{"Spec":"Plan","Plan":"Top"},"ids":{"Plan":"abc123"},"pinned":["Plan"]})");
  write_file(hub / "ticket-prefix", "SHOP");
  write_file(
      hub / "issues" / "3.json",
      R"({"id":3,"title":"Do [[Plan]]","body":"","status":"todo","assignee":"","created":0,"updated":0,"comments":[]})");
  write_file(
      hub / "issues" / "4.json",
      R"({"id":4,"title":"Unrelated","body":"nothing","status":"todo","assignee":"","created":0,"updated":0,"comments":[]})");
  // This file has a link but no number for a name, so it is not an issue. It must show up neither
  // in the uses nor in the count of parsed issues.
  write_file(hub / "issues" / "notes.json", R"({"id":9,"title":"[[Plan]]"})");
  write_file(hub / "bots" / "scout.json",
             R"({"name":"scout","role":"Keep doc:abc123 current","engine":"claude","created":1})");
  write_file(hub / "bots" / "idle.json", R"({"name":"idle","role":"nothing","engine":"claude","created":1})");
  // The later event is written first, so that file order and start order differ. The result has to
  // list "e1" (start 10) before "e2" (start 20).
  write_file(data.path() / "calendar.json", R"({"events":[
    {"id":"e2","title":"Later","start":20,"end":30,"allDay":false,"note":"[[Plan]]","author":"Me","updated":0},
    {"id":"e1","title":"Review","start":10,"end":11,"allDay":false,"note":"go over [[Plan]]","author":"Me","updated":0}]})");

  auto meta = bot::doc_meta(hub, data.path(), "shop", "doc:ABC123");
  ASSERT_TRUE(meta) << meta.error();
  Json json = to_json(*meta);
  EXPECT_EQ(json.at("name"), "Plan");
  EXPECT_EQ(json.at("id"), "doc:abc123");
  // Words are runs between white space, marks included: "#", "Plan", "See", "[[Spec]]", "and",
  // "[[Missing]]", "and", "[[Plan]]." make 8.
  EXPECT_EQ(json.at("words"), 8);
  EXPECT_EQ(json.at("path"), Json::array({"Top", "Plan"}));
  EXPECT_EQ(json.at("parent"), "Top");
  EXPECT_EQ(json.at("children"), Json::array({"Spec"}));
  // The document's link to itself is left out, and a link to a missing document is kept but
  // marked.
  EXPECT_EQ(json.at("links"), Json::parse(R"([{"name":"Spec","exists":true},{"name":"Missing","exists":false}])"));
  EXPECT_EQ(json.at("backlinks"), Json::array({"Notes"})) << "Readme links to 'plan', another name";
  EXPECT_EQ(json.at("uses"), Json::parse(R"([{"kind":"issue","key":"3","title":"Do [[Plan]]","ticketKey":"SHOP-3"},
    {"kind":"bot","key":"scout","title":"@scout"},
    {"kind":"event","key":"e1","title":"Review"},{"kind":"event","key":"e2","title":"Later"}])"));
  // The document itself and what lies below it are left out, since choosing them would close a
  // circle. The rest follow the outline order, newest first.
  EXPECT_EQ(json.at("parentChoices"),
            Json::parse(R"([{"name":"Notes","depth":0},{"name":"Readme","depth":0},{"name":"Top","depth":0}])"))
      << "Spec, its child, is no choice";
  EXPECT_EQ(json.at("pinned"), true);
  EXPECT_FALSE(json.contains("expiresAt"));
  std::vector<std::string> keys;
  // The order of the keys is checked as well as their presence. A pinned document has no expiresAt
  // key at all, rather than a null.
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "id", "modified", "words", "chars", "path", "parent", "children",
                                            "links", "backlinks", "uses", "parentChoices", "pinned"}));
  std::string log = bm::testing::app_log_text();
  EXPECT_NE(log.find("doc:ABC123 resolved to 'Plan'"), std::string::npos);
  EXPECT_NE(log.find("issues by their bytes in "), std::string::npos);
  EXPECT_NE(log.find(": 1 of 2 parsed"), std::string::npos) << "an issue without a link is not parsed";

  auto missing = bot::doc_meta(hub, data.path(), "shop", " Nope.md ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no document named \"Nope\".");
}

TEST_F(DocTreeTest, TheSweepTrashesDueUnpinnedDocumentsAndDropsTheirTreeEntries) {
  // This is in seconds, as file times are here, while now and the stored expiry times are in
  // milliseconds; hence the extra factor of 1000 below.
  constexpr std::int64_t kDay = 86'400;
  const std::int64_t now = 100 * kDay * 1000;
  doc("old", "# Old\n", 100 * kDay - 15 * kDay);       // last changed 15 days ago: due
  doc("child", "# Child\n", 100 * kDay - kDay);        // under "old", fresh
  doc("kept", "# Kept\n", 100 * kDay - 40 * kDay);     // pinned: never due
  doc("fresh", "# Fresh\n", 100 * kDay - 13 * kDay);   // 13 days: not yet
  doc("given", "# Given\n", 100 * kDay - kDay);        // an explicit time that has come
  doc("edge", "# Edge\n", 100 * kDay - 14 * kDay);     // due exactly now
  // Doubled braces print as single ones. "given" is a day old but its stored time passed 1 ms ago,
  // so the stored time wins over the age; "fresh" has one second left.
  tree(fmt::format(R"({{"parents":{{"child":"old","given":"kept"}},"ids":{{"old":"a1b2c3","kept":"d4e5f6"}},)"
                   R"("pinned":["kept"],"expiresAt":{{"given":{},"fresh":{}}}}})",
                   now - 1, now + 1000));
  bm::testing::LogSince log;
  std::vector<std::string> trashed = delete_expired_docs(hub, now);
  EXPECT_EQ(trashed, (std::vector<std::string>{"given", "edge", "old"}));  // newest first
  for (const char* gone : {"old", "given", "edge"}) EXPECT_FALSE(fs::exists(docs() / (std::string(gone) + ".md")));
  for (const char* kept : {"child", "kept", "fresh"}) EXPECT_TRUE(fs::exists(docs() / (std::string(kept) + ".md")));
  std::vector<std::string> in_trash;
  for (const TrashedDoc& t : list_trashed_docs(hub)) in_trash.push_back(t.name);
  // Sorted by name because these files are trashed at nearly the same moment, which makes their
  // deletion times a poor basis for a fixed order.
  std::sort(in_trash.begin(), in_trash.end());
  EXPECT_EQ(in_trash, (std::vector<std::string>{"edge", "given", "old"}));

  DocTreeFile after = read_doc_tree(hub);
  EXPECT_TRUE(after.parents.empty());  // the child of a trashed document moves to the top
  // Unlike trashing by hand, which leaves the tree entries for a later restore, the sweep removes
  // the id, parent and expiry of what it trashed.
  EXPECT_EQ(after.ids, (std::map<std::string, std::string>{{"kept", "d4e5f6"}}));
  EXPECT_EQ(after.pinned, (std::set<std::string>{"kept"}));
  EXPECT_EQ(after.expires_at, (std::map<std::string, std::int64_t>{{"fresh", now + 1000}}));
  EXPECT_EQ(outline(), (std::vector<std::pair<std::string, std::uint64_t>>{{"child", 0}, {"fresh", 0}, {"kept", 0}}));
  EXPECT_TRUE(log.has("auto-deleted 3 expired document(s) in shop: given, edge, old")) << log.text();

  // Nothing more is due: the tree file is not written again.
  auto before = tree_snapshot(docs());
  EXPECT_TRUE(delete_expired_docs(hub, now).empty());
  EXPECT_EQ(tree_snapshot(docs()), before);
}

TEST_F(DocTreeTest, TheSweepPassesOverEveryHubButHiddenOnesAndTheAllFolder) {
  // The files are dated one second after 1970 and now is 200 days after it, so by age alone all
  // four would be due. What keeps two of them is the name of their hub.
  const std::int64_t now = 200LL * 86'400 * 1000;
  for (const char* name : {"shop", "site", ".hidden", "_all"}) {
    fs::path file = data.path() / "hub" / name / "docs" / "stale.md";
    write_file(file, "x");
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1}}));
  }
  write_file(data.path() / "hub" / "loose-file", "not a hub");
  std::vector<SweptDoc> swept = sweep_expired_docs(data.path(), now);
  // The order in which a folder's entries are read is not fixed, so the result is sorted before
  // the comparison.
  std::sort(swept.begin(), swept.end(), [](const SweptDoc& a, const SweptDoc& b) { return a.hub < b.hub; });
  EXPECT_EQ(swept, (std::vector<SweptDoc>{{"shop", "stale"}, {"site", "stale"}}));
  EXPECT_TRUE(fs::exists(data.path() / "hub" / ".hidden" / "docs" / "stale.md"));
  EXPECT_TRUE(fs::exists(data.path() / "hub" / "_all" / "docs" / "stale.md"));
  bm::testing::TempDir empty{"bm-doc-nohub"};
  EXPECT_TRUE(sweep_expired_docs(empty.path(), now).empty());
}

}  // namespace
}  // namespace bm::hub
