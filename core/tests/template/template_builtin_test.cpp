#include "template/template_builtin.h"

#include <gtest/gtest.h>

#include <set>

namespace bm::templates {
namespace {

TEST(BuiltinTemplates, FourInBothLanguagesWithTheSameIdsAndShapes) {
  auto english = system_templates(false);
  auto korean = system_templates(true);
  ASSERT_EQ(english.size(), 4u);
  ASSERT_EQ(korean.size(), 4u);
  const char* ids[] = {"solo-builder", "product-team", "growth-crm", "research-monitor"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& en = english[i];
    const auto& ko = korean[i];
    EXPECT_EQ(en.meta.id, ids[i]);
    EXPECT_EQ(ko.meta.id, ids[i]);
    EXPECT_EQ(en.meta.language, "en");
    EXPECT_EQ(ko.meta.language, "ko");
    EXPECT_NE(en.meta.name, ko.meta.name);
    EXPECT_EQ(en.meta.tags, ko.meta.tags);
    EXPECT_EQ(en.workflows.size(), ko.workflows.size());
    EXPECT_EQ(en.channels.size(), ko.channels.size());
    EXPECT_EQ(en.channels.front().name, "general");
    EXPECT_FALSE(en.channels.front().starter_message);
    for (std::size_t b = 0; b < en.bots.size(); ++b) {
      EXPECT_EQ(en.bots[b].name, ko.bots[b].name);
      EXPECT_EQ(en.bots[b].watch, ko.bots[b].watch);
      EXPECT_EQ(en.bots[b].autonomous, true);
    }
    for (const auto* t : {&en, &ko}) {
      // Every name one item uses for another points at an item of the same template.
      std::set<std::string> docs, channels, bots, workflows;
      for (const auto& d : t->docs) docs.insert(d.name);
      for (const auto& c : t->channels) channels.insert(c.name);
      for (const auto& b : t->bots) bots.insert(b.name);
      for (const auto& w : t->workflows) workflows.insert(w.name);
      for (const auto& d : t->docs) {
        EXPECT_EQ(d.pinned, !d.parent) << d.name;
        if (d.parent) {
          EXPECT_TRUE(docs.contains(*d.parent));
        }
        EXPECT_TRUE(d.content.ends_with("\n"));
      }
      for (const auto& w : t->workflows) {
        ASSERT_EQ(w.steps.size(), 1u);
        EXPECT_EQ(w.steps[0].kind, "agent");
        EXPECT_EQ(w.steps[0].engine, "claude");
        if (w.notify) {
          EXPECT_TRUE(bots.contains(*w.notify));
        }
      }
      for (const auto& b : t->bots) {
        if (b.watch_workflow_name) {
          EXPECT_TRUE(workflows.contains(*b.watch_workflow_name));
        }
      }
      if (t->folders) {
        for (const auto& e : t->folders->entries) {
          EXPECT_TRUE(e.kind == "doc" ? docs.contains(e.target) : channels.contains(e.target)) << e.target;
        }
      }
      // Each passes the payload reader's items rule.
      auto json = template_compact_json(*t);
      ASSERT_TRUE(json);
      EXPECT_TRUE(parse_template_payload(*json)) << t->meta.id;
    }
  }
}

TEST(BuiltinTemplates, TheirParticularTexts) {
  auto english = system_templates(false);
  EXPECT_EQ(english[0].meta.name, "Solo Builder System");
  EXPECT_EQ(english[0].workflows[0].routine.hour, 9);
  EXPECT_EQ(english[0].settings->boost_target, 2u);
  EXPECT_EQ(english[1].settings->finish, "pr");
  EXPECT_EQ(english[1].docs[1].parent, "Team Working Agreement");
  EXPECT_EQ(english[1].hq->name, "Product HQ");
  EXPECT_EQ(english[1].bots[1].engine, "codex");
  EXPECT_EQ(english[1].workflows[1].routine.kind, "none");
  EXPECT_EQ(english[2].meta.name, "Growth & Sales Ops System");
  std::string crm = template_json(english[2]).dump();
  EXPECT_NE(crm.find(R"("amount":0.0)"), std::string::npos) << crm;
  EXPECT_EQ(english[3].bots[0].watch->action, "workflow");
  EXPECT_FALSE(english[3].bots[0].watch->workflow);
  EXPECT_EQ(english[3].bots[0].watch_workflow_name, "Daily Research Briefing");
  auto korean = system_templates(true);
  EXPECT_EQ(korean[3].bots[0].watch_workflow_name, "매일 리서치 브리핑");
  EXPECT_EQ(korean[2].crm->starter_deals[0].title, "[샘플] 파트너십 파일럿 제안");
}

}  // namespace
}  // namespace bm::templates
