/*
 * Checks how pictures sent with orders are stored, named, attached and cleaned up, using a
 * temporary data folder. A picture is staged from base64 text or stored from raw bytes, and the
 * name that comes back is what an Order lists in its images. Those names are then filtered, turned
 * into file paths in the engine's text, and used to decide which old files may go. The samples are
 * a real signature followed by filler, which is enough because the type is read from the leading
 * bytes.
 */
#include "bot/hq_images.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/base64.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

// The first 8 bytes are the PNG signature. Text appended to this constant gives new content, and
// so a new name, without changing the detected type.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
const std::string kJpeg = "\xFF\xD8\xFF\xE0 jpeg body";

class HqPictures : public ::testing::Test {
 protected:
  bm::testing::TempDir data;
  fs::path images() const { return data.path() / "hqs" / "images"; }
  // directory_iterator throws when the folder does not exist, so call this after a picture has
  // been stored.
  std::size_t files() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(images())) n += entry.is_regular_file();
    return n;
  }
  // Moves the file's last write time into the past, which is how the pruning test makes a picture
  // look old without waiting.
  void age(const std::string& name, std::chrono::hours hours) {
    fs::last_write_time(images() / name, fs::file_time_type::clock::now() - hours);
  }
};

TEST_F(HqPictures, PicturesAreNamedByTheirContent) {
  auto first = stage_picture_from_text(data.path(), "data:image/png;base64," + system::base64_encode(kPng));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(picture_name_is_valid(*first));
  EXPECT_TRUE(first->ends_with(".png"));
  // Bare base64 with whitespace around it yields the same name as the data URL, since the name
  // comes from the decoded bytes.
  EXPECT_EQ(stage_picture_from_text(data.path(), "  " + system::base64_encode(kPng) + "\n"), *first);
  EXPECT_EQ(files(), 1u) << "one file per content";
  // The prefix claims PNG while the bytes are JPEG; the stored extension has to follow the bytes.
  auto jpeg = stage_picture_from_text(data.path(), "data:image/png;base64," + system::base64_encode(kJpeg));
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(jpeg->ends_with(".jpg")) << "the content decides the type";
  EXPECT_EQ(picture_data_url(data.path(), *first), "data:image/png;base64," + system::base64_encode(kPng));

  // The last row is refused for its size though it holds no known picture type, so the length
  // check comes before type detection. Text of exactly kMaxPictureText characters is already too
  // long.
  static const struct {
    std::string text;
    const char* error;
  } refused[] = {
      {system::base64_encode("BM bitmap"), "Only PNG, JPEG, GIF and WebP pictures can be sent."},
      {"data:image/png;base64," + system::base64_encode("<svg/>"), "Only PNG, JPEG, GIF and WebP pictures can be sent."},
      {"not base64!", "The picture could not be read."},
      {"   ", "The picture is empty."},
      {std::string(kMaxPictureText, 'A'), "The picture is over 20 MB."},
  };
  for (const auto& c : refused)
    EXPECT_EQ(stage_picture_from_text(data.path(), c.text), std::unexpected(std::string(c.error))) << c.error;
  EXPECT_EQ(store_picture(data.path(), ""), std::unexpected(std::string("The picture is empty.")));
  // The byte limit is inclusive: a picture of exactly kMaxPictureBytes is kept, and one byte more,
  // 20971520 + 1, is refused and logged.
  std::string exact = kPng + std::string(kMaxPictureBytes - kPng.size(), 'x');
  EXPECT_TRUE(store_picture(data.path(), exact));
  bm::testing::LogSince log;
  EXPECT_EQ(store_picture(data.path(), exact + "x"), std::unexpected(std::string("The picture is over 20 MB.")));
  EXPECT_TRUE(log.has("hq: picture refused: 20971521 bytes is over the limit"));
}

