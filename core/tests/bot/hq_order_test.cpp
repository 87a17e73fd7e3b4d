/*
 * Pins down the format and the update rules of the order list in hqs/.orders.json. The first tests
 * treat reading and writing as a pair: what is accepted, the exact text that comes back out, and
 * which faults make the whole list read as empty. The later ones save through the file and check
 * order, size limit, concurrent savers, an unreadable file, failed writes and the state lock.
 * Helpers build orders from a number and list the folder so that leftover files are noticed.
 */
#include "bot/hq/hq_order.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/app_log.h"
#include "support/files.h"
#include "support/json_text.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

using bm::testing::LogSince;
using bm::testing::read_existing;
using bm::testing::write_file;

std::string fixture_text(std::string_view name) {
  return read_existing(bm::testing::source_path("core/tests/bot/fixtures") / name);
}

std::expected<Order, std::string> parse(std::string_view text) { return bm::testing::read_whole(text, read_order); }

// The files of the hqs folder other than the lock, so a test sees stray temporary files.
std::vector<std::string> hq_files(const std::filesystem::path& data) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data / "hqs"))
    if (entry.path().filename() != ".state.lock") names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Every set field follows from the id, so two calls with the same id give equal orders and a test
// can compare a whole record instead of single fields.
Order order_numbered(std::int64_t id) {
  Order order;
  order.id = id;
  order.at = 1766300000000 + id;
  order.text = "order " + std::to_string(id);
  order.kind = "thinking";
  return order;
}

// The shortest text the writer produces: these eleven keys appear even when their values are
// empty. Other keys, such as held or attempts, are written only when they differ from their
// default.
constexpr std::string_view kMinimal =
    R"({"id":1,"at":0,"text":"","kind":"thinking","line":"","routes":[],"fallback":false,"reply":"","run":"","remembered":[],"forgot":[]})";

TEST(HqOrders, TheOrdersFileRoundTripsByteForByte) {
  testing::TempDir data;
  auto original = fixture_text("orders.json");
  write_file(hq_orders_path(data.path()), original);

  auto orders = read_hq_orders(data.path());
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].text, "deploy /srv/app");
  EXPECT_EQ(orders[0].line, "배포 중");
  ASSERT_EQ(orders[0].routes.size(), 2u);
  EXPECT_EQ(orders[0].routes[0].mission, 17);
  EXPECT_EQ(orders[0].routes[1].ticket, std::nullopt);
  EXPECT_EQ(orders[0].attempts, 2u);
  // The pending text is optional, and "" is a value of its own. Treating it as none would drop the
  // key on writing and break the byte comparison below.
  EXPECT_EQ(orders[0].tav_pending, "") << "an empty pending text is still present";
  EXPECT_EQ(orders[0].tav_interims[1].text, "pushed / tagged");
  EXPECT_EQ(orders[1].tav_pending, "waiting");
  EXPECT_EQ(orders[2].id, -5);

  // The old file goes first, so the matching bytes can only come from the write under test.
  std::filesystem::remove(hq_orders_path(data.path()));
  // The last argument is the order id that a failed write would name in the log; it does not
  // select what is written.
  write_hq_orders(data.path(), orders, 3);
  EXPECT_EQ(read_existing(hq_orders_path(data.path())), original);
  EXPECT_EQ(hq_files(data.path()), std::vector<std::string>{".orders.json"});
}

TEST(HqOrders, WritesTheShortFormOfWhatItReads) {
  // Each case is read and written again, and the output is compared as text, so key order and
  // escaping count too. In the array form the values go by position and the tail may be left off:
  // the route h, p, x, 5 has no fifth element and gets a null ticket.
  struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"only the required keys", R"({"id":1,"at":0,"text":"","kind":"thinking","line":""})", std::string(kMinimal)},
      {"defaults given explicitly are left out",
       R"({"id":1,"at":0,"text":"","kind":"thinking","line":"","held":false,"agent":false,"attempts":0,"updatedAt":0,"task":"","model":"","images":[],"tavInterims":[]})",
       std::string(kMinimal)},
      {"null pending is none", R"({"id":1,"at":0,"text":"","kind":"thinking","line":"","tavPending":null})",
       std::string(kMinimal)},
      {"unknown keys are dropped",
       R"({"ticket":"T-1","id":1,"at":0,"text":"","kind":"thinking","line":"","extra":{"a":[1]}})",
       std::string(kMinimal)},
      {"a short route gets all five keys",
       R"({"id":1,"at":0,"text":"","kind":"thinking","line":"","routes":[{"project":"p","place":"x"}]})",
       R"({"id":1,"at":0,"text":"","kind":"thinking","line":"","routes":[{"hq":"","project":"p","place":"x","mission":null,"ticket":null}],"fallback":false,"reply":"","run":"","remembered":[],"forgot":[]})"},
      {"held true is kept", R"({"id":1,"at":0,"text":"","kind":"thinking","line":"","held":true})",
       R"({"id":1,"at":0,"text":"","kind":"thinking","line":"","routes":[],"fallback":false,"reply":"","run":"","remembered":[],"forgot":[],"held":true})"},
      {"a slash is stored escaped", R"({"id":1,"at":0,"text":"a/b","kind":"thinking","line":""})",
       R"({"id":1,"at":0,"text":"a\/b","kind":"thinking","line":"","routes":[],"fallback":false,"reply":"","run":"","remembered":[],"forgot":[]})"},
      {"arrays stand for objects",
       R"([1,0,"","thinking","",[["h","p","x",5]],false,"","","","","",[],[],false,false,0,0,"","","","","","",null,[[9,"t"]]])",
       R"({"id":1,"at":0,"text":"","kind":"thinking","line":"","routes":[{"hq":"h","project":"p","place":"x","mission":5,"ticket":null}],"fallback":false,"reply":"","run":"","remembered":[],"forgot":[],"tavInterims":[{"at":9,"text":"t"}]})"},
      {"a negative id and the largest attempts",
       R"({"id":-5,"at":0,"text":"","kind":"thinking","line":"","attempts":4294967295})",
       R"({"id":-5,"at":0,"text":"","kind":"thinking","line":"","routes":[],"fallback":false,"reply":"","run":"","remembered":[],"forgot":[],"attempts":4294967295})"},
  };
  // The largest attempts value, 4294967295, is the top of an unsigned 32-bit number; one more is
  // refused in the next test.
  for (const auto& c : cases) {
    auto order = parse(c.in);
    ASSERT_TRUE(order) << c.what << ": " << order.error();
    EXPECT_EQ(order_json(*order), c.out) << c.what;
  }
}

