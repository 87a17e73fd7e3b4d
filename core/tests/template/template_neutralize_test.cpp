#include "template/template_neutralize.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::templates {
namespace {

const std::string P = "{{VAULT:REDACTED_SECRET}}";

TEST(TemplateNeutralize, FoldersBecomePlaceholdersProjectFirst) {
  auto c = make_neutralize_context(std::filesystem::path("/home/user/work/app/"), "/home/user");
  EXPECT_EQ(neutralize_text(c, "/home/user/work/app/src and /home/user/.netrc and /home/user/work/app/x"),
            "{{PROJECT_ROOT}}/src and {{HOME}}/.netrc and {{PROJECT_ROOT}}/x");
  EXPECT_EQ(c.paths_normalized, 2u) << "one per replaced form and text, not per occurrence";

  auto windows = make_neutralize_context(std::filesystem::path("C:\\Users\\u\\app"), "/nohome");
  EXPECT_EQ(neutralize_text(windows, "C:\\Users\\u\\app\\a C:/Users/u/app/b"),
            "{{PROJECT_ROOT}}\\a {{PROJECT_ROOT}}/b");
  EXPECT_EQ(windows.paths_normalized, 2u);

  for (const char* tiny : {"/", "/a", "//"}) {
    auto small = make_neutralize_context(std::nullopt, tiny);
    EXPECT_FALSE(small.home) << tiny;
  }
  auto plain = make_neutralize_context(std::nullopt, "/home/ab");
  EXPECT_EQ(neutralize_text(plain, "/home/abc/notes"), "{{HOME}}c/notes") << "plain substring replacement";
}

TEST(TemplateNeutralize, SecretsInFreeText) {
  struct Case {
    std::string text;
    std::string redacted;
    std::size_t count;
  };
  const std::string twenty(20, 'a');
  const Case cases[] = {
      {"-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----\n-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END "
       "RSA "
       "PRIVATE KEY-----\ntail",
       P + "\ntail", 1},
      {"-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----", 0},
      {"sk-" + std::string(19, 'a'), "sk-" + std::string(19, 'a'), 0},
      {"key sk-" + twenty + " end", "key " + P + " end", 1},
      {"xsk-" + twenty, "xsk-" + twenty, 0},
      {"_sk-" + twenty, "_sk-" + twenty, 0},
      {"sk-proj-abcdefghijkl", P, 1},
      {"ghp_abcdefghijkl and AKIA0123456789ABCDEF", P + " and " + P, 2},
      {"Authorization: BEARER abcdefghijkl", "Authorization: BEARER " + P, 1},
      {"Bearer abcdefghijk", "Bearer abcdefghijk", 0},
      {"t=eyJhbGci.eyJzdWIi.c2lnbmF0", "t=" + P, 1},
      {"eyJhbGci.eyJzd.c2lnbmF0", "eyJhbGci.eyJzd.c2lnbmF0", 0},
      {"https://h/hook/v1/abcd1234?x", "https://h/hook/v1/" + P + "?x", 1},
      {"https://h/hook/v1/abc", "https://h/hook/v1/abc", 0},
      {"https://h/hook/v1/{{VAULT:X}}", "https://h/hook/v1/{{VAULT:X}}", 0},
  };
  for (const auto& c : cases) {
    auto [text, count] = redact_secrets(c.text);
    EXPECT_EQ(text, c.redacted) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
}

TEST(TemplateNeutralize, WatchAddressesLoseUsersAndSecretQueryValues) {
  auto c = make_neutralize_context(std::filesystem::path("/srv/app"), "/home/user");
  bot::BotWatch watch;
  watch.probe = "/srv/app/check.sh";
  watch.urls = std::vector<std::string>{
      "https://me:pw@example.com/feed?q=a%20b", "https://example.com/a?API_KEY=s3cret&page=2",
      "https://example.com/a?token=&page=2", "https://example.com/a?my-key=v", "not a url /srv/app"};
  watch.action = "/srv/app";
  watch.extra.set("probe_by", "/home/user/x");
  neutralize_bot_watch(c, watch);
  EXPECT_EQ(watch.probe, "{{PROJECT_ROOT}}/check.sh");
  EXPECT_EQ((*watch.urls)[0], "https://REDACTED_SECRET@example.com/feed?q=a+b");
  EXPECT_EQ((*watch.urls)[1], "https://example.com/a?API_KEY=%7B%7BVAULT%3AREDACTED_SECRET%7D%7D&page=2");
  EXPECT_EQ((*watch.urls)[2], "https://example.com/a?token=&page=2");
  EXPECT_EQ((*watch.urls)[3], "https://example.com/a?my-key=v");
  EXPECT_EQ((*watch.urls)[4], "not a url {{PROJECT_ROOT}}");
  EXPECT_EQ(watch.action, "/srv/app") << "only probe, paths, addresses and extra values are touched";
  EXPECT_EQ(*watch.extra.find("probe_by"), "{{HOME}}/x");
  EXPECT_EQ(c.secrets_redacted, 2u);
  for (const char* key : {"KEY", "x_token", "_secret", "access_token"}) EXPECT_TRUE(is_secret_query_key(key)) << key;
  for (const char* key : {"my-key", "tokens", "keys"}) EXPECT_FALSE(is_secret_query_key(key)) << key;
}

}  // namespace
}  // namespace bm::templates
