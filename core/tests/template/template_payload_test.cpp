#include "template/template_payload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/temp_dir.h"
#include "system/posix.h"

namespace bm::templates {
namespace {
namespace fs = std::filesystem;

const char* kMeta = R"("meta":{"id":"t","name":"T"})";

std::string system_doc(const std::string& body) {
  return std::string(R"({"format":2,"kind":"system-template",)") + kMeta + (body.empty() ? "" : "," + body) + "}";
}

TEST(TemplatePayload, RefusalsCarryTheirSentences) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"syntax", "{", "This is not a valid Brindlemor template."},
      {"top level list", "[1]", "This is not a Brindlemor template or share file."},
      {"newer", R"({"format":3})", "This template was created by a newer version of Brindlemor."},
      {"fraction is not format 2", R"({"format":2.0})", "There is no workflow or bot in this file to import."},
      {"kind without format", std::string(R"({"kind":"system-template",)") + kMeta + R"(,"settings":{}})",
       "Could not parse Brindlemor system template."},
      {"only vault keys", system_doc(R"("vaultKeys":[{"key":"API"}])"), "This template has no items to apply."},
      {"entries without groups", system_doc(R"("folders":{"entries":[{"kind":"doc","target":"a","folder":"f"}]})"),
       "This template has no items to apply."},
      {"null routine", system_doc(R"("workflows":[{"name":"w","routine":null}])"),
       "Could not parse Brindlemor system template."},
      {"text in an object list", system_doc(R"("issues":["x"])"), "Could not parse Brindlemor system template."},
      {"missing meta name", R"({"format":2,"kind":"system-template","meta":{"id":"t"},"settings":{}})",
       "Could not parse Brindlemor system template."},
      {"null defaults", system_doc(R"("settings":{"defaults":null})"), "Could not parse Brindlemor system template."},
      {"share bot without role", R"({"bots":[{"name":"a"}]})", "This is not a Brindlemor template or share file."},
      {"watch by name without name",
       system_doc(
           R"("bots":[{"name":"b","role":"r","watchWorkflowName":"","watch":{"sources":["docs"],"action":"workflow"}}])"),
       "Could not parse Brindlemor system template."},
  };
  for (const auto& c : cases) {
    auto read = parse_template_payload(c.text);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

TEST(TemplatePayload, SizeLimitIsFourMebibytesOfText) {
  std::string doc = system_doc(R"("settings":{})");
  std::string padded = doc + std::string(kTemplateMaxBytes - doc.size(), ' ');
  ASSERT_EQ(padded.size(), kTemplateMaxBytes);
  EXPECT_TRUE(parse_template_payload(padded));
  auto over = parse_template_payload(padded + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "The template payload is too large (max 4 MB).");
}

TEST(TemplatePayload, DefaultsAndLenientValues) {
  auto read = parse_template_payload(system_doc(
      R"("settings":{"stackDepth":-3},"crm":{"topics":["a",1],"starterDeals":[{"title":"d","amount":1500}]},)"
      R"("bots":[{"name":"a","role":"r","idle":-5},{"name":"b","role":"r","idle":2.5}],)"
      R"("workflows":[{"name":"w","steps":"no list"}])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->settings->finish, "merge");
  EXPECT_EQ(read->settings->pass_wait, "10m");
  EXPECT_EQ(read->settings->stack_depth, 4u);
  EXPECT_EQ(read->crm->topics, std::vector<std::string>{"a"});
  EXPECT_EQ(read->crm->starter_deals[0].amount, 1500.0);
  EXPECT_EQ(read->bots[0].idle, -5);
  EXPECT_EQ(read->bots[1].idle, std::nullopt);
  EXPECT_EQ(read->bots[0].engine, "claude");
  EXPECT_TRUE(read->workflows[0].steps.empty());
  EXPECT_EQ(read->workflows[0].routine.kind, "none");

  std::string written = template_json(*read).dump();
  EXPECT_NE(written.find(R"("amount":1500.0)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("idle":-5)"), std::string::npos);

  auto tags = parse_template_payload(
      R"({"format":2,"kind":"system-template","meta":{"id":"t","name":"T","tags":["x",3,null,"y"]},"settings":{}})");
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->meta.tags, (std::vector<std::string>{"x", "y"}));
}

TEST(TemplatePayload, ShareFilesBecomeOneWorkflowTemplates) {
  auto bot_only = parse_template_payload(R"({"bots":[{"name":"Scout","role":"watch"}]})");
  ASSERT_TRUE(bot_only) << bot_only.error();
  EXPECT_EQ(bot_only->meta.name, "Scout");
  EXPECT_EQ(bot_only->meta.id, "scout");
  EXPECT_EQ(bot_only->format, 2u);
  EXPECT_EQ(bot_only->kind, "system-template");
  ASSERT_EQ(bot_only->bots.size(), 1u);
  EXPECT_FALSE(bot_only->bots[0].everywhere);

  auto blank =
      parse_template_payload(R"({"workflow":{"name":"  ","routine":null,"steps":[{"kind":"shell","command":"ls"}]}})");
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(blank->meta.name, "Imported Template");
  EXPECT_EQ(blank->meta.id, "imported-template");
  ASSERT_EQ(blank->workflows.size(), 1u);
  EXPECT_EQ(blank->workflows[0].name, "  ");
  EXPECT_EQ(blank->workflows[0].routine.kind, "none");
  EXPECT_EQ(blank->workflows[0].steps[0].command, "ls");
}

TEST(TemplatePayload, WatchByWorkflowNameReadsWithAStandInNumber) {
  auto read = parse_template_payload(system_doc(
      R"("bots":[{"name":"s","role":"r","watchWorkflowName":"Nightly","watch":{"sources":["docs"],"action":" Workflow "}}])"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->bots[0].watch);
  EXPECT_EQ(read->bots[0].watch->workflow, 1u);
}

TEST(TemplatePayload, FileRoundTripKeepsTheRecordAndOmitsEmptySections) {
  testing::TempDir dir;
  auto read = parse_template_payload(system_doc(
      R"("workflows":[{"name":"w","folder":"Ops","steps":[{"kind":"agent","prompt":"go","zz":1}],)"
      R"("routine":{"kind":"daily","hour":9,"minute":0,"tz":"x"},"notify":"b","extra":{"k":[1,2],"a":true}}])"));
  ASSERT_TRUE(read) << read.error();
  fs::path file = dir / "deep/er/t.brindlemor";
  ASSERT_TRUE(write_template_file(file, *read));
  auto text = system::posix::read_file(file);
  ASSERT_TRUE(text);
  auto doc = parse_json(*text);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto& [key, value] : doc->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "kind", "meta", "workflows"}));
  EXPECT_NE(text->find("\n  \"meta\": {"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("extra": {)"), std::string::npos);
  auto back = load_template_file(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *read);
  EXPECT_EQ(back->workflows[0].steps[0].extra.size(), 1u);

  auto missing = load_template_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not read template file: ")) << missing.error();

  fs::path big = dir / "big";
  std::ofstream(big) << std::string(kTemplateMaxBytes + 1, ' ');
  auto too_big = load_template_file(big);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "The template file is too large (max 4 MB).");
}

TEST(TemplatePayload, Slugs) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Solo Builder System ", "solo-builder-system"},
      {"--Ops & Growth!!", "ops-growth"},
      {"프로덕트 팀", "프로덕트-팀"},
      {"!!!", "brindlemor-system"},
      {"", "brindlemor-system"},
      {"ÄBC", "Äbc"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(template_slug(in), out) << in;
  std::string long_name(60, 'a');
  EXPECT_EQ(template_slug(long_name).size(), 48u);
  EXPECT_EQ(template_slug(std::string(47, 'a') + " b"), std::string(47, 'a') + "-");
}

}  // namespace
}  // namespace bm::templates
