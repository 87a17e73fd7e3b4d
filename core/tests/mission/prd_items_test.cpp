/*
 * Runs small Markdown samples through the steps that turn a PRD into requirement items and then
 * into mission criteria. parse_requirement_items reads a whole text and prefers checkbox lines
 * over bullets under a known heading. The heading match, the checkbox shape and the split of a
 * line into label and check are also called directly, which narrows a failure down to one step.
 * The tests share no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>
#include <optional>

#include "mission/prd/prd_items.h"
#include "system/text.h"

namespace bm::mission {
namespace {

std::vector<std::string> labels(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& item : parse_requirement_items(text)) out.push_back(item.label);
  return out;
}

// Line numbers in the expected items count from zero: "# Login" is 0, "## Acceptance Criteria" is
// 11, so the two checkboxes sit on 12 and 13.
constexpr std::string_view kPrd =
    "# Login\n\n## Requirements\n- Mail sign-in\n### Details\n* Remember me\n1. Reset link\n\n## Out of Scope\n- SSO\n\n"
    "## Acceptance Criteria\n- [ ] Sign-in works\n- [x] Page loads\n";

TEST(PrdItems, PrefersTheChecklistOverRequirementBullets) {
  auto items = parse_requirement_items(kPrd);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (RequirementItem{"Sign-in works", std::nullopt, 12, false}));
  EXPECT_EQ(items[1], (RequirementItem{"Page loads", std::nullopt, 13, true}));
  // With the checklist cut off, the bullets count. "### Details" is deeper than its section and
  // does not end it, while "## Out of Scope" is on the same level and does, so "SSO" is left out.
  std::string without(kPrd.substr(0, kPrd.find("## Acceptance")));
  EXPECT_EQ(labels(without), (std::vector<std::string>{"Mail sign-in", "Remember me", "Reset link"}));
}

TEST(PrdItems, SkipsFencesAndTheProgressBlockAndReadsHeadingsInEveryLanguage) {
  EXPECT_EQ(labels("```\n- [ ] in code\n```\n<!-- brindlemor:sync:start -->\n- [ ] progress\n"
                   "<!-- brindlemor:sync:end -->\n## Notes\n- [ ] under notes\n"),
            std::vector<std::string>{"under notes"});
  EXPECT_EQ(labels("## DONE CRITERIA\n- a\n## 요구사항\n- b\n## Akzeptanzkriterien\n- c\n## 完了条件\n- d\n## Other\n- e\n"),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  // Seven hashes are one more than Markdown allows for a heading, and a hash without a space after
  // it is plain text.
  EXPECT_EQ(labels("####### Requirements\n- no\n#Requirements\n- no\n"), std::vector<std::string>{});
}

TEST(PrdItems, EitherHeadingOfAnyLanguageInAnyCase) {
  static const struct {
    const char* heading;
    bool found;
  } cases[] = {
      {"ACCEPTANCE criteria", true},
      {"requirements", true},
      {"주요 요구사항", true},
      {"완료 기준", true},
      {"Akzeptanzkriterien", true},
      {"КРИТЕРИИ ПРИЁМКИ", true},     // Cyrillic capitals
      {"ΚΡΙΤΉΡΙΑ ΑΠΟΔΟΧΉΣ", true},   // a capital sigma at the end of the word
      {"Απαιτήσεις", true},
      {"KABUL KRİTERLERİ", true},     // the dotted capital I
      {"验收标准", true},
      {"完了条件", true},
      {"معايير القبول", true},
      {"Notes", false},
      {"Заметки", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_localized_requirement_heading(c.heading), c.found) << c.heading;
}

TEST(PrdItems, ReadsCheckboxShapes) {
  struct Case {
    std::string line;
    bool item;
    bool ticked;
  };
  // Indentation and extra spaces after the bullet are accepted, but the bullet needs at least one
  // space after it and the brackets hold exactly one character.
  for (const Case& c : std::vector<Case>{{"- [ ] a", true, false},
                                         {"  * [X] a", true, true},
                                         {"+   [x] a", true, true},
                                         {"-[ ] a", false, false},
                                         {"- [] a", false, false},
                                         {"- [ x ] a", false, false}}) {
    auto box = parse_checkbox_line(c.line);
    ASSERT_EQ(box.has_value(), c.item) << c.line;
    if (box) {
      EXPECT_EQ(box->ticked, c.ticked) << c.line;
    }
  }
}

TEST(PrdItems, MakesLabelsAndChecks) {
  auto item = make_requirement_item(3, "Sign-in works (check: `npm test -- login`) <!-- brindlemor:verified 2026 -->", false);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->label, "Sign-in works");
  EXPECT_EQ(item->check, "npm test -- login");
  // The dash that leads up to the check goes away with it, otherwise the label would end in a
  // dangling "—".
  EXPECT_EQ(make_requirement_item(0, "Fast — CHECK: `bench`", false)->label, "Fast");
  EXPECT_EQ(make_requirement_item(0, "빠름 검사: `bench`", false)->check, "bench");
  auto empty_check = make_requirement_item(0, "Keeps check: `` as text", false);
  EXPECT_EQ(empty_check->label, "Keeps check: `` as text");
  EXPECT_EQ(empty_check->check, std::nullopt);
  EXPECT_FALSE(make_requirement_item(0, "<!-- brindlemor:verified x -->", true));
  // The limit counts characters, not bytes, and includes the ellipsis: 299 letters plus "…" make
  // 300 characters but 302 bytes.
  auto long_item = make_requirement_item(0, std::string(400, 'a'), false);
  EXPECT_EQ(system::utf8_char_count(long_item->label), 300u);
  EXPECT_TRUE(long_item->label.ends_with("…"));
}

TEST(PrdItems, CapsAtTwelveAndNumbersOpenItemsAsCriteria) {
  std::string many;
  for (int i = 1; i <= 20; ++i) many += "- [ ] item " + std::to_string(i) + "\n";
  auto items = parse_requirement_items(many);
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items.back().label, "item 12");

  // The ticked line is dropped before numbering, so "Open  Two" gets id 1 although it is the
  // second item of the text.
  auto criteria = prd_item_criteria("- [x] Done one\n- [ ] Open  Two\n- [ ] Three check: `make t`\n");
  ASSERT_EQ(criteria.size(), 2u);
  EXPECT_EQ(criteria[0].id, 1);
  EXPECT_EQ(criteria[0].text, "Open  Two");
  // The text keeps its double space for display, while prdItem holds the normalized form, which
  // stays equal when case or spacing is edited.
  EXPECT_EQ(*criteria[0].extra.find("prdItem"), "open two");
  EXPECT_EQ(criteria[1].id, 2);
  EXPECT_EQ(criteria[1].check, "make t");
  EXPECT_FALSE(criteria[1].passed);
  EXPECT_EQ(normalize_item_text("  Ünïcode\tWORDS  "), "ünïcode words");
}

}  // namespace
}  // namespace bm::mission
