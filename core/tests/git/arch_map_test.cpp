/*
 * Tests the code that draws a map of a repository's parts and links, from git's list of tracked
 * files to the stored map.json. list_source_files gives files with line counts, divide_into_parts
 * groups them by folder, profile_part and link_parts describe and join the parts, and
 * scan_repository does it all in one call. update_arch_map checks repo_state first, to skip an
 * unchanged repository, and stores the scan as a snapshot. Some tests feed made-up SourceFile
 * values; others commit real files to a Repo, and MapFixture adds a hub folder. Files must be
 * tracked before a scan can see them.
 */
#include "git/arch_map/refresh.h"
#include "git/arch_map/scan.h"
#include "git/arch_map/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "git/runner.h"
#include "hub/doc_store.h"
#include "hub/doc_trash.h"
#include "hub/hub_folders.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::git::arch_map {
namespace {

namespace fs = std::filesystem;
using bm::testing::TempDir;
using bm::testing::write_file;

// A real repository whose files are tracked by git, so the listing is git's own.
class Repo {
 public:
  // The identity is set in the repository itself, so commits work on a machine with no git
  // identity. The branch is named outright because the fingerprint test expects main whatever
  // git's default is.
  Repo() {
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Test User"});
    git({"config", "user.email", "test@example.invalid"});
  }
  const fs::path& path() const { return m_dir.path(); }
  void put(const std::string& rel, std::string_view bytes) { write_file(path() / rel, bytes); }
  // The -f also adds files that an ignore rule would drop, such as a user's global rule for
  // node_modules.
  void add_all() { git({"add", "-A", "-f"}); }
  void commit(const std::string& message) {
    add_all();
    git({"commit", "-q", "-m", message});
  }
  // A failed command is reported with git's error text, but the test goes on. An ASSERT could not
  // stand here, since it returns without a value.
  std::string git(const std::vector<std::string>& args) const {
    auto out = git::spawn_git(args, path());
    EXPECT_TRUE(out.ok) << out.stderr_text;
    return out.stdout_text;
  }

 private:
  TempDir m_dir;
};

std::string lines_of(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "x\n";
  return text;
}

// The pointer leads into the caller's vector, so it holds only while that vector lives unchanged.
// An absent path gives nullptr.
const SourceFile* find(const std::vector<SourceFile>& files, std::string_view path) {
  auto it = std::find_if(files.begin(), files.end(), [&](const SourceFile& f) { return f.path == path; });
  return it == files.end() ? nullptr : &*it;
}

// Left out are the files under node_modules, .cache and third_party, lib.RS for its upper-case
// ending, and Makefile, which has none. web/.eslintrc.js stays, since its dot is on the file and
// not on a folder. untracked.ts is written after the commit, so git does not list it.
TEST(ArchMapSources, OnlyTrackedSourceFilesOutsideSkippedFoldersAreListedAndCounted) {
  Repo repo;
  repo.put("src/main.rs", "fn main() {}\r\nlet x = 1;");  // no final line feed: 2 lines
  repo.put("main.rs", "a\nb\n");
  repo.put("node_modules/pkg/index.js", "x\n");
  repo.put(".cache/tool.js", "x\n");
  repo.put("lib/third_party/x.c", "x\n");
  repo.put("web/.eslintrc.js", "module.exports = {}\n");
  repo.put("README.MD", "x\n");
  repo.put("lib.RS", "x\n");
  repo.put("Makefile", "x\n");
  repo.put("big/huge.c", std::string(600000, 'a'));
  repo.put("bin/bad.py", std::string("ok\n\xff\xfe\n"));
  repo.put("empty.ts", "");
  repo.commit("files");
  repo.put("untracked.ts", "x\n");

  auto files = list_source_files(repo.path());
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"big/huge.c", "bin/bad.py", "empty.ts", "main.rs", "src/main.rs",
                                             "web/.eslintrc.js"}));

  // The 600000 bytes of huge.c count as 600000 / 40 = 15000 lines although it has no line feed and
  // its text is not kept. bad.py is not valid UTF-8 and counts 0, while an empty file does have a
  // text, an empty one.
  struct Want {
    const char* path;
    std::uint64_t lines;
    bool has_text;
    const char* ext;
  } wants[] = {{"big/huge.c", 15000, false, "c"}, {"bin/bad.py", 0, false, "py"}, {"empty.ts", 0, true, "ts"},
               {"main.rs", 2, true, "rs"},       {"src/main.rs", 2, true, "rs"}, {"web/.eslintrc.js", 1, true, "js"}};
  for (const auto& want : wants) {
    const auto* f = find(files, want.path);
    ASSERT_NE(f, nullptr) << want.path;
    EXPECT_EQ(f->lines, want.lines) << want.path;
    EXPECT_EQ(f->text.has_value(), want.has_text) << want.path;
    EXPECT_EQ(f->ext, want.ext) << want.path;
  }

  TempDir not_a_repo;
  write_file(not_a_repo.path() / "a.rs", "x\n");
  EXPECT_TRUE(list_source_files(not_a_repo.path()).empty());
}

