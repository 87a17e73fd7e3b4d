// The vault's pure rules: path texts, ids, variable names, card rules, summaries and
// the names of handed-out copies.
#include <gtest/gtest.h>

#include <set>

#include "support/env.h"
#include "support/temp_dir.h"
#include "system/base64.h"
#include "system/test_build.h"
#include "vault/card_rules.h"
#include "vault/path_text.h"
#include "vault/secret_names.h"
#include "vault/tokens.h"
#include "vault/vault_item.h"

namespace bm::vault {
namespace {

TEST(ProjectPathText, GivesOneFormForEverySpellingOfAPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/home/me/proj/", "/home/me/proj"},
      {"/home//me/./proj", "/home/me/proj"},
      {"/home/me/x/../proj", "/home/me/proj"},
      {"C:\\Users\\me\\proj", "C:/Users/me/proj"},
      {"\\\\?\\UNC\\server\\share\\x", "//server/share/x"},
      {"\\\\?\\C:\\work", "C:/work"},
      {"//server/share", "//server/share"},
      {"/..", "/"},
      {"", ""},
      {"a/../../b", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(project_path_text(c.in), c.out) << c.in;
  EXPECT_TRUE(same_project_path("/a/b/", "/a//b"));
  EXPECT_FALSE(same_project_path("/a/b", "/a/c"));
}

TEST(Tokens, AreRandomAndShapedAsAsked) {
  std::string hex = random_hex(16);
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::set<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    std::string id = new_item_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[23], '-');
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 64u);
}

TEST(EnvNameProblem, RefusesMalformedAndReservedNames) {
  struct Case {
    const char* name;
    const char* problem;  // nullptr: acceptable
  } cases[] = {
      {"path", "reserved"}, {"Path", "reserved"}, {"PATH", "reserved"}, {"my_token", nullptr},
      {"9LIVES", "variable"}, {"MY-KEY", "variable"}, {"CAF\xc3\x89", "variable"}, {"", "variable"},
      {"LD_X", "reserved"}, {"DYLD_X", "reserved"}, {"GIT_CONFIG_GLOBAL", "reserved"},
      {"CARGO_TARGET_DIR", "reserved"}, {"CLAUDE_CODEX", "reserved"}, {"LD", nullptr}, {"GIT_CONF", nullptr},
      {"zor_anything", "reserved"}, {"STATUS", "reserved"}, {"OPENAI_API_KEY", nullptr},
  };
  for (const Case& c : cases) {
    auto problem = env_name_problem(c.name);
    if (c.problem)
      EXPECT_EQ(problem.value_or("none"), c.problem) << c.name;
    else
      EXPECT_FALSE(problem) << c.name << ": " << *problem;
  }
}

TEST(SecretKindWord, KnowsSecretAndMemoryFiles) {
  for (const char* yes : {"MEMORY.md", "id_rsa.pem", "Settings.json", "my-vault.txt", "AGENTS.md", "server.key"})
    EXPECT_TRUE(secret_kind_word(yes)) << yes;
  for (const char* no : {"memo.txt", "readme.md", "keys.txt"}) EXPECT_FALSE(secret_kind_word(no)) << no;
}

TEST(CardRules, BrandNumberExpiryCvcAndAccount) {
  struct Brand {
    const char* number;
    const char* brand;
  } brands[] = {{"4", "Visa"},           {"2221 0000", "Mastercard"}, {"2720", "Mastercard"}, {"2220", ""},
                {"2721", ""},            {"3530", "JCB"},             {"5500", "Mastercard"}, {"3400", "Amex"},
                {"6200", "UnionPay"},    {"no digits", ""}};
  for (const Brand& b : brands) EXPECT_EQ(card_brand(b.number), b.brand) << b.number;

  EXPECT_FALSE(card_number_problem("4111 1111 1111 1111"));
  EXPECT_FALSE(card_number_problem("4111-1111-1111-1111"));
  EXPECT_EQ(card_number_problem("4111 1111 1111 1112").value_or(""), "luhn");
  EXPECT_EQ(card_number_problem("4111a1111 1111 1111").value_or(""), "number");
  EXPECT_EQ(card_number_problem("41111111111111111111").value_or(""), "number");  // 20 digits
  EXPECT_EQ(card_number_problem("41111111111").value_or(""), "number");           // 11 digits

  for (const char* december : {"1225", "122025", "12/25", "12-25", "12.25", "12 25", "12/2025", " 12 / 25 "})
    EXPECT_EQ(normalize_expiry(december).value_or("none"), "12/25") << december;
  EXPECT_EQ(normalize_expiry("125").value_or("none"), "01/25");
  EXPECT_EQ(normalize_expiry("12025").value_or("none"), "01/25");
  for (const char* bad : {"0/25", "13/25", "12/025", "1/2/25", "", "ab/cd"})
    EXPECT_FALSE(normalize_expiry(bad)) << bad;

  EXPECT_TRUE(is_cvc("123"));
  EXPECT_TRUE(is_cvc("1234"));
  for (const char* bad : {"12", "12345", "12a"}) EXPECT_FALSE(is_cvc(bad)) << bad;

  EXPECT_FALSE(account_problem(" 12-34 56 "));
  EXPECT_EQ(account_problem("12-345").value_or(""), "account");
  EXPECT_EQ(account_problem("123456\t").value_or(""), "account");

  EXPECT_EQ(last_four_label("Visa", "4111111111111111"), "Visa 1111");
  EXPECT_EQ(last_four_label("", "12"), "12");
  EXPECT_EQ(last_four_label("Chase", ""), "Chase");
  EXPECT_EQ(card_number_masked("123"), "");
  EXPECT_EQ(card_number_masked("4111 1111-1111 1234"), "\u2022\u2022\u2022\u2022 1234");
}

TEST(VaultItemSummary, ShowsNoSecretByKind) {
  VaultItem login = new_vault_item("login", "Site");
  login.username = "me";
  login.url = "https://x.example";
  login.password = "hunter2";
  EXPECT_EQ(vault_item_summary(login), "me · https://x.example");

  VaultItem card = new_vault_item("card", "Card");
  card.password = "4111111111111111";
  card.expiry = "12/25";
  card.cvc = "123";
  EXPECT_EQ(vault_item_summary(card), "Visa \u2022\u2022\u2022\u2022 1111 · 12/25");

  VaultItem ssh = new_vault_item("ssh", "Box");
  ssh.username = "root";
  ssh.host = "box";
  ssh.port = "2222";
  ssh.key = "-----BEGIN-----";
  EXPECT_EQ(vault_item_summary(ssh), "root@box:2222 · key");
  ssh.port = "22";
  ssh.fileName = "id_ed25519";
  EXPECT_EQ(vault_item_summary(ssh), "root@box · id_ed25519");

  VaultItem env = new_vault_item("env", "TOKEN");
  EXPECT_EQ(vault_item_summary(env), "");
  env.password = "v";
  EXPECT_EQ(vault_item_summary(env), "$TOKEN");

  VaultItem doc = new_vault_item("document", "Passport");
  doc.fileName = "p.pdf";
  doc.size = 1536;
  EXPECT_EQ(vault_item_summary(doc), "p.pdf · 1.5 KB");
  doc.size = 3 * 1048576;
  EXPECT_EQ(vault_item_summary(doc), "p.pdf · 3.0 MB");
  doc.size = 100;
  EXPECT_EQ(vault_item_summary(doc), "p.pdf · 100 B");

  VaultItem note = new_vault_item("note", "N");
  note.note = "secret words";
  EXPECT_EQ(vault_item_summary(note), "");
}

TEST(VaultItemSummary, EdgeCasesOfEachKind) {
  VaultItem login = new_vault_item("login", "Site");
  login.url = "https://only.example";
  EXPECT_EQ(vault_item_summary(login), "https://only.example");
  login.url.clear();
  EXPECT_EQ(vault_item_summary(login), "");

  VaultItem doc = new_vault_item("document", "Scan");
  doc.fileName = "scan.png";
  doc.size = 512;
  EXPECT_EQ(vault_item_summary(doc), "scan.png · 512 B");
  doc.size = 0;
  EXPECT_EQ(vault_item_summary(doc), "scan.png");
  doc.size = 1048575;
  EXPECT_EQ(vault_item_summary(doc), "scan.png · 1024.0 KB");
  doc.size = 1048576;
  EXPECT_EQ(vault_item_summary(doc), "scan.png · 1.0 MB");

  VaultItem card = new_vault_item("card", "Old card");
  card.password = "12";
  card.expiry = "12/29";
  EXPECT_EQ(vault_item_summary(card), "12/29");
  card.password = "5500 0000 0000 4242";
  card.expiry.reset();
  EXPECT_EQ(vault_item_summary(card), "Mastercard •••• 4242");

  VaultItem bank = new_vault_item("bank", "Savings");
  bank.password = "12-3456-789012";
  EXPECT_EQ(vault_item_summary(bank), "•••• 9012");
  bank.bank = "Chase";
  EXPECT_EQ(vault_item_summary(bank), "Chase · •••• 9012");

  VaultItem ssh = new_vault_item("ssh", "Host");
  ssh.host = "h.example";
  EXPECT_EQ(vault_item_summary(ssh), "h.example");
  VaultItem file = new_vault_item("file", "Cert");
  file.fileName = "cert.p12";
  EXPECT_EQ(vault_item_summary(file), "cert.p12");
  EXPECT_EQ(vault_item_summary(new_vault_item("Login", "Case matters")), "");
}

// Whatever the kind, the summary shows no stored secret: it stays the same when the
// secrets change (keeping a card's brand and last four digits and whether a value or a
// key is there), and none of their text appears in it.
TEST(VaultItemSummary, NoSecretReachesTheSummary) {
  const std::string number = "4000 0012 3456 7890";
  for (std::string kind : {"login", "card", "bank", "ssh", "env", "file", "document", "note", "other"}) {
    SCOPED_TRACE(kind);
    VaultItem item = new_vault_item(kind, "Item");
    item.url = "https://x.example";
    item.username = "ana";
    item.host = "box.example";
    item.port = "2200";
    item.fileName = "id_ed25519";
    item.size = 2048;
    item.expiry = "01/30";
    item.bank = "Chase";
    item.password = kind == "card" || kind == "bank" ? number : "hunter2-horse-staple";
    item.key = "-----BEGIN OPENSSH PRIVATE KEY----- b3BlbnNzaC1rZXk";
    item.cvc = "9137";
    item.note = "my mother's maiden name";
    const std::string summary = vault_item_summary(item);
    for (const std::string& secret : {std::string("hunter2"), std::string("b3BlbnNzaC1rZXk"), std::string("OPENSSH"),
                                      std::string("9137"), std::string("maiden"), std::string("4000"),
                                      std::string("0012"), std::string("3456"), std::string("4000001234567890")})
      EXPECT_EQ(summary.find(secret), std::string::npos) << summary << " shows " << secret;

    VaultItem other = item;
    other.password = kind == "card" || kind == "bank" ? "4999-9999-9999-7890" : "x";
    other.key = "another key";
    other.cvc = "0000";
    other.note = "";
    EXPECT_EQ(vault_item_summary(other), summary);
  }
}

TEST(HandedOutFilePath, StaysDirectlyInsideVaultFiles) {
  VaultItem item = new_vault_item("document", "doc");
  item.id = "1a2b3c4d-0000-4000-8000-000000000000";
  item.fileName = "../a/b\\c.pdf";
  auto path = handed_out_file_path(item);
  EXPECT_EQ(path.parent_path().filename(), "vault-files");
  EXPECT_EQ(path.filename(), "1a2b3c4d-_a_b_c.pdf");
  item.fileName = "...";
  EXPECT_EQ(handed_out_file_path(item).filename(), "1a2b3c4d-document");
  item.fileName = std::string(300, 'x');
  EXPECT_EQ(handed_out_file_path(item).filename(), "1a2b3c4d-" + std::string(120, 'x'));
  item.fileName = "";
  item.name = "Résumé 2024.";
  EXPECT_EQ(handed_out_file_path(item).filename(), "1a2b3c4d-Résumé_2024");
  item.id = "--";
  EXPECT_EQ(item_short_id(item.id), "item");
}

TEST(ItemsJson, KeepsExtraKeysAndRefusesBrokenLists) {
  auto items = parse_vault_items(
      R"([{"id":"a","kind":"note","name":"N","zeta":1,"note":"x","alpha":{"k":[1]}},{"id":"b","kind":"env","name":"E","updated":"2020-01-01T00:00:00Z"}])");
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_FALSE((*items)[0].updated.empty());  // absent: the time of reading
  EXPECT_EQ((*items)[1].updated, "2020-01-01T00:00:00Z");
  std::string text = serialize_vault_items(*items);
  EXPECT_NE(text.find(R"("note":"x","updated")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(,"zeta":1,"alpha":{"k":[1]}})"), std::string::npos) << text;
  for (const char* bad : {R"([{"kind":"note","name":"N"}])", R"([{"id":"a","name":"N"}])",
                          R"([{"id":"a","kind":"note"}])", R"([{"id":"a","kind":"note","name":"N","name":"M"}])",
                          R"([{"id":"a","kind":"note","name":"N","size":1.5}])",
                          R"([{"id":"a","kind":"note","name":"N","size":"1"}])",
                          R"([{"id":"a","kind":"ssh","name":"N","port":22}])",
                          R"([{"id":"a","kind":"login","name":"N","url":null}])",
                          R"([{"id":"a","kind":"note","name":"N"},{"id":"b","kind":"note"}])", R"({"id":"a"})", "[1]",
                          R"([[ "a","note","N" ]])", R"([] x)"})
    EXPECT_FALSE(parse_vault_items(bad)) << bad;

  // A repeated key the record does not type keeps its first place and its last value; a
  // negative size and a null optional text read.
  items = parse_vault_items(
      R"([{"id":"a","kind":"card","name":"N","x":1,"y":0,"x":2,"size":-5,"cvc":null,"port":"22","updated":"u"}])");
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ((*items)[0].size, -5);
  EXPECT_FALSE((*items)[0].cvc);
  EXPECT_EQ((*items)[0].port, "22");
  text = serialize_vault_items(*items);
  EXPECT_TRUE(text.ends_with(R"("note":"","size":-5,"updated":"u","x":2,"y":0}])")) << text;
}

TEST(Base64, RoundTripsAndRefusesWhatIsNotPaddedStandard) {
  for (std::string bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                            std::string("\0\xff\x10", 3)}) {
    auto back = system::base64_decode(system::base64_encode(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(system::base64_encode("ab"), "YWI=");
  for (const char* bad : {"YWI", "YW=I", "Y===", "YW I", "YW-_"}) EXPECT_FALSE(system::base64_decode(bad)) << bad;
}

TEST(TestBuild, IsAProgramNamedWithAHashInADepsFolder) {
  EXPECT_TRUE(system::test_logs_dir_for("/b/target/debug/deps/vault-0123456789abcdef"));
  EXPECT_EQ(*system::test_logs_dir_for("/b/t/deps/x-0123456789abcdef"), "/b/t/test-logs");
  EXPECT_FALSE(system::test_logs_dir_for("/b/t/bin/x-0123456789abcdef"));
  EXPECT_FALSE(system::test_logs_dir_for("/b/t/deps/x-0123456789abcdeg"));
  EXPECT_FALSE(system::test_logs_dir_for("/b/t/deps/x0123456789abcdef0"));
  EXPECT_FALSE(system::test_logs_dir());  // this program is not one
}

}  // namespace
}  // namespace bm::vault
