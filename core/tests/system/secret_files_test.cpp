/*
 * Checks the rule that marks files as secret by name alone, without reading them, first for single
 * names and then for whole paths.
 */
#include "system/secret_files.h"

#include <gtest/gtest.h>

namespace bm::system {
namespace {

// Letter case does not matter: ID_RSA and server.PEM match.
TEST(SecretFileName, KeysCredentialsAndEnvironmentFiles) {
  for (std::string_view name :
       {".env", ".env.local", "prod.env", "ID_RSA", "id_ed25519.pub", "server.PEM", "backup.kdbx", "release.keystore",
        ".git-credentials", "credentials", "credentials.json", ".netrc"})
    EXPECT_TRUE(is_secret_file_name(name)) << name;
  for (std::string_view name : {".envrc", "env", "config.json", "keys.txt", "credentials.txt", "pem", "key"})
    EXPECT_FALSE(is_secret_file_name(name)) << name;
}

// A folder called .env makes everything below it secret, and a backslash separates components as a
// slash does.
TEST(SecretFileName, APathIsSecretWhenAnyComponentIs) {
  EXPECT_TRUE(is_secret_path("config/.env/readme.md"));
  EXPECT_TRUE(is_secret_path("keys\\deploy.pem"));
  EXPECT_FALSE(is_secret_path("src/key.rs"));
  EXPECT_FALSE(is_secret_path(""));
}

}  // namespace
}  // namespace bm::system