// A part is at first the file's top two folders, or fewer if it has fewer. While that part is in
// the set and the file lies deeper, one more folder is added: a/b/c/d/x.rs gives a/b/c with {a/b}
// and a/b/c/d with {a/b, a/b/c}. A file right in a/b stays there.
TEST(ArchMapSources, PartsDeepenOnlyThroughTheSplittingSet) {
  SplitSet ab{"a/b"};
  SplitSet abc{"a/b", "a/b/c"};
  SplitSet just_src{"src"};
  struct Case {
    const char* path;
    const SplitSet* split;
    const char* part;
  } cases[] = {
      {"main.rs", nullptr, "(root)"},       {"src/main.rs", nullptr, "src"},   {"src/main.rs", &just_src, "src"},
      {"a/b/c/x.ts", nullptr, "a/b"},       {"a/b/c/x.ts", &ab, "a/b/c"},      {"a/b/c/d/x.rs", &ab, "a/b/c"},
      {"a/b/c/d/x.rs", &abc, "a/b/c/d"},    {"a/b/x.rs", &abc, "a/b"},         {"src/deep/x/y.rs", &just_src, "src/deep"},
  };
  for (const auto& c : cases) EXPECT_EQ(part_of_path(c.path, c.split), c.part) << c.path;
}

// Makes an entry with no file on disk, its text present but empty. The path needs a dot: without
// one rfind gives npos, npos + 1 is 0, and the whole path becomes the ending.
SourceFile file(std::string path, std::uint64_t lines) {
  auto dot = path.rfind('.');
  return SourceFile{path, path.substr(dot + 1), std::string(), lines};
}

TEST(ArchMapSources, BigPartsAreSplitAndOnlyTheTwentyFourBiggestAreMapped) {
  // a/b holds most lines and has deeper folders, so it is split; x/y holds exactly 18% and stays.
  std::vector<SourceFile> files = {file("a/b/c/one.rs", 300), file("a/b/d/two.rs", 200), file("a/b/top.rs", 100),
                                   file("x/y/z/w.rs", 180),  file("rest/r.rs", 220)};
  // Of 1000 lines a/b has 300 + 200 + 100 = 600. The 180 of x/y only meet the limit, which must be
  // passed. rest has 22% but no deeper folder, so it stays whole.
  auto division = divide_into_parts(files);
  EXPECT_EQ(division.split, SplitSet{"a/b"});
  std::vector<std::string> mapped;
  for (const auto& m : division.mapped) mapped.push_back(m.name);
  EXPECT_EQ(mapped, (std::vector<std::string>{"a/b/c", "rest", "a/b/d", "x/y", "a/b"}));
  // After the split a/b keeps only the file right in it, top.rs.
  EXPECT_EQ(division.tallies.at("a/b").lines, 100u);
  EXPECT_EQ(division.tallies.at("a/b").files, 1u);

  // Thirty parts of equal lines: the 24 whose names sort first are mapped.
  std::vector<SourceFile> many;
  for (int i = 0; i < 30; ++i) many.push_back(file(fmt::format("p{:02}/f.ts", i), 10));
  auto wide = divide_into_parts(many);
  ASSERT_EQ(wide.mapped.size(), 24u);
  EXPECT_EQ(wide.mapped.front().name, "p00");
  EXPECT_EQ(wide.mapped.back().name, "p23");

  EXPECT_TRUE(divide_into_parts({}).mapped.empty());
}

// The .spec mark counts in upper case too. A tests folder counts only below another folder, so
// core/tests/x.cpp is a test path and tests/x.cpp is not. contest.rs lacks the underscore that
// x_test.rs has.
TEST(ArchMapSources, TestPathsByTheirMarks) {
  for (auto p : {"web/App.test.tsx", "a/b.SPEC.js", "src/x_test.rs", "src/x_tests.rs", "pkg/y_test.go",
                 "m/z_test.py", "App/AppTests.swift", "core/tests/x.cpp", "src/__tests__/a.js"})
    EXPECT_TRUE(is_test_path(p)) << p;
  for (auto p : {"tests/x.cpp", "src/testing.rs", "src/contest.rs", "web/app.ts"}) EXPECT_FALSE(is_test_path(p)) << p;
}

Node profile_of(const std::string& name, const std::vector<SourceFile>& files) {
  std::vector<const SourceFile*> pointers;
  PartTally tally;
  for (const auto& f : files) {
    pointers.push_back(&f);
    tally.lines += f.lines;
    tally.files += 1;
  }
  return profile_part(name, tally, pointers);
}