TEST(HqOrders, ABadRecordEmptiesTheWholeList) {
  // This valid record stands in front of each bad one. A reader that merely skipped bad records
  // would return one order here, so an empty result shows that a single fault rejects the list.
  constexpr std::string_view good = R"({"id":1,"at":0,"text":"","kind":"thinking","line":""})";
  struct {
    const char* what;
    std::string bad;
  } cases[] = {
      {"no line", R"({"id":2,"at":0,"text":"","kind":"thinking"})"},
      {"a route without place", R"({"id":2,"at":0,"text":"","kind":"thinking","line":"","routes":[{"project":"p"}]})"},
      {"negative attempts", R"({"id":2,"at":0,"text":"","kind":"thinking","line":"","attempts":-1})"},
      {"attempts past 32 bits", R"({"id":2,"at":0,"text":"","kind":"thinking","line":"","attempts":4294967296})"},
      {"a fraction in at", R"({"id":2,"at":1.5,"text":"","kind":"thinking","line":""})"},
      {"an exponent in id", R"({"id":2e0,"at":0,"text":"","kind":"thinking","line":""})"},
      {"a key given twice", R"({"id":2,"at":0,"text":"","kind":"thinking","line":"","line":"x"})"},
      {"an unknown key given twice", R"({"id":2,"at":0,"text":"","kind":"thinking","line":"","x":1,"x":2})"},
      {"null where null is not allowed", R"({"id":2,"at":0,"text":"","kind":"thinking","line":"","reply":null})"},
      {"an interim without text", R"({"id":2,"at":0,"text":"","kind":"thinking","line":"","tavInterims":[{"at":1}]})"},
      {"too many elements",
       R"([2,0,"","thinking","",[],false,"","","","","",[],[],false,false,0,0,"","","","","","",null,[],"","",[],"extra"])"},
      {"a short array", R"([2,0,"","thinking"])"},
  };
  for (const auto& c : cases) {
    testing::TempDir data;
    write_file(hq_orders_path(data.path()), fmt::format("[{},{}]", good, c.bad));
    EXPECT_TRUE(read_hq_orders(data.path()).empty()) << c.what;
  }

  struct {
    const char* what;
    std::string text;
  } file_cases[] = {
      {"not an array", std::string(good)},
      {"trailing text", fmt::format("[{}] x", good)},
      {"truncated", fmt::format("[{}", good)},
      {"empty file", ""},
  };
  // These faults lie in the file around the record, which is itself valid.
  for (const auto& c : file_cases) {
    testing::TempDir data;
    write_file(hq_orders_path(data.path()), c.text);
    EXPECT_TRUE(read_hq_orders(data.path()).empty()) << c.what;
  }

  testing::TempDir data;
  write_file(hq_orders_path(data.path()), fmt::format(" [{}]\n\n", good));
  EXPECT_EQ(read_hq_orders(data.path()).size(), 1u) << "white space around the array is fine";
  // Here no file was ever written; a missing file reads as an empty list as well.
  testing::TempDir empty;
  EXPECT_TRUE(read_hq_orders(empty.path()).empty());
}

