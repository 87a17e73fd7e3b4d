/*
 * Checks the process-wide table that gives short texts 16-bit ids and hands back a plain string
 * when a text is too long or the table is full. The single test runs in a fixed order, because
 * filling the table cannot be undone within the process.
 */
#include "system/short_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>
#include <variant>
#include <vector>

namespace bm::system {
namespace {

// On failure it returns 0, the id that reads back as empty text. EXPECT is used because ASSERT
// needs a void function.
std::uint16_t id_of(std::string_view text) {
  ShortText interned = intern_short_text(text);
  EXPECT_TRUE(std::holds_alternative<std::uint16_t>(interned)) << text;
  return std::holds_alternative<std::uint16_t>(interned) ? std::get<std::uint16_t>(interned) : 0;
}

// One test fills the process-wide table, so the checks of a table with room come first.
TEST(ShortText, SameTextSameIdInOrderOfFirstUseUntilTheTableIsFull) {
  // The table may already hold texts, so ids are checked relative to this count: from an empty
  // table alice gets 1 and bob 2.
  std::size_t before = short_text_count();
  std::uint16_t alice = id_of("alice");
  std::uint16_t bob = id_of("bob");
  EXPECT_EQ(alice, before + 1);
  EXPECT_EQ(bob, alice + 1);
  EXPECT_EQ(id_of("alice"), alice);
  EXPECT_EQ(short_text(alice), "alice");
  EXPECT_EQ(short_text(bob), "bob");
  EXPECT_EQ(short_text(0), "");
  // One past the last id handed out reads as empty text.
  EXPECT_EQ(short_text(static_cast<std::uint16_t>(short_text_count() + 1)), "");

  std::string longest(kShortTextMaxBytes, 'x');
  EXPECT_EQ(short_text(id_of(longest)), longest);
  // One byte over the limit comes back whole as a string, not cut short.
  std::string too_long(kShortTextMaxBytes + 1, 'y');
  ShortText kept = intern_short_text(too_long);
  ASSERT_TRUE(std::holds_alternative<std::string>(kept));
  EXPECT_EQ(std::get<std::string>(kept), too_long);

  // Two threads meeting the same new texts get one id per text.
  std::vector<std::uint16_t> first(200), second(200);
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) first[i] = std::get<std::uint16_t>(intern_short_text(fmt::format("t{}", i)));
  });
  // Counting down while the other thread counts up lets each meet texts the other added. Each
  // fills its own vector, which is read after both joins.
  std::thread b([&] {
    for (int i = 199; i >= 0; --i) second[i] = std::get<std::uint16_t>(intern_short_text(fmt::format("t{}", i)));
  });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(short_text(first[i]), fmt::format("t{}", i));

  // The count ends the loop, not i, since earlier texts already take up entries.
  for (std::size_t i = 0; short_text_count() < kShortTextMaxEntries; ++i) intern_short_text(fmt::format("fill{}", i));
  ShortText late = intern_short_text("met after the table filled");
  ASSERT_TRUE(std::holds_alternative<std::string>(late));
  EXPECT_EQ(std::get<std::string>(late), "met after the table filled");
  EXPECT_EQ(id_of("alice"), alice);  // texts already in keep their ids
  EXPECT_EQ(short_text_count(), kShortTextMaxEntries);
}

}  // namespace
}  // namespace bm::system