// The label is the last folder of the part and the group the first; for (root) both are the name
// itself. Only the last ending sets the language, so a.kt.h is C.
TEST(ArchMapProfiles, LabelsGroupsLanguagesAndRoles) {
  struct Case {
    std::string name;
    std::vector<SourceFile> files;
    const char* label;
    const char* group;
    const char* lang;
    const char* role;
  };
  // The two lists lie on either side of a limit on the share of test files: 7 of 10 make the role
  // test, 6 of 10 leave it ui.
  std::vector<SourceFile> seven_tests, six_tests;
  for (int i = 0; i < 10; ++i) {
    seven_tests.push_back(file(fmt::format("web/e2e-kit/f{}{}", i, i < 7 ? ".test.ts" : ".ts"), 1));
    six_tests.push_back(file(fmt::format("web/e2e-kit/f{}{}", i, i < 6 ? ".test.ts" : ".ts"), 1));
  }
  // In mixed/x both files have 0 lines, so lines cannot choose the language, and C must win
  // although the Go file comes first.
  const std::vector<Case> cases = {
      {"(root)", {file("main.c", 3)}, "(root)", "(root)", "C", "core"},
      {"(root)", {file("App.swift", 3)}, "(root)", "(root)", "Swift", "mobile"},
      {"core/src", {file("core/src/a.cpp", 10)}, "src", "core", "C++", "service"},
      {"app/tests", {file("app/tests/a.cpp", 10)}, "tests", "app", "C++", "test"},
      {"iOS/App", {file("iOS/App/a.m.c", 1)}, "App", "iOS", "C", "mobile"},
      {"web/e2e-kit", seven_tests, "e2e-kit", "web", "TypeScript", "test"},
      {"web/e2e-kit", six_tests, "e2e-kit", "web", "TypeScript", "ui"},
      {"mixed/x", {file("mixed/x/a.go", 0), file("mixed/x/b.c", 0)}, "x", "mixed", "C", "service"},
      {"app/src-tauri", {file("app/src-tauri/main.rs", 5)}, "src-tauri", "app", "Rust", "api"},
      {"pkg/widgets", {file("pkg/widgets/w.tsx", 5)}, "widgets", "pkg", "TypeScript", "ui"},
      {"tools/zor", {file("tools/zor/z.py", 5)}, "zor", "tools", "Python", "tool"},
      {"app/store", {file("app/store/s.rb", 5)}, "store", "app", "Ruby", "data"},
      {"engine/lib", {file("engine/lib/a.kt.h", 5)}, "lib", "engine", "C", "core"},
      {"odd/x", {file("odd/x/a.zig.cs", 5)}, "x", "odd", "C#", "service"},
  };
  for (const auto& c : cases) {
    auto node = profile_of(c.name, c.files);
    EXPECT_EQ(node.id, c.name);
    EXPECT_EQ(node.label, c.label) << c.name;
    EXPECT_EQ(node.group, c.group) << c.name;
    EXPECT_EQ(node.lang, c.lang) << c.name;
    EXPECT_EQ(node.role, c.role) << c.name;
  }
  EXPECT_EQ(language_of_extension("zig"), "Code");
}

TEST(ArchMapProfiles, HighlightsPutOtherFilesBeforeTestsUnlessThePartIsTests) {
  std::vector<SourceFile> files = {file("lib/x/big_test.go", 5000), file("lib/x/small.go", 5),
                                   file("lib/x/a/index.ts", 50),    file("lib/x/b/index.ts", 40),
                                   file("lib/x/mid.go", 20)};
  // Names come by lines: index.ts (50), mid.go (20), small.go (5). The second index.ts (40) adds
  // no second entry, and big_test.go is absent in spite of its 5000 lines.
  auto node = profile_of("lib/x", files);
  EXPECT_EQ(node.highlights, (std::vector<std::string>{"index.ts", "mid.go", "small.go"}));

  std::vector<SourceFile> tests = {file("core/tests/huge_test.go", 5000), file("core/tests/helper.go", 5)};
  EXPECT_EQ(profile_of("core/tests", tests).highlights, (std::vector<std::string>{"huge_test.go", "helper.go"}));
}

// A mark with no word after it, as in "crate::;", is passed over. In a joined path ".." removes
// the folder before it and is dropped when there is none, so ../shared/x becomes shared/x.
TEST(ArchMapLinks, WordsAndJoinedPaths) {
  EXPECT_EQ(words_after("use crate::hub::x; crate::; crate::a_b9", "crate::"),
            (std::vector<std::string>{"hub", "a_b9"}));
  EXPECT_TRUE(words_after("nothing here", "crate::").empty());
  EXPECT_EQ(resolve_joined("a/b/../shared/x"), "a/shared/x");
  EXPECT_EQ(resolve_joined("../shared/x"), "shared/x");
  EXPECT_EQ(resolve_joined("./a//./b/"), "a/b");
}

// Runs listing, division and linking in turn. Keying each weight by its two parts lets a test
// compare links without regard to order.
std::map<std::pair<std::string, std::string>, std::uint64_t> links_of(const Repo& repo) {
  auto files = list_source_files(repo.path());
  auto division = divide_into_parts(files);
  std::map<std::pair<std::string, std::string>, std::uint64_t> out;
  for (const auto& e : link_parts(repo.path(), files, division.split, division.mapped)) out[{e.from, e.to}] = e.weight;
  return out;
}

