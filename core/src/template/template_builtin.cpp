/*
 * Builds the shipped system templates in memory as plain data, in Korean or English, without
 * touching disk. One language picker goes to a builder per template; each builder starts from the
 * shared metadata and then fills only the sections that template needs. Small factories give the
 * workflows, watching bots and settings a common shape. The parts refer to each other by text, so
 * a folder entry, a notify name, a parent doc or a watched workflow must repeat the exact name of
 * the item it means, in the same language.
 */
#include "template/template_builtin.h"

#include <optional>

namespace bm::templates {
namespace {

// Picks one of two texts by a language fixed when the picker is made. English comes first here,
// while pick_text in the exporter takes Korean first; both arguments are plain strings, so
// swapping them compiles and shows the wrong language.
struct Texts {
  bool korean;
  std::string operator()(const char* english, const char* korean_text) const { return korean ? korean_text : english; }
};

// Fills the metadata only; the caller adds the sections. The id is the same in both languages,
// while name and description arrive already translated. The creation time is a constant, so
// repeated calls give the same metadata.
SystemTemplate base(const Texts& t, const char* id, std::string name, std::string description,
                    std::vector<std::string> tags) {
  SystemTemplate out;
  out.meta.id = id;
  out.meta.name = std::move(name);
  out.meta.description = std::move(description);
  out.meta.author = "Brindlemor";
  out.meta.tags = std::move(tags);
  out.meta.language = t.korean ? "ko" : "en";
  out.meta.created_at = "2026-12-01T00:00:00Z";
  out.meta.brindlemor_version = "0.1.0";
  return out;
}

// Takes the hour first, on the 24-hour clock, and passes both numbers on unchecked: daily(8, 30)
// sets hour 8 and minute 30.
workflow::Routine daily(std::int64_t hour, std::int64_t minute) {
  workflow::Routine routine;
  routine.kind = "daily";
  routine.hour = hour;
  routine.minute = minute;
  return routine;
}

// Makes a workflow of exactly one agent step, which carries the whole prompt. A notify value is
// the bare bot name without "@", the form the exporter also stores, and nullopt leaves it unset.
// No trigger is set, so the routine alone tells when such a workflow runs.
TemplateWorkflow agent_workflow(std::string name, std::string folder, workflow::Routine routine,
                                std::optional<std::string> notify, bool suggests, std::string prompt) {
  TemplateWorkflow out;
  out.name = std::move(name);
  out.folder = std::move(folder);
  workflow::Step step;
  step.kind = "agent";
  step.engine = "claude";
  step.prompt = std::move(prompt);
  out.steps.push_back(std::move(step));
  out.routine = std::move(routine);
  out.suggests = suggests;
  out.notify = std::move(notify);
  return out;
}

// Bots made here are autonomous and have a watch. Leaving out channels keeps the watch's channel
// list unset, which differs from passing an empty list. A bot whose action needs a workflow gets
// that link from the caller afterwards, as scout does.
TemplateBot watching_bot(std::string name, std::string engine, std::string role, std::vector<std::string> sources,
                         std::string action, std::optional<std::vector<std::string>> channels = std::nullopt) {
  TemplateBot out;
  out.name = std::move(name);
  out.role = std::move(role);
  out.engine = std::move(engine);
  out.autonomous = true;
  bot::BotWatch watch;
  watch.sources = std::move(sources);
  watch.channels = std::move(channels);
  watch.action = std::move(action);
  out.watch = std::move(watch);
  return out;
}

// Only the finish mode and the boost target differ between templates: "merge" with 2 for the solo
// builder, "pr" with 3 for the product team. The wait and the stack depth are shared, so a change
// here reaches both.
TemplateSettings settings(std::string finish, std::uint64_t boost) {
  TemplateSettings out;
  out.finish = std::move(finish);
  out.pass_wait = "10m";
  out.stack_depth = 4;
  out.boost_target = boost;
  return out;
}

// The workflow's notify name "reviewer" and the bot's name are the same literal, and the prompt's
// #releases is one of the channels added below. Renaming any of them means changing its
// counterpart in both languages.
SystemTemplate solo_builder(const Texts& t) {
  SystemTemplate out =
      base(t, "solo-builder", t("Solo Builder System", "1인 빌더 시스템"),
           t("Issue-driven development with an automatic code reviewer bot, daily quality workflow, and core docs.",
             "이슈 기반 개발, 자동 PR 리뷰 봇, 매일 품질 점검 워크플로우와 핵심 문서 구성을 한 번에 세팅합니다."),
           {"solo", "engineering", "automation"});
  out.workflows.push_back(agent_workflow(
      t("Daily Quality & Regression Check", "매일 품질 및 회귀 점검"), t("Ops", "운영"), daily(9, 0), "reviewer", true,
      t("Inspect recent merges and open issues for regressions or missing tests, open an issue for anything "
        "actionable, and post a one-line summary in #releases.",
        "최근 병합된 변경 사항과 열린 이슈를 점검해 회귀 위험이나 누락된 테스트가 있으면 이슈로 등록하고 #releases "
        "채널에 한 줄 요약을 남기세요.")));
  out.bots.push_back(watching_bot(
      "reviewer", "claude",
      t("Watches merges and issue updates to spot bug risks, missing tests, and doc drift with concise, actionable "
        "feedback.",
        "새 병합과 이슈 변경을 살피며 버그 위험, 누락된 테스트, 문서 불일치를 찾아 짧고 구체적으로 피드백합니다."),
      {"merges", "issues"}, "judge"));
  out.channels.push_back({"general", std::nullopt});
  out.channels.push_back({"releases", t("Release notes and daily quality summaries land here.",
                                        "릴리스 요약과 일일 품질 점검 결과를 모아 보는 채널입니다.")});
  // Held in a variable because it is both the doc's name and the target of a folder entry below;
  // in either language the two stay equal.
  std::string playbook = t("Ops Playbook", "운영 플레이북");
  // The fields run name, content, parent, pinned: this doc has no parent and is pinned.
  out.docs.push_back(
      {playbook,
       t("# Ops Playbook\n\n## Working Loop\n1. Capture work on the issue board in small, testable units.\n2. Delegate "
         "as a mission and verify acceptance checks.\n3. Review merge summaries in #releases.\n",
         "# 운영 플레이북\n\n## 일하는 순서\n1. 할 일을 이슈 보드에 짧고 검증 가능한 단위로 적습니다.\n2. "
         "작업(Mission)으로 위임하고 완료 기준 통과를 확인합니다.\n3. 병합 후 #releases 채널에서 변경 요약을 "
         "확인합니다.\n"),
       std::nullopt, true});
  out.issues.push_back(
      {t("Configure project rules (CLAUDE.md) and test command", "프로젝트 규칙(CLAUDE.md)과 테스트 명령 정리"),
       t("Document the repository build/test commands and key conventions in CLAUDE.md so agents verify accurately "
         "from the first mission.",
         "CLAUDE.md에 이 저장소의 빌드 및 테스트 명령과 핵심 코딩 규칙을 적어 에이전트가 첫 작업부터 정확히 검증하도록 "
         "맞춥니다."),
       "todo",
       {"setup"}});
  out.settings = settings("merge", 2);
  std::string group = t("Core Ops", "핵심 운영");
  // A group is a name and its collapsed flag; an entry is kind, target and folder. The third field
  // of an entry has to repeat the group's name, which is why both use the same variable.
  out.folders = TemplateFolders{{{group, false}}, {{"doc", playbook, group}, {"channel", "releases", group}}};
  return out;
}

// Besides the usual parts this template carries an HQ, and one of its docs sits under another.
// Channel names stay in English in both languages, since the prompts and the planner's watch name
// them literally.
SystemTemplate product_team(const Texts& t) {
  SystemTemplate out = base(
      t, "product-team", t("Product Team System", "프로덕트 팀 시스템"),
      t("Planner, reviewer, and QA bots with sprint release workflows, team channels, PRD playbook, and HQ command "
        "setup.",
        "기획·리뷰·QA 3인 봇 편제, 주간 릴리스 워크플로우, 팀 채널, PRD 기준 문서와 사령부(HQ) 구성을 제공합니다."),
      {"team", "product", "hq"});
  // The prompt calls the doc by its title, so 'Weekly Release Notes' must stay the same as the
  // name of the second doc below, in Korean as well.
  out.workflows.push_back(agent_workflow(t("Weekly Release Briefing", "주간 릴리스 브리핑"), t("Release", "릴리스"),
                                         daily(10, 0), std::nullopt, false,
                                         t("Summarize missions merged in the past 7 days and open review issues, "
                                           "update the 'Weekly Release Notes' doc, and post highlights to #releases.",
                                           "지난 7일간 완료된 작업과 열린 검토 이슈를 정리해 '주간 릴리스 노트' 문서를 "
                                           "갱신하고 #releases에 요약을 올리세요.")));
  // The only built-in workflow without a daily time: no_routine() takes the place of daily().
  out.workflows.push_back(agent_workflow(
      t("Backlog Triage", "백로그 우선순위 정리"), t("Planning", "기획"), no_routine(), std::nullopt, true,
      t("Review todo tickets on the board, flag duplicates or missing acceptance criteria, and propose top priorities "
        "in #product.",
        "이슈 보드의 할 일(todo) 항목 중 중복되거나 완료 기준이 빠진 티켓을 정리하고 우선순위를 제안하세요.")));
  // The channel list narrows the planner's watch to "product", written without "#" exactly as the
  // channel is named below. The other bots leave that list unset.
  out.bots.push_back(
      watching_bot("planner", "claude",
                   t("Breaks product requests into clear PRDs and testable issues while surfacing edge cases early.",
                     "요구사항을 PRD와 검증 가능한 이슈 단위로 쪼개고 누락된 예외 상황을 미리 짚어 줍니다."),
                   {"channels", "docs"}, "judge", std::vector<std::string>{"product"}));
  out.bots.push_back(
      watching_bot("qa-guard", "codex",
                   t("Monitors merges for missing tests, UI regressions, and edge-case bugs, opening concise issues.",
                     "병합 전후로 테스트 누락과 UI 깨짐, 회귀 위험을 감시해 바로 이슈로 올립니다."),
                   {"merges", "workflows"}, "judge"));
  out.channels.push_back({"general", std::nullopt});
  out.channels.push_back(
      {"product", t("Product specs and PRD feedback live here. Mention @planner to draft or refine tickets.",
                    "기획 논의와 PRD 피드백을 나누는 채널입니다. @planner를 불러 초안을 정리할 수 있습니다.")});
  out.channels.push_back({"engineering", t("Architecture decisions, reviews, and incident notes live here.",
                                           "기술 설계, 코드 리뷰, 장애 대응을 다루는 채널입니다.")});
  out.channels.push_back({"releases", std::nullopt});
  // The agreement's title is reused as the parent of the release notes doc, so it is kept in one
  // variable and the parent is pushed before its child.
  std::string agreement = t("Team Working Agreement", "팀 협업 규칙");
  out.docs.push_back(
      {agreement,
       t("# Team Working Agreement\n\n- Every feature starts with a PRD and verifiable acceptance criteria.\n- Keep "
         "specs in #product, engineering in #engineering, and release notes in #releases.\n",
         "# 팀 협업 규칙\n\n- 모든 기능은 PRD와 검증 가능한 완료 기준을 먼저 적습니다.\n- 기획은 #product, 개발은 "
         "#engineering, 배포 요약은 #releases에 모읍니다.\n"),
       std::nullopt, true});
  // Here the third field holds a parent, which places this doc under the agreement, and the last
  // field leaves it unpinned.
  out.docs.push_back({t("Weekly Release Notes", "주간 릴리스 노트"),
                      t("# Weekly Release Notes\n\nWeekly merged highlights accumulate here.\n",
                        "# 주간 릴리스 노트\n\n매주 완료된 주요 변경 사항이 여기에 누적됩니다.\n"),
                      agreement, false});
  out.issues.push_back(
      {t("Draft core user-journey PRD", "핵심 사용자 여정 PRD 초안 작성"),
       t("Capture the core user journey and acceptance criteria in a PRD so every teammate and bot shares one source "
         "of truth.",
         "제품의 핵심 사용자 여정과 완료 기준을 PRD 문서로 작성해 팀 전체가 같은 기준으로 일하게 만듭니다."),
       "todo",
       {"prd"}});
  out.settings = settings("pr", 3);
  std::string group = t("Product Ops", "제품 운영");
  out.folders = TemplateFolders{{{group, false}}, {{"channel", "product", group}, {"channel", "releases", group}}};
  // Only name and purpose are set. Projects, memos and commander belong to one installation, so
  // they stay at their defaults.
  TemplateHq hq;
  hq.name = t("Product HQ", "프로덕트 사령부");
  hq.purpose = t("Coordinates product planning, engineering delivery, and quality checks.",
                 "제품 기획, 개발, 품질 검증을 일관된 우선순위로 지휘합니다.");
  out.hq = std::move(hq);
  return out;
}

// Carries the CRM section and leaves issues, settings, folders and HQ unset. The bot name
// "sales-ops" is also the workflow's notify name, so the two change together.
SystemTemplate growth_crm(const Texts& t) {
  SystemTemplate out =
      base(t, "growth-crm", t("Growth & Sales Ops System", "그로스 및 영업 운영 시스템"),
           t("CRM pipeline review workflow, lead follow-up bot, sales/marketing channels, and sales playbook docs.",
             "CRM 파이프라인 점검 워크플로우, 리드 팔로업 봇, 영업·마케팅 채널과 영업 플레이북 문서를 구성합니다."),
           {"crm", "sales", "growth"});
  out.workflows.push_back(agent_workflow(
      t("Weekly CRM Pipeline Review", "주간 CRM 파이프라인 점검"), t("Sales", "영업"), daily(9, 30), "sales-ops", true,
      t("Inspect open CRM deals stalled for 7+ days and post concrete next actions and follow-up drafts in #sales.",
        "CRM의 열린 딜 중 7일 이상 정체된 건을 확인해 다음 액션과 팔로업 초안을 #sales 채널에 정리하세요.")));
  out.bots.push_back(watching_bot(
      "sales-ops", "claude",
      t("Monitors CRM deal updates and inbound inquiries to prepare timely follow-ups and proposal drafts.",
        "CRM 딜 변동과 메일 문의를 살피며 후속 연락 시점과 제안서 초안을 챙깁니다."),
      {"crm", "mail"}, "judge"));
  out.channels.push_back({"general", std::nullopt});
  out.channels.push_back({"sales", t("Lead updates, proposal drafts, and pipeline summaries land here.",
                                     "리드 현황, 제안서 피드백, 파이프라인 요약을 공유하는 채널입니다.")});
  out.channels.push_back({"marketing", std::nullopt});
  out.docs.push_back(
      {t("Sales Pipeline Playbook", "영업 파이프라인 플레이북"),
       t("# Sales Pipeline Playbook\n\n## Stage Criteria\n- lead: first contact established\n- qualified: problem and "
         "budget confirmed\n- proposal: proposal delivered\n- negotiation: terms under review\n",
         "# 영업 파이프라인 플레이북\n\n## 단계 기준\n- lead: 첫 접촉 완료\n- qualified: 문제와 예산 확인\n- proposal: "
         "제안서 전달\n- negotiation: 조건 조율\n"),
       std::nullopt, true});
  // The starter deal's topic "partnership" is also one of the listed topics; keep both spellings
  // alike. An exported project brings topics but no deals, so starter deals come only from a
  // template written by hand like this one.
  TemplateCrm crm;
  crm.topics = {"partnership", "enterprise"};
  crm.starter_deals.push_back({t("[Sample] Partnership Pilot Proposal", "[샘플] 파트너십 파일럿 제안"), "lead", 0.0,
                               "partnership",
                               t("Sample deal created from template. Replace with a real opportunity or remove.",
                                 "템플릿에서 생성된 샘플 딜입니다. 실제 고객 정보로 바꾸거나 삭제하세요.")});
  out.crm = std::move(crm);
  return out;
}

// Joins a bot to a workflow: scout's watch has the action "workflow" instead of "judge" and names
// the briefing as the workflow it means.
SystemTemplate research_monitor(const Texts& t) {
  SystemTemplate out =
      base(t, "research-monitor", t("Research & Monitoring System", "리서치 및 모니터링 시스템"),
           t("Trend/competitor watcher bot, daily briefing workflow, research notes, and signal channels.",
             "경쟁사·업계 동향 추적 봇, 일일 브리핑 워크플로우, 리서치 노트와 알림 채널을 자동으로 구축합니다."),
           {"research", "monitoring", "briefing"});
  // One variable feeds the workflow's name and scout's link to it, so the link holds in both
  // languages.
  std::string briefing = t("Daily Research Briefing", "매일 리서치 브리핑");
  out.workflows.push_back(agent_workflow(
      briefing, t("Research", "리서치"), daily(8, 30), std::nullopt, false,
      t("Synthesize the top 3 new developments into the 'Research Briefing' doc and post a crisp digest to #signals.",
        "수집된 최신 소식과 노트를 바탕으로 핵심 변화 3가지를 '리서치 브리핑' 문서에 정리하고 #signals 채널에 "
        "공유하세요.")));
  // Built as a local first because the link to the workflow has to be added before the bot is
  // moved into the list.
  TemplateBot scout =
      watching_bot("scout", "claude",
                   t("Watches configured web feeds and docs, posting concise alerts to #signals whenever something "
                     "meaningful changes.",
                     "지정된 웹 피드와 문서를 살피다가 의미 있는 변화가 생기면 요약해 #signals 채널에 알립니다."),
                   {"docs", "alerts"}, "workflow");
  // The link is a name because a template has no workflow ids; the exporter turns ids into names
  // in the same field.
  scout.watch_workflow_name = briefing;
  out.bots.push_back(std::move(scout));
  out.channels.push_back({"general", std::nullopt});
  out.channels.push_back({"signals", t("Scout alerts and daily research digests appear here.",
                                       "모니터링 봇과 일일 브리핑이 핵심 변화를 올리는 채널입니다.")});
  out.docs.push_back(
      {t("Research Briefing", "리서치 브리핑"),
       t("# Research Briefing\n\n## Tracked Topics\n- Key competitor launches\n- Major technical and market shifts\n",
         "# 리서치 브리핑\n\n## 추적 주제\n- 핵심 경쟁사 출시 소식\n- 주요 기술 및 규제 변화\n"),
       std::nullopt, true});
  return out;
}

}  // namespace

// One picker serves the builders, so a set never mixes languages. The order of this list is the
// order callers receive.
std::vector<SystemTemplate> system_templates(bool korean) {
  Texts t{korean};
  return {solo_builder(t), product_team(t), growth_crm(t), research_monitor(t)};
}

}  // namespace bm::templates
