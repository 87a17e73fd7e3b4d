// Sealed files: the byte layout, refusals of changed or cut files, and the key they need.
#include <gtest/gtest.h>

#include "vault/master_key.h"
#include "vault/sealed_file.h"
#include "vault_fixture.h"

namespace bm::vault {
namespace {

using bm::testing::read_existing;
using bm::testing::write_file;
using testing::CustomHome;

const std::string kKey(32, '\x2a');

TEST(SealedBytes, RoundTripWithAFreshNonceEachTime) {
  for (std::string plain : {std::string(), std::string("x"), std::string(100000, '\x01')}) {
    auto a = seal_bytes(plain, kKey);
    auto b = seal_bytes(plain, kKey);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), plain.size() + 28);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*open_sealed_bytes(*a, kKey), plain);
    EXPECT_EQ(*open_sealed_bytes(*b, kKey), plain);
  }
}

TEST(SealedBytes, RefusesEveryChangedByteCutFilesAndWrongKeys) {
  auto sealed = seal_bytes("the saved items", kKey);
  ASSERT_TRUE(sealed);
  // One flipped bit anywhere, nonce, ciphertext or tag, and nothing is given out.
  for (std::size_t at = 0; at < sealed->size(); ++at) {
    std::string changed = *sealed;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    auto opened = open_sealed_bytes(changed, kKey);
    ASSERT_FALSE(opened) << "byte " << at;
    EXPECT_EQ(opened.error(), "The saved info does not open with this key.");
  }
  EXPECT_EQ(open_sealed_bytes(sealed->substr(0, 27), kKey).error(), "The saved info is cut short (27 bytes).");
  EXPECT_EQ(open_sealed_bytes(std::string(28, '\0'), kKey).error(), "The saved info does not open with this key.");
  EXPECT_EQ(open_sealed_bytes(*sealed, std::string(32, 'b')).error(), "The saved info does not open with this key.");
  for (std::size_t length : {0u, 31u, 33u}) {
    EXPECT_EQ(open_sealed_bytes(*sealed, std::string(length, 'k')).error(), "The key of the saved info is not 32 bytes.");
    EXPECT_EQ(seal_bytes("x", std::string(length, 'k')).error(), "The key of the saved info is not 32 bytes.");
  }
}

TEST(SealedFile, IsWrittenPrivatelyAndReadBackUnderItsFoldersKey) {
  CustomHome home;
  auto path = home.data() / "vault.sealed";
  auto nothing = open_sealed_file(home.data(), path);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(std::filesystem::exists(home.data() / "vault.key"));  // a read makes no key

  ASSERT_TRUE(write_sealed_file(home.data(), "[1,2,3]", path));
  EXPECT_EQ(read_existing(path).size(), 7u + 28u);
  EXPECT_EQ((std::filesystem::status(path).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto back = open_sealed_file(home.data(), path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, "[1,2,3]");

  // A changed file is refused whole and logged with its length.
  std::string bytes = read_existing(path);
  bytes[20] = static_cast<char>(bytes[20] ^ 0x80);
  write_file(path, bytes);
  bm::testing::LogSince log;
  auto refused = open_sealed_file(home.data(), path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The saved info does not open with this key.");
  EXPECT_TRUE(log.has("(35 bytes): The saved info does not open with this key."));
}

TEST(SealedFile, AnExistingFileWithoutAKeyOrUnreadableIsAnErrorNotNothing) {
  CustomHome home;
  write_file(home.data() / "vault.sealed", std::string(40, 'x'));
  auto no_key = open_sealed_file(home.data(), home.data() / "vault.sealed");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "The key of the saved info is missing from the file vault.key.");
  std::filesystem::create_directories(home.data() / "folder.sealed");
  EXPECT_FALSE(open_sealed_file(home.data(), home.data() / "folder.sealed"));
  // Writing through a folder's name fails and leaves it.
  auto refused = write_sealed_file(home.data(), "x", home.data() / "folder.sealed");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::filesystem::is_directory(home.data() / "folder.sealed"));
}

TEST(SealedFile, DoesNotOpenUnderAnotherFoldersKey) {
  bm::testing::TempDir a, b;
  ASSERT_TRUE(write_sealed_file(a.path(), "mine", a / "x.sealed"));
  ASSERT_TRUE(key_for_folder(b.path(), true));
  std::filesystem::copy_file(a / "x.sealed", b / "x.sealed");
  auto opened = open_sealed_file(b.path(), b / "x.sealed");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "The saved info does not open with this key.");
}

TEST(SealedDocument, LivesInVaultDocumentsByItemId) {
  CustomHome home;
  EXPECT_EQ(sealed_document_path("abc"), home.data() / "vault-documents" / "abc.sealed");
  EXPECT_FALSE(sealed_document_exists("abc"));
  ASSERT_TRUE(write_sealed_document("abc", "PDF bytes"));
  EXPECT_TRUE(sealed_document_exists("abc"));
  EXPECT_EQ(**open_sealed_file(home.data(), sealed_document_path("abc")), "PDF bytes");
}

}  // namespace
}  // namespace bm::vault