TEST(ArchMapLinks, ReferencesOfEachLanguageLinkTheirParts) {
  Repo repo;
  // Web: a relative import finds the index file, a package import and a same-part import add nothing.
  repo.put("web/app.ts",
           "import x from \"../core/util\";\nimport React from 'react';\nimport y from './helper';\n"
           "import \"../core/side\";\nconst m = require('../lib/mod.js');\n");
  // The helper lies in web itself, so its import makes no link. The bare import of ../core/side
  // gives none either, while the require call gives web to lib its 1.
  repo.put("web/helper.ts", "export const y = 1;\n");
  repo.put("core/util/index.ts", "export default 1;\n");
  repo.put("core/side.ts", "x\n");
  repo.put("lib/mod.js", "x\n");
  // C: only a quoted include with one blank counts.
  repo.put("native/a.c", "#include \"../core/b.h\"\n  #include  \"../core/b.h\"\n#include <stdio.h>\n#include \"../core/b.h\n");
  // Only the first line of a.c counts, so native to core weighs 1: the second has two blanks, the
  // third names a system header and the fourth lacks its closing quote.
  repo.put("core/b.h", "x\n");
  // Python: a relative module and a plain import by the part's last name.
  repo.put("app/views.py", "from .models import M\nimport lib\nimport core\n");
  // The relative .models means this file, in the same part; svc/models.py must not be taken for
  // it.
  repo.put("app/models.py", "x\n");
  repo.put("svc/models.py", "x\n");
  // Rust: module names unique across parts, a workspace package by its name.
  repo.put("rs/one/lib.rs", "use crate::hub::x; use crate::twice; my_core::a(); my_core::b(); my_core::c();\n");
  // crate::hub fits this one part. crate::twice fits both rs/two and rs/three, so it links to
  // neither.
  repo.put("rs/hub/hub.rs", "x\n");
  repo.put("rs/two/twice.rs", "x\n");
  repo.put("rs/three/twice.rs", "x\n");
  // Rust code writes the dash of my-core as an underscore, so the three my_core:: uses weigh 3.
  // The name under [dependencies] must not replace the one under [package].
  repo.put("pkg/core/Cargo.toml", "[package]\nname = \"my-core\"\n[dependencies]\nname = \"other\"\n");
  repo.put("pkg/core/src/lib.rs", "x\n");
  // A front end calling its Tauri back end, and a test of it that does not count.
  repo.put("ui/call.ts", "import { invoke } from '@tauri-apps/api/core';\ninvoke('a'); invoke<string>('b');\n");
  repo.put("ui/call.test.ts", "invoke('a');\n");
  // The import line and the two invoke calls make the weight of 3 from ui to this part.
  repo.put("app/src-tauri/main.rs", "fn main() {}\n");
  repo.commit("links");

  auto links = links_of(repo);
  // core/util holds index.ts; core holds side.ts and b.h; "core" names two parts (core, pkg/core).
  const std::map<std::pair<std::string, std::string>, std::uint64_t> expected = {
      {{"web", "core/util"}, 1},
      {{"web", "lib"}, 1},
      {{"native", "core"}, 1},
      {{"app", "lib"}, 1},
      {{"rs/one", "rs/hub"}, 1},
      {{"rs/one", "pkg/core"}, 3},
      {{"ui", "app/src-tauri"}, 3},
  };
  EXPECT_EQ(links, expected);
}

TEST(ArchMapLinks, OnlyTheFortyEightHeaviestLinksRemain) {
  Repo repo;
  // Part hub is referred to by 60 parts, part k by k+1 references.
  repo.put("hub/t.h", "x\n");
  for (int k = 0; k < 60; ++k) {
    std::string text;
    for (int i = 0; i <= k; ++i) text += "#include \"../hub/t.h\"\n";
    repo.put(fmt::format("p{:02}/a.c", k), text);
  }
  repo.commit("many");
  auto files = list_source_files(repo.path());
  // Only 24 parts are mapped, so references into unmapped parts drop; map them all by hand.
  auto division = divide_into_parts(files);
  std::vector<MappedPart> all;
  for (const auto& [name, tally] : division.tallies) all.push_back({name, tally});
  auto edges = link_parts(repo.path(), files, division.split, all);
  // Weights run from 1 for p00 to 60 for p59. Without the 12 lightest, p12 with 13 is the smallest
  // left, and it comes first because the kept links are ordered by name.
  ASSERT_EQ(edges.size(), 48u);
  EXPECT_EQ(edges.front().from, "p12");
  EXPECT_EQ(edges.front().weight, 13u);
  EXPECT_EQ(edges.back().from, "p59");
  EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end(),
                             [](const Edge& a, const Edge& b) { return a.from < b.from; }));

  // With the usual 24 mapped parts, links to the unmapped hub part are dropped.
  EXPECT_TRUE(link_parts(repo.path(), files, division.split, division.mapped).empty());
}