TEST(HqOrders, SavingPutsNewOrdersFirstReplacesByIdAndKeepsTheNewest2000) {
  testing::TempDir data;
  save_hq_order(data.path(), order_numbered(1));
  save_hq_order(data.path(), order_numbered(2));
  save_hq_order(data.path(), order_numbered(3));
  // Saving 1, 2, 3 leaves the list as 3, 2, 1. Saving 2 again must change the middle record where
  // it stands and not move it to the front.
  auto changed = order_numbered(2);
  changed.kind = "reply";
  changed.reply = "done";
  save_hq_order(data.path(), changed);

  auto orders = read_hq_orders(data.path());
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0], order_numbered(3));
  EXPECT_EQ(orders[1], changed) << "a known id keeps its place";
  EXPECT_EQ(orders[2], order_numbered(1));
  EXPECT_EQ(hq_files(data.path()), std::vector<std::string>{".orders.json"}) << "no temporary file stays behind";

  // The list is filled to its limit with one write, newest first as the saver keeps it, which
  // avoids 2000 separate saves. Adding 2001 must then drop id 1 from the end.
  std::vector<Order> full;
  for (std::int64_t id = 2000; id >= 1; --id) full.push_back(order_numbered(id));
  write_hq_orders(data.path(), full, 0);
  save_hq_order(data.path(), order_numbered(2001));
  orders = read_hq_orders(data.path());
  ASSERT_EQ(orders.size(), kMaxHqOrders);
  EXPECT_EQ(orders.front().id, 2001);
  EXPECT_EQ(orders.back().id, 2) << "the oldest order falls off";
}

TEST(HqOrders, ConcurrentSaversLoseNoOrder) {
  testing::TempDir data;
  // Four children and four threads save 15 orders each, so 2 * 4 * 15 = 120 must remain. The ids
  // never overlap: children use 1000 to 4014 and threads 100000 to 103014. An equal id would
  // replace an order and lower the count.
  constexpr int kWorkers = 4, kEach = 15;
  // Processes share only the file lock; threads of one process also share the mutex.
  std::vector<pid_t> children;
  // The children are forked before any of the saver threads start. A fork copies only the calling
  // thread, so a mutex held by another thread at that moment would stay locked in the child for
  // good.
  for (int w = 0; w < kWorkers; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which runs no destructors or exit handlers. Otherwise it
    // could delete the shared temporary folder or go on to run the remaining tests.
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) save_hq_order(data.path(), order_numbered(1000 * (w + 1) + i));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) save_hq_order(data.path(), order_numbered(100000 + 1000 * t + i));
    });
  for (auto& thread : threads) thread.join();
  for (pid_t pid : children) {
    int status = 0;
    // Each child is waited for before the list is counted, so no save is still under way.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_hq_orders(data.path()).size(), static_cast<std::size_t>(2 * kWorkers * kEach));
}

TEST(HqOrders, AnUnreadableFileIsReplacedAndItsBytesKeptAside) {
  testing::TempDir data;
  // The record lacks the required line key, so the list reads as empty although the file holds
  // data. Saving over it without a copy would destroy that data.
  constexpr std::string_view broken = R"([{"id":1,"at":0,"text":"kept","kind":"thinking"}])";
  write_file(hq_orders_path(data.path()), broken);
  LogSince log;
  save_hq_order(data.path(), order_numbered(7));
  auto orders = read_hq_orders(data.path());
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].id, 7);
  EXPECT_EQ(read_existing(data / "hqs" / ".orders.unreadable.json"), broken);
  EXPECT_TRUE(log.has("hq: order 7: the orders file was unreadable ("));
}

TEST(HqOrders, AFailedWriteIsLoggedAndChangesNothing) {
  testing::TempDir data;
  // A plain file named hqs prevents the folder from being created, so the write fails before there
  // is anything to replace.
  write_file(data / "hqs", "a file where the folder should be");
  LogSince log;
  write_hq_orders(data.path(), std::vector<Order>{order_numbered(4)}, 4);
  EXPECT_TRUE(log.has("hq: order 4 not kept: "));
  EXPECT_EQ(read_existing(data / "hqs"), "a file where the folder should be");

  testing::TempDir other;
  // This makes a folder called .orders.json. The write fails at its target here, with the hqs
  // folder usable, so a temporary file could be left behind.
  std::filesystem::create_directories(hq_orders_path(other.path()));  // a folder in the file's place
  write_hq_orders(other.path(), std::vector<Order>{order_numbered(5)}, 5);
  EXPECT_TRUE(std::filesystem::is_directory(hq_orders_path(other.path())));
  EXPECT_EQ(hq_files(other.path()), std::vector<std::string>{".orders.json"}) << "the temporary file is removed";
}

TEST(HqOrders, TheStateLockHoldsAFileLockUntilDropped) {
  testing::TempDir data;
  auto lock_path = data.path() / "hqs" / ".state.lock";
  // Opens the lock file anew for each attempt. A flock lock belongs to the open file description,
  // so a second open conflicts with the first even inside one process and can play the other
  // process. Without O_CREAT a missing lock file also counts as not locked. Closing the descriptor
  // gives up a lock it won.
  auto try_lock = [&] {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return got;
  };
  {
    auto lock = lock_hq_state(data.path());
    EXPECT_TRUE(lock.holds_file_lock());
    EXPECT_TRUE(std::filesystem::exists(lock_path));
    EXPECT_FALSE(try_lock()) << "another holder must wait";
  }
  // The lock object went out of scope with the block above, and that alone must release the file
  // lock.
  EXPECT_TRUE(try_lock());
}

}  // namespace
}  // namespace bm::bot