TEST_F(HqPictures, NamesAndTypes) {
  std::string hex(24, 'a');
  for (const char* ext : {"png", "jpg", "gif", "webp"}) EXPECT_TRUE(picture_name_is_valid(hex + "." + ext));
  // A valid name is 24 lower-case hex digits, a dot and a known extension, with nothing before or
  // after. Names are joined to the images folder, so a path part such as "../" must not pass.
  for (std::string bad : {std::string(24, 'A') + ".png", std::string(23, 'a') + ".png", std::string(25, 'a') + ".png",
                          hex + ".jpeg", hex + ".png.x", hex + ".png/", std::string("../") + hex + ".png"})
    EXPECT_FALSE(picture_name_is_valid(bad)) << bad;
  EXPECT_EQ(detect_picture_type("GIF89a..."), "gif");
  // The four bytes after RIFF may hold anything; the type is settled by WEBP at offset 8. The next
  // case is one letter short and gets no type.
  EXPECT_EQ(detect_picture_type("RIFF\x01\x02\x03\x04WEBP"), "webp");
  EXPECT_EQ(detect_picture_type("RIFF\x01\x02\x03\x04WEB"), std::nullopt);
}

TEST_F(HqPictures, OrdersKeepSixFoundPicturesAndTheEngineIsToldWhereTheyAre) {
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back(*store_picture(data.path(), kPng + std::to_string(i)));
  // The list has ten entries: the first name, the same name padded with spaces, a well-formed name
  // with no file, then the other seven.
  std::vector<std::string> asked{names[0], " " + names[0] + " ", std::string(24, 'b') + ".png"};
  asked.insert(asked.end(), names.begin() + 1, names.end());
  bm::testing::LogSince log;
  auto kept = clean_order_pictures(data.path(), asked);
  // The repeat and the missing picture use up none of the six places, so names 0 to 5 are kept and
  // 6 and 7 are cut.
  EXPECT_EQ(kept, std::vector<std::string>(names.begin(), names.begin() + 6));
  EXPECT_TRUE(log.has(fmt::format("hq: picture '{}' left out: not kept", std::string(24, 'b') + ".png")));

  // The order still names this picture after its file is gone, so the text must count 2 pictures
  // and list the first and third.
  fs::remove(images() / names[1]);
  Order order;
  order.text = "   ";
  order.images = {names[0], names[1], names[2]};
  EXPECT_EQ(order_text_with_pictures(data.path(), order),
            fmt::format("(The user sent only pictures, no words.)\n\nThe user attached 2 picture(s) to this message. "
                        "Open each image file below with your file-reading or image-viewing tool and look at it before "
                        "you answer; answer about what it shows:\n- {}\n- {}",
                        (images() / names[0]).string(), (images() / names[2]).string()));
  order.text = " what is this? ";
  EXPECT_TRUE(order_text_with_pictures(data.path(), order).starts_with("what is this?\n\nThe user attached 2"));
  order.images.clear();
  EXPECT_EQ(order_text_with_pictures(data.path(), order), "what is this?");
}

TEST_F(HqPictures, PicturesNoOrderNamesGoAfterADay) {
  auto named = *store_picture(data.path(), kPng + "named");
  auto young = *store_picture(data.path(), kPng + "young");
  auto old = *store_picture(data.path(), kPng + "old");
  // Named and old get the same age, so only the order's reference can save one of them. Young is
  // unnamed but, at 23 hours, still inside the day.
  for (const auto& name : {named, old}) age(name, std::chrono::hours(25));
  age(young, std::chrono::hours(23));
  Order order;
  order.images = {named};
  bm::testing::LogSince log;
  prune_pictures(data.path(), {order});
  EXPECT_TRUE(fs::exists(images() / named));
  EXPECT_TRUE(fs::exists(images() / young));
  EXPECT_FALSE(fs::exists(images() / old));
  EXPECT_TRUE(log.has("hq: removed 1 picture(s) no order names"));
}

}  // namespace
}  // namespace bm::bot