// core/src holds 51 of the 68 lines but has no deeper folder, so it stays one part. Its own
// include of engine.h makes no link, and the two includes in app/main.cpp make one link of weight
// 2.
TEST(ArchMapScan, ARealRepositoryIsListedGroupedProfiledAndLinked) {
  Repo repo;
  repo.put("core/src/engine.cpp", "#include \"engine.h\"\n" + lines_of(40));
  repo.put("core/src/engine.h", lines_of(10));
  repo.put("app/main.cpp", "#include \"../core/src/engine.h\"\n#include \"../core/src/engine.h\"\n" + lines_of(8));
  repo.put("web/view.tsx", "import e from '../app/bridge';\n" + lines_of(5));
  repo.put("app/bridge.ts", "x\n");
  repo.commit("first");

  auto scan = scan_repository(repo.path());
  EXPECT_EQ(scan.ir.title, repo.path().filename().string());
  EXPECT_EQ(scan.total_files, 5u);
  EXPECT_EQ(scan.total_lines, 41u + 10u + 10u + 6u + 1u);
  std::vector<std::string> ids, roles;
  for (const auto& n : scan.ir.nodes) {
    ids.push_back(n.id);
    roles.push_back(n.role.value_or("-"));
  }
  // Nodes are ordered by id and not by size, or core/src would come before app.
  EXPECT_EQ(ids, (std::vector<std::string>{"app", "core/src", "web"}));
  EXPECT_EQ(roles, (std::vector<std::string>{"service", "service", "ui"}));
  EXPECT_EQ(scan.ir.groups, (std::vector<Group>{{"app", "app"}, {"core", "core"}, {"web", "web"}}));
  EXPECT_EQ(scan.ir.edges, (std::vector<Edge>{{"app", "core/src", 2}, {"web", "app", 1}}));
  EXPECT_EQ(scan.files, (std::map<std::string, std::uint64_t>{{"app", 2}, {"core/src", 2}, {"web", 1}}));

  TempDir plain;
  auto none = scan_repository(plain.path());
  EXPECT_TRUE(none.ir.nodes.empty());
  EXPECT_EQ(none.total_files, 0u);
}

TEST(ArchMapScan, TheFingerprintFollowsTrackedChangesAndBranchesOnly) {
  Repo repo;
  repo.put("a.rs", "one\n");
  // A repository with no commit still has a state. a.rs is untracked here, and staging it is
  // enough to move the fingerprint.
  auto unborn = repo_state(repo.path());
  ASSERT_TRUE(unborn.has_value());
  repo.git({"add", "a.rs"});
  auto staged = repo_state(repo.path());
  EXPECT_NE(unborn->fingerprint, staged->fingerprint);  // no commit yet, but the tree moved
  repo.commit("first");

  auto first = repo_state(repo.path());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->head.size(), 40u);
  EXPECT_TRUE(first->head.starts_with(first->commit));
  EXPECT_EQ(first->branch, "main");
  EXPECT_EQ(first->fingerprint, first->head + ":main:cbf29ce484222325");  // a clean tree hashes to the basis

  repo.put("untracked.rs", "x\n");
  EXPECT_EQ(repo_state(repo.path())->fingerprint, first->fingerprint);
  repo.put("a.rs", "two\n");
  auto modified = repo_state(repo.path());
  EXPECT_NE(modified->fingerprint, first->fingerprint);
  // Taking back the edit leaves the branch name as the one thing that can move the fingerprint,
  // since the new branch points to the same commit.
  repo.git({"checkout", "-q", "--", "a.rs"});
  repo.git({"checkout", "-q", "-b", "other"});
  auto branched = repo_state(repo.path());
  EXPECT_EQ(branched->branch, "other");
  EXPECT_NE(branched->fingerprint, first->fingerprint);

  TempDir plain;
  EXPECT_FALSE(repo_state(plain.path()).has_value());
}


// One node has bare fields and the other has them all, so a round trip covers both kinds.
// updated_at does not fit in 32 bits.
Snapshot sample_snapshot() {
  Snapshot s;
  s.commit = "abc1234";
  s.head = "abc1234" + std::string(33, '0');
  s.branch = "main";
  s.fingerprint = "fp";
  s.updated_at = 1700000000123;
  s.day = "2026-12-28";
  s.total_files = 3;
  s.total_lines = 99;
  s.auto_updated = true;
  s.ir.title = "shop";
  s.ir.groups = {{"core", "core"}};
  Node bare;  // no files, no highlights, no group: those keys are left out
  bare.id = "core";
  bare.label = "core";
  bare.size = 0;
  Node full{"core/src", "src", "core", 90, 3, "C++", "service", {"a.cpp", "b.h"}};
  s.ir.nodes = {bare, full};
  s.ir.edges = {{"core", "core/src", 4}};
  s.files = {{"core", 0}, {"core/src", 3}};
  return s;
}

