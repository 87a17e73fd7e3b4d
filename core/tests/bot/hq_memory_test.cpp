/*
 * Exercises a memo store that lives as one JSON array in hqs/.memory.json below a data folder. The
 * fixture gives each test a fresh temporary folder, so ids start at 1 again. The tests drive the
 * store through its remember and forget calls, then compare the returned memo with what the
 * readers or the raw bytes of the file show. Hand-written files probe the reader alone, and a race
 * between processes checks that updates do not overwrite each other.
 */
#include "bot/hq/hq_memory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/app_log.h"
#include "support/files.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_existing;
using bm::testing::write_file;

class HqMemory : public ::testing::Test {
 protected:
  bm::testing::TempDir data;
  fs::path file() const { return data.path() / "hqs" / ".memory.json"; }
};

TEST_F(HqMemory, TextsAreSingleSpacedCutAt500CharactersAndWrittenCompactly) {
  bm::testing::LogSince log;
  auto memo = remember_hq_memo(data.path(), "  likes   short\nanswers  ");
  ASSERT_TRUE(memo) << memo.error();
  EXPECT_EQ(memo->id, 1);
  EXPECT_EQ(memo->text, "likes short answers");
  EXPECT_TRUE(log.has("hq: memory 1 kept (19 chars, 1 in memory)"));
  EXPECT_EQ(read_existing(file()), fmt::format(R"([{{"id":1,"at":{},"text":"likes short answers"}}])", memo->at));

  // The 500th character takes three bytes in UTF-8, so kept is 500 characters but 502 bytes. A cut
  // that counted bytes would end inside it and leave broken text. The full input is 600
  // characters.
  std::string kept(499, 'x');
  kept.append("가");
  std::string long_text = kept;
  long_text.append("나다").append(98, 'y');
  auto cut = remember_hq_memo(data.path(), long_text);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text, kept) << "the 500th character stays whole";
}

TEST_F(HqMemory, ARepeatedTextReturnsTheStoredMemoAndWritesNothing) {
  auto first = remember_hq_memo(data.path(), "Prefers Korean");
  ASSERT_TRUE(first);
  std::string before = read_existing(file());
  // The stamp is moved an hour back so that a rewrite would show even where file times are coarse.
  fs::last_write_time(file(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto stamp = fs::last_write_time(file());
  auto again = remember_hq_memo(data.path(), "  prefers KOREAN ");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(fs::last_write_time(file()), stamp);
  EXPECT_EQ(read_existing(file()), before);
}

TEST_F(HqMemory, TheMemoryKeepsTheNewestHundredAndIdsFollowTheLargest) {
  // A hundred memos fill the store exactly, so the next one pushes out only "fact 1".
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(remember_hq_memo(data.path(), "fact " + std::to_string(i)));
  auto newest = remember_hq_memo(data.path(), "fact 101");
  ASSERT_TRUE(newest);
  auto memos = read_hq_memos(data.path());
  ASSERT_EQ(memos.size(), 100u);
  EXPECT_EQ(memos.front().text, "fact 2");
  EXPECT_EQ(memos.back(), *newest);
  EXPECT_EQ(newest->id, 101);

  auto gone = forget_hq_memo(data.path(), 101);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->text, "fact 101");
  // Forgetting 101 leaves 100 as the largest id, so 101 is handed out again. An id is therefore
  // unique among the stored memos but not over time.
  EXPECT_EQ(remember_hq_memo(data.path(), "fact 102")->id, 101) << "the largest id present plus one";
}

TEST_F(HqMemory, RefusalsLeaveTheFileAsItWas) {
  EXPECT_EQ(remember_hq_memo(data.path(), " \n\t "), std::unexpected(std::string("There is nothing to remember.")));
  EXPECT_FALSE(fs::exists(data.path() / "hqs")) << "refused before the lock is taken";
  ASSERT_TRUE(remember_hq_memo(data.path(), "kept"));
  std::string before = read_existing(file());
  EXPECT_EQ(forget_hq_memo(data.path(), 9), std::unexpected(std::string("There is no memory 9.")));
  EXPECT_EQ(read_existing(file()), before);

  fs::remove(file());
  fs::create_directory(file());  // a folder where the file should be
  auto failed = remember_hq_memo(data.path(), "new");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("The memory was not saved: ")) << failed.error();
}

TEST_F(HqMemory, ReadersAcceptBothFormsAndTreatBrokenFilesAsEmpty) {
  // Object keys may come in any order and an unknown key is ignored. The array form goes by
  // position: id, at, text.
  write_file(file(), R"([{"text":"likes tea","at":5,"id":2,"x":0},[3,6,"short answers"]])");
  auto memos = read_hq_memos(data.path());
  ASSERT_EQ(memos.size(), 2u);
  EXPECT_EQ(memos[0], (Memo{2, 5, "likes tea"}));
  EXPECT_EQ(memos[1], (Memo{3, 6, "short answers"}));
  for (const char* broken : {R"([{"id":1,"at":2}])", R"([{"id":1,"at":2,"text":"a","id":3}])",
                             R"([{"id":"1","at":2,"text":"a"}])", R"([[1,2]])", R"([[1,2,"a",4]])", "{}", "[] x"}) {
    write_file(file(), broken);
    EXPECT_TRUE(read_hq_memos(data.path()).empty()) << broken;
    EXPECT_EQ(read_existing(file()), broken) << "reading never repairs";
  }
}

TEST_F(HqMemory, RemembersFromManyProcessesLoseNothing) {
  // Four children with ten memos each make 40, well below the limit of a hundred, so a missing
  // memo can only mean a lost update.
  auto outcome = bm::testing::race_children(4, [&] {
    std::string ids;
    for (int i = 0; i < 10; ++i) {
      // The process id keeps the texts distinct; equal texts would return the stored memo instead
      // of adding one.
      auto memo = remember_hq_memo(data.path(), fmt::format("fact {} of {}", i, ::getpid()));
      ids += memo ? "+" : "-";
    }
    return ids;
  });
  EXPECT_TRUE(outcome.all_exited);
  EXPECT_EQ(outcome.bytes, std::string(40, '+'));
  auto memos = read_hq_memos(data.path());
  ASSERT_EQ(memos.size(), 40u);
  // Ids without gaps or repeats show that each process picked its id from a list that already held
  // the others' memos.
  for (std::size_t i = 0; i < memos.size(); ++i) EXPECT_EQ(memos[i].id, static_cast<std::int64_t>(i + 1));
}

}  // namespace
}  // namespace bm::bot