// Comparing the written text covers plain fields such as commit and day. Nodes, edges and files
// are also compared as values, which would show a difference that the text leaves out.
void expect_same(const Snapshot& a, const Snapshot& b) {
  EXPECT_EQ(snapshot_text(a), snapshot_text(b));
  EXPECT_EQ(a.ir.nodes, b.ir.nodes);
  EXPECT_EQ(a.ir.edges, b.ir.edges);
  EXPECT_EQ(a.files, b.files);
}

TEST(ArchMapSnapshot, AWrittenMapReadsBackEqualAndBadFilesReadAsNone) {
  TempDir hub;
  auto s = sample_snapshot();
  ASSERT_TRUE(write_arch_snapshot(hub.path(), s).has_value());
  auto text = bm::testing::read_existing(hub.path() / "archmap" / "map.json");
  EXPECT_TRUE(text.starts_with("{\n  \"commit\": \"abc1234\",\n  \"head\": "));
  EXPECT_EQ(text.find("\"highlights\": []"), std::string::npos);
  auto back = load_arch_snapshot(hub.path());
  ASSERT_TRUE(back.has_value());
  expect_same(*back, s);
  // A key that was left out reads back as no value, not as an empty string.
  EXPECT_FALSE(back->ir.nodes[0].group.has_value());
  // Nothing but map.json is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(hub.path() / "archmap"), fs::directory_iterator()), 1);

  auto put = [&](std::string_view bytes) { write_file(hub.path() / "archmap" / "map.json", bytes); };
  // Leaves out the head, the fingerprint, the automatic flag and the files, which must then read
  // as empty or false and not spoil the map.
  const std::string minimal =
      R"({"commit":"c","updatedAt":5,"day":"d","totalFiles":1,"totalLines":2,"ir":{"nodes":[{"id":"a","label":"a"}]}})";
  put(minimal);
  auto least = load_arch_snapshot(hub.path());
  ASSERT_TRUE(least.has_value());
  EXPECT_EQ(least->head, "");
  EXPECT_EQ(least->fingerprint, "");
  EXPECT_FALSE(least->auto_updated);
  EXPECT_TRUE(least->files.empty());
  ASSERT_EQ(least->ir.nodes.size(), 1u);

  // After the missing ir come a commit key given twice, a node without a label, an ir without
  // nodes, an edge without its target, a byte that is not valid UTF-8, and text that is not JSON.
  // None may be read in part.
  const std::vector<std::string> bad = {
      R"({"commit":"c","updatedAt":5,"day":"d","totalFiles":1,"totalLines":2})",                       // no ir
      R"({"commit":"c","commit":"d","updatedAt":5,"day":"d","totalFiles":1,"totalLines":2,"ir":{"nodes":[]}})",
      R"({"commit":"c","updatedAt":5,"day":"d","totalFiles":1,"totalLines":2,"ir":{"nodes":[{"id":"a"}]}})",
      R"({"commit":"c","updatedAt":5,"day":"d","totalFiles":1,"totalLines":2,"ir":{"edges":[]}})",
      R"({"commit":"c","updatedAt":5,"day":"d","totalFiles":1,"totalLines":2,"ir":{"nodes":[],"edges":[{"from":"a"}]}})",
      std::string("{\"commit\":\"\xff\",\"updatedAt\":5,\"day\":\"d\",\"totalFiles\":1,\"totalLines\":2,\"ir\":{\"nodes\":[]}}"),
      "not json",
  };
  for (const auto& b : bad) {
    put(b);
    EXPECT_FALSE(load_arch_snapshot(hub.path()).has_value()) << b;
  }
  TempDir empty;
  EXPECT_FALSE(load_arch_snapshot(empty.path()).has_value());
}

TEST(ArchMapSnapshot, AFailedWriteLeavesTheOldMap) {
  TempDir hub;
  auto s = sample_snapshot();
  ASSERT_TRUE(write_arch_snapshot(hub.path(), s).has_value());
  auto before = bm::testing::read_existing(hub.path() / "archmap" / "map.json");
  // A folder where the temporary file goes makes the write fail.
  fs::create_directories(hub.path() / "archmap" / fmt::format(".map.json.{}.tmp", ::getpid()) / "x");
  // The x inside keeps the folder in the way from being removed as an empty one. The changed
  // commit makes the new text differ, so an overwritten map would show.
  s.commit = "other";
  auto result = write_arch_snapshot(hub.path(), s);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(bm::testing::read_existing(hub.path() / "archmap" / "map.json"), before);

  // Here archmap is a plain file, so the map's folder cannot be made, and that too comes back as
  // an error.
  TempDir blocked;
  write_file(blocked.path() / "archmap", "a file, not a folder");
  EXPECT_FALSE(write_arch_snapshot(blocked.path(), s).has_value());
}

// A data folder with one project hub whose project is a real repository.
struct MapFixture {
  TempDir data;
  Repo repo;
  fs::path hub;
  // The files make two parts, app and core/src, and one link between them, which the refresh tests
  // count on.
  MapFixture() {
    repo.put("core/src/a.cpp", "#include \"b.h\"\nint a;\n");
    repo.put("core/src/b.h", "int b;\n");
    repo.put("app/main.cpp", "#include \"../core/src/b.h\"\n");
    repo.commit("first");
    // Before :: only namespaces and types are looked up, so hub:: still means the namespace
    // although the member has the same name.
    hub = hub::hub_folder_name(repo.path(), data.path());
    auto made = hub::create_hub_folder(hub, repo.path());
    EXPECT_TRUE(made.has_value());
  }
  std::string map_text() const { return bm::testing::read_existing(hub / "archmap" / "map.json"); }
};

TEST(ArchMapRefresh, AMapIsMadeSkippedWhileNothingChangedAndRedrawnWhenPartsChange) {
  MapFixture f;
  const auto name = f.hub.filename().string();
  bm::testing::LogSince log;
  // The first flag asks for a map in spite of the setting. The second marks the run as automatic,
  // which shows as (auto) or (manual) in the log and as auto_updated in the map.
  EXPECT_EQ(update_arch_map(f.hub, f.repo.path(), false, true), MapUpdate::Written);
  EXPECT_TRUE(log.has(fmt::format("{}: made at ", name)));
  EXPECT_TRUE(log.has("(auto): 2 parts, 1 links in "));
  auto first = load_arch_snapshot(f.hub);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->auto_updated);
  EXPECT_EQ(first->fingerprint, repo_state(f.repo.path())->fingerprint);
  EXPECT_EQ(first->ir.edges, (std::vector<Edge>{{"app", "core/src", 1}}));

  // Nothing changed: no scan, no line.
  bm::testing::LogSince quiet;
  auto text = f.map_text();
  EXPECT_EQ(update_arch_map(f.hub, f.repo.path(), false, true), MapUpdate::NotWritten);
  // quiet starts after the first run, so the line logged there is not in it.
  EXPECT_EQ(quiet.text().find(name), std::string::npos);
  EXPECT_EQ(f.map_text(), text);

  // A commit that leaves every part as it was is logged and not written.
  f.repo.put("notes.txt", "not code\n");
  f.repo.commit("notes");
  bm::testing::LogSince same;
  // The commit moves the fingerprint, so this run does scan. notes.txt is not source, so the parts
  // are the same, and map.json keeps the first commit's head.
  EXPECT_EQ(update_arch_map(f.hub, f.repo.path(), false, true), MapUpdate::NotWritten);
  EXPECT_TRUE(same.has(fmt::format("{}: unchanged at ", name)));
  EXPECT_EQ(f.map_text(), text);

  // A new part and a new link redraw the map.
  f.repo.put("web/view.ts", "import x from '../app/util';\n");
  f.repo.put("app/util.ts", "export default 1;\n");
  f.repo.commit("web");
  bm::testing::LogSince redrawn;
  EXPECT_EQ(update_arch_map(f.hub, f.repo.path(), false, false), MapUpdate::Written);
  EXPECT_TRUE(redrawn.has(fmt::format("{}: redrawn at ", name)));
  EXPECT_TRUE(redrawn.has("(manual): 3 parts, 2 links in "));
  auto second = load_arch_snapshot(f.hub);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->auto_updated);
  EXPECT_NE(second->head, first->head);
  EXPECT_EQ(second->ir.edges, (std::vector<Edge>{{"app", "core/src", 1}, {"web", "app", 1}}));
}

TEST(ArchMapRefresh, TheSettingNoRepositoryAndNoCodeAreOutcomes) {
  MapFixture f;
  write_file(f.data.path() / "settings.json", R"({"architectureMap": false})");
  EXPECT_EQ(update_arch_map(f.hub, f.repo.path(), false, true), MapUpdate::Disabled);
  EXPECT_FALSE(fs::exists(f.hub / "archmap"));
  EXPECT_TRUE(update_all_arch_maps(f.data.path()).empty());
  // A request from the user goes past the setting.
  EXPECT_EQ(update_arch_map(f.hub, f.repo.path(), true, false), MapUpdate::Written);

  // A hub outside a "hub" folder has no data folder, so the setting is not read.
  TempDir loose;
  EXPECT_FALSE(data_dir_of_hub(loose.path() / "h").has_value());
  EXPECT_EQ(data_dir_of_hub(f.hub), f.data.path());
  // The folder h does not exist before this call, so the update has to make it.
  EXPECT_EQ(update_arch_map(loose.path() / "h", f.repo.path(), false, true), MapUpdate::Written);

  TempDir plain;
  EXPECT_EQ(update_arch_map(loose.path() / "p", plain.path(), false, true), MapUpdate::NotARepository);
  Repo textless;
  textless.put("README", "x\n");
  textless.commit("docs");
  bm::testing::LogSince log;
  // README is tracked but is not source, so the scan finds no parts.
  EXPECT_EQ(update_arch_map(loose.path() / "t", textless.path(), false, true), MapUpdate::NoCode);
  EXPECT_TRUE(log.has("t: no code found; no map"));
  EXPECT_FALSE(fs::exists(loose.path() / "t" / "archmap" / "map.json"));
}

TEST(ArchMapRefresh, EveryProjectIsRefreshedAndABackgroundStartRunsOnceAtATime) {
  MapFixture f;
  // The result names the hubs whose map was written in this run.
  EXPECT_EQ(update_all_arch_maps(f.data.path()), (std::vector<std::string>{f.hub.filename().string()}));
  EXPECT_TRUE(update_all_arch_maps(f.data.path()).empty());  // unchanged: nothing written

  // Enough files that the scan is still running when the second start comes; without the
  // guard both would scan and both would write.
  for (int i = 0; i < 400; ++i) f.repo.put(fmt::format("tools/t{}/run.py", i % 20) + std::to_string(i) + ".py", "import app\n" + lines_of(200));
  // File 21 is tools/t1/run.py21.py; 400 files of 201 lines fill 20 folders. Without the commit
  // they would be untracked, the fingerprint would not move and no map would be written.
  f.repo.commit("tool");
  const auto map = f.hub / "archmap" / "map.json";
  const auto before = f.map_text();
  bm::testing::LogSince log;
  start_arch_map_update(f.hub, f.repo.path());
  start_arch_map_update(f.hub, f.repo.path());
  // Waits at most 200 * 25 ms = 5 s for the text to change.
  for (int i = 0; i < 200 && f.map_text() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_NE(f.map_text(), before);
  // The log line may come after the new file, so it gets its own wait. The 200 ms that follow give
  // a second run time to log its line before the count.
  for (int i = 0; i < 200 && !log.has("links in "); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(log.count(fmt::format("{}: redrawn at ", f.hub.filename().string())), 1u);
  auto snapshot = load_arch_snapshot(f.hub);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->auto_updated);
}

TEST(ArchMapRefresh, TheOldGeneratedMapNoteGoesToTheTrashAndAUsersNoteStays) {
  MapFixture f;
  // Has all three marks of a generated note: the heading as its first line, a diagram block and
  // the name of the program that drew it.
  const std::string generated = "# Architecture map\n\n```diagram\nparts\n```\n\nDrawn by Brindlemor.\n";
  ASSERT_TRUE(hub::write_doc(f.hub, "Architecture map", generated, "").has_value());
  bm::testing::LogSince log;
  EXPECT_EQ(update_arch_map(f.hub, f.repo.path(), false, true), MapUpdate::Written);
  EXPECT_FALSE(hub::read_doc(f.hub, "Architecture map").has_value());
  auto trashed = hub::list_trashed_docs(f.hub);
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0].name, "Architecture map");
  EXPECT_TRUE(log.has(fmt::format("{}: migrated legacy Architecture map note out of Notes", f.hub.filename().string())));

  // Each text lacks one mark: the first has no diagram block, the second does not name the
  // program, and the third has no "# " before its title. One missing mark is enough to keep the
  // note.
  for (const std::string mine : {"# Architecture map\n\nMy own notes on Brindlemor.\n",
                                 "# Architecture map\n```diagram\nmine\n```\n", "Architecture map ```diagram\nBrindlemor"}) {
    ASSERT_TRUE(hub::write_doc(f.hub, "Architecture map", mine, "").has_value());
    EXPECT_FALSE(retire_legacy_map_note(f.hub));
    EXPECT_EQ(hub::read_doc(f.hub, "Architecture map").value_or(""), mine);
  }
  // This is still the note from the update above.
  EXPECT_EQ(hub::list_trashed_docs(f.hub).size(), 1u);
}

// The sentence needs a map that loads and the setting turned on, so each is taken away in turn. It
// ends in a blank, so other text can follow it directly.
TEST(ArchMapHint, TheSentenceComesOnlyWithAReadableMapThatIsTurnedOn) {
  MapFixture f;
  EXPECT_EQ(arch_map_hint(f.hub, f.repo.path()), "");
  ASSERT_EQ(update_arch_map(f.hub, f.repo.path(), false, false), MapUpdate::Written);
  EXPECT_EQ(arch_map_hint(f.hub, f.repo.path()),
            "Before searching the code, read the project's architecture map with arch_map_read to learn the parts and "
            "their folders. ");
  write_file(f.data.path() / "settings.json", R"({"architectureMap": false})");
  EXPECT_EQ(arch_map_hint(f.hub, f.repo.path()), "");
  // A map.json that is not a map gives no sentence.
  write_file(f.data.path() / "settings.json", "{}");
  // The empty settings object has turned the map on again, so only this unreadable map can silence
  // the hint.
  write_file(f.hub / "archmap" / "map.json", "{}");
  EXPECT_EQ(arch_map_hint(f.hub, f.repo.path()), "");
}

}  // namespace
}  // namespace bm::git::arch_map
