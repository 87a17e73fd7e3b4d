/*
 * Builds the texts that agent sessions are started or woken with, in Korean or English after the
 * interface language. For the long briefs, values_for gathers the pieces about ticket, project,
 * request and folder once, and each template places them by name. A mission that is running gets a
 * shorter take-over text instead, because its criteria can be read through mission_get. The two
 * languages of a prompt carry the same instructions and placeholders, so a change to one needs the
 * same change in the other.
 */
#include "mission/launch/handoff_prompt.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "git/arch_map/refresh.h"
#include "git/output.h"
#include "hub/hub_folders.h"
#include "hub/issue_attach.h"
#include "hub/issue_store.h"
#include "mission/adversary/handed_counterexamples.h"
#include "mission/checks/merge_check_note.h"
#include "mission/goals/extra_marks.h"
#include "mission/goals/goal_preflight.h"
#include "mission/launch/mission_brief.h"
#include "mission/launch/prompt_text.h"
#include "project/instruction_files.h"
#include "project/project_ops.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mission {

namespace fs = std::filesystem;
using fmt::arg;

namespace {

// The format string is chosen at run time, so fmt cannot check it while compiling, and a
// placeholder that does not fit throws when the text is built. Arguments are matched by position,
// so both languages must use them in the same order.
template <typename... T>
std::string pick_format(bool korean, std::string_view ko, std::string_view en, const T&... args) {
  return fmt::vformat(korean ? ko : en, fmt::make_format_args(args...));
}

// Joins the hub's prefix and the issue number: prefix "AB" and issue 12 give "AB-12".
std::string ticket_of(const Hub& hub, const hub::Issue& issue) {
  return fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), issue.id);
}

std::string project_name(const Hub& hub) {
  if (auto name = project::project_display_name(hub.hub_folder); name && !name->empty()) return *name;
  return hub::hub_project_name(hub.hub_folder);
}

// Quotes only comments whose author is_self_name accepts and that are not marked as coming from
// the app. The piece ends in a space, or is empty, so a template can put it directly before the
// next piece.
std::string comments_piece(const hub::Issue& issue, bool korean) {
  std::vector<std::string> quoted;
  for (const hub::Comment& comment : issue.comments)
    if (system::is_self_name(comment.author) && comment.app != true)
      quoted.push_back(fmt::format("\"{}\"", collapse_white_space(comment.text)));
  // Keeps the newest ten in list order: of 13 quotes the first 3 are erased. The size test is
  // needed because end() - 10 would point before the start of a shorter list.
  if (quoted.size() > 10) quoted.erase(quoted.begin(), quoted.end() - 10);
  system::log_line("issue", fmt::format("#{} first request: {} user comment(s)", issue.id, quoted.size()));
  if (quoted.empty()) return {};
  return fmt::format("{} {}. ", korean ? "사용자가 남긴 댓글도 반영해 주세요:" : "Work in the user's comments too:",
                     git::join_texts(quoted, ", "));
}

// The mission's own attachments come first, then those of the issue that are not listed yet, so a
// file named in both appears once. The piece begins with a space and is empty when there are no
// files.
std::string attachments_piece(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission, bool korean) {
  std::vector<std::string> files;
  if (const Json* list = mission.extra.find("attachments"); list != nullptr && list->is_array())
    for (const Json& item : *list)
      if (item.is_string() && !item.get<std::string>().empty()) files.push_back(item.get<std::string>());
  for (const std::string& path : hub::issue_attachments(hub.hub_folder, issue))
    if (std::ranges::find(files, path) == files.end()) files.push_back(path);
  if (files.empty()) return {};
  return pick_format(korean, " 첨부한 파일: {}.",  " Attached files: {}.", git::join_texts(files, ", "));
}

// Falls back to the project folder when the mission has no folder or its worktree is gone, so that
// the brief is still drawn from an existing checkout where there is one.
fs::path work_folder(const Hub& hub, const hub::Mission& mission) {
  if (mission.directory && !mission.directory->empty()) {
    std::error_code ec;
    if (fs::is_directory(*mission.directory, ec)) return *mission.directory;
  }
  return hub.project_folder;
}

// The instruction notice looks at the work folder, while the map hint is asked for the project
// folder. Without an `engine` key the whole agent label is passed on as the engine, not the engine
// parsed from it.
std::string project_context_piece(const Hub& hub, const hub::Mission& mission, const fs::path& folder) {
  std::string engine = extra_text(mission, "engine").value_or(mission.agent.value_or(""));
  std::string piece = project::instruction_files_notice(folder, engine);
  piece += git::arch_map::arch_map_hint(hub.hub_folder, hub.project_folder);
  piece += failure_lessons_piece(hub_data_folder(hub.hub_folder), mission.title, mission.goal,
                                 prompt_file_paths(mission.title, mission.goal));
  piece += required_info_piece(hub.hub_folder, fmt::format("{}\n{}", mission.title, mission.goal));
  return piece;
}

// The branch is mentioned only when one is recorded; an empty branch name is treated like none.
std::string folder_sentence(const hub::Mission& mission, bool korean) {
  std::string directory = mission.directory.value_or("");
  if (mission.branch && !mission.branch->empty())
    return pick_format(korean, "이 세션은 이 작업만을 위한 폴더 {}(브랜치 {})에서 열렸습니다.",
                               "This session was opened in the folder {} (branch {}), made for this work alone.",
                       directory, *mission.branch);
  return pick_format(korean, "이 세션은 {}에서 열렸습니다.",  "This session was opened in {}.", directory);
}

// Fills {finish} in the long prompts. It draws the line between work that was asked for, which
// must stay in this mission, and separate proposals, which may go to `next`.
constexpr std::string_view kFinishEverything =
    "Finish everything requested in this single mission; never split or defer remaining work to mission_create or "
    "next. Use mission_finish's next only for separate out-of-scope follow-ups.";
constexpr std::string_view kFinishEverythingKo =
    "요청된 일은 이 작업 하나에서 끝까지 모두 완료하고, 남은 일을 후속 작업(mission_create, next)으로 미루지 마세요. "
    "요청 범위를 벗어난 별도 제안만 mission_finish의 next에 남깁니다.";
// Begins with a space because the templates put {goal_loop} straight after {finish}. An empty
// value then leaves no double space behind.
constexpr std::string_view kGoalLoop =
    " This mission is in Goal loop mode: do not stop until every completion criterion passes real execution and "
    "your self-audit finds no gaps.";
constexpr std::string_view kGoalLoopKo =
    " 이 작업은 목표 달성 루프(Goal) 모드입니다: 모든 완료 기준이 실제 실행으로 통과하고 자체 감사에서 누락이 없을 "
    "때까지 멈추지 말고 끝까지 완주하세요.";

// The values behind the named placeholders. Pieces that do not apply stay empty and simply vanish
// from the text, so a template needs no conditions.
struct Values {
  bool korean = false;
  std::string ticket, project, request, id, comments, context, folder, finish, goal_loop;
};

// Not a plain lookup: it reads the hub and the work folder and logs the number of quoted comments,
// so it is called once per prompt.
Values values_for(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission) {
  Values v;
  v.korean = system::ui_is_korean();
  v.ticket = ticket_of(hub, issue);
  v.project = project_name(hub);
  // Line breaks in the goal are collapsed, since the request stands inside quotation marks in the
  // middle of a sentence.
  v.request = collapse_white_space(mission.goal);
  v.id = std::to_string(mission.id);
  v.comments = comments_piece(issue, v.korean);
  fs::path folder = work_folder(hub, mission);
  // The pieces are joined with nothing between them, so their order here is their order in the
  // prompt and each must bring its own spacing. The brief and the instruction notice share one
  // folder, so both speak of the same checkout.
  v.context = attachments_piece(hub, issue, mission, v.korean) +
              counterexamples_start_note(hub.hub_folder, mission) +
              mission_brief(folder, hub.hub_folder, fmt::format("{}\n{}", mission.title, mission.goal), v.ticket) +
              project_context_piece(hub, mission, folder);
  v.folder = folder_sentence(mission, v.korean);
  v.finish = v.korean ? kFinishEverythingKo : kFinishEverything;
  // Set only when the mission carries the `goalLoop` mark; otherwise it stays empty.
  if (extra_true(mission, "goalLoop")) v.goal_loop = v.korean ? kGoalLoopKo : kGoalLoop;
  return v;
}

// English text passes through unchanged. Korean needs the correction after filling in, because the
// form of a particle depends on the sound that ends the inserted word.
std::string korean_fixed(bool korean, std::string text) {
  return korean ? system::fix_korean_particles(text) : text;
}

// fmt::arg refers to the value instead of copying it, so the list is expanded inside the format
// call, while `v` is alive. fmt accepts named arguments that a template does not use, so every
// template can share the whole list. A new field of Values needs an entry here before a template
// can name it.
#define BM_PROMPT_ARGS(v)                                                                                     \
  arg("ticket", v.ticket), arg("project", v.project), arg("request", v.request), arg("id", v.id),         \
      arg("comments", v.comments), arg("context", v.context), arg("folder", v.folder), arg("finish", v.finish), \
      arg("goal_loop", v.goal_loop)

// The brief for a session that plans and builds without asking. It tells the session to record
// criteria with mission_define before doing the work, and to run mission_check last because the
// merge gate reuses those passes. Inserted text is not parsed again, so braces in a user's request
// appear as they were typed; a literal brace in the template itself would have to be doubled.
std::string decide_yourself_text(const Values& v) {
  if (v.korean)
    return system::fix_korean_particles(fmt::format(
        "'{project}' 프로젝트의 {ticket}을(를) 이 세션 하나로 처음부터 끝까지 맡아 주세요. 사용자가 요청한 일: "
        "\"{request}\". {comments}{context}{folder} mission_get, mission_define, mission_finish, mission_progress의 "
        "id에는 {id}을(를) 넣으세요. 사용자에게 아무것도 묻지 말고, 정할 것은 모두 추천안으로 정하세요. 1) 코드를 "
        "읽어 지금 동작을 파악하세요. 2) 완료 기준을 직접 3개에서 5개 정해 brindlemor 서버의 mission_define으로 기록하세요. "
        "기준은 관찰할 수 있는 동작을 적은 짧은 한 문장이고, 기준마다 그 기준을 충족할 때만 상태 0으로 끝나는 셸 "
        "명령(check)을 붙입니다. 3) 이 세션에서 끝까지 구현하고 테스트 명령을 직접 돌려 기준마다 확인하세요. 끝내기 "
        "직전에는 brindlemor 서버의 mission_check로 모든 기준 검사를 한 번 돌리세요. 그 통과는 병합 게이트가 다시 돌리지 "
        "않고 씁니다. 4) 기준을 모두 충족하면 mission_finish를 바뀐 내용 한두 문장과 함께 부르고 차례를 마치세요. "
        "{finish}{goal_loop} 직접 병합하지 마세요. 커밋 메시지는 모두 영어로, 첫 줄은 '[{ticket}] feat: what you "
        "built' 형식으로 씁니다.",
        BM_PROMPT_ARGS(v)));
  return fmt::format(
      "{ticket} of the project '{project}' is yours to take from start to end in this one session. What the user "
      "asked for: \"{request}\". {comments}{context}{folder} Pass {id} as id to mission_get, mission_define, "
      "mission_finish and mission_progress. Ask the user nothing; decide everything by your own recommendation. 1) "
      "Read the code to learn what happens now. 2) Set three to five completion criteria yourself and record them "
      "with the brindlemor server's mission_define. A criterion is one short sentence about behavior that can be observed, "
      "each with a check: a shell command that ends with status 0 only when it holds. 3) Do all the work in this "
      "session and run every check yourself; right before finishing, run them all once with the brindlemor server's "
      "mission_check, whose passes the merge gate reuses instead of running them again. 4) When every criterion is "
      "met, call mission_finish with what changed in a sentence or two and end your turn. {finish}{goal_loop} Do not "
      "merge yourself. Write every commit message in English, the first line as '[{ticket}] feat: what you built'.",
      BM_PROMPT_ARGS(v));
}

// The status decides the form. A running mission already has its request and criteria on record,
// so the session is pointed to mission_get and to the state of the folder. Any other status gets
// the full brief, with a warning at the end that the folder may hold unfinished work.
std::string take_over_text(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission) {
  if (mission.status == "running") {
    bool korean = system::ui_is_korean();
    std::string ticket = ticket_of(hub, issue);
    std::string text =
        korean ? system::fix_korean_particles(fmt::format(
                     "{ticket} 작업을 이어서 맡아 주세요. 앞 세션이 일을 마치지 못하고 닫혔습니다. mission_get, "
                     "mission_finish, mission_progress의 id에는 {id}을(를) 넣으세요. brindlemor 서버의 mission_get으로 "
                     "요청과 완료 기준을 읽고, git status와 git diff로 이 폴더에서 지금까지 한 일을 확인한 뒤 남은 "
                     "일을 이 세션에서 끝까지 하세요. 사용자에게 묻지 말고 추천안으로 정합니다. 기준을 모두 충족하면 "
                     "mission_finish를 바뀐 내용 한두 문장과 함께 부르고 차례를 마치세요. 직접 병합하지 마세요.",
                     arg("ticket", ticket), arg("id", mission.id)))
               : fmt::format(
                     "Take over {ticket}. The session before you closed before finishing. Pass {id} as id to "
                     "mission_get, mission_finish and mission_progress. Read the request and the completion criteria "
                     "with the brindlemor server's mission_get, see what was done so far in this folder with git "
                     "status and git diff, and do what is left in this session. Do not ask the user: decide by your "
                     "recommendation. When every criterion is met, call mission_finish with what changed in a "
                     "sentence or two, and end your turn. Do not merge yourself.",
                     arg("ticket", ticket), arg("id", mission.id));
    // At most one note is added, on its own line. A merge conflict comes first, and the merge
    // check note is looked for only when there is no conflict note.
    std::optional<std::string> note = conflict_note(mission);
    if (!note) note = merge_check_note(hub, mission);
    if (note) text += "\n" + *note;
    return text;
  }
  Values v = values_for(hub, issue, mission);
  return decide_yourself_text(v) +
         (v.korean ? " 앞 세션이 이 작업을 끝내지 못하고 멈췄습니다. 이 폴더에 그 세션이 하던 일이 남아 있을 수 "
                     "있으니 git status와 git diff로 먼저 확인하세요."
                   : " The session before you stopped before finishing this mission. This folder may hold what it "
                     "did: look at git status and git diff first.");
}

}  // namespace

// Picks words that look like relative file paths, in order of appearance with the title first.
// "See (src/app/main.cpp), and/or docs" gives only "src/app/main.cpp": the brackets and the comma
// are stripped, "and/or" has no dot in its last part, and "docs" has no slash.
std::vector<std::string> prompt_file_paths(std::string_view title, std::string_view goal) {
  constexpr std::string_view kStrip = "\"'(),.:;[]`";
  std::vector<std::string> paths;
  for (const std::string& raw : split_white_space(fmt::format("{} {}", title, goal))) {
    // A view into `raw`, narrowed from both ends without copying; the text is copied only when it
    // enters the list.
    std::string_view word = raw;
    while (!word.empty() && kStrip.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
    while (!word.empty() && kStrip.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    // The length is counted in bytes after stripping, with 4 and 160 both allowed. Words with
    // "://" are web addresses rather than files.
    if (word.size() < 4 || word.size() > 160 || word.find("://") != std::string_view::npos) continue;
    if (word.find('/') == std::string_view::npos || word.front() == '/') continue;
    // Only the part after the last slash has to contain a dot, so "lib/v1.2/core" is skipped and
    // "lib/core.h" is kept. The slash is known to exist from the test before.
    if (word.substr(word.rfind('/') + 1).find('.') == std::string_view::npos) continue;
    if (std::ranges::find(paths, word) != paths.end()) continue;
    paths.emplace_back(word);
    // Stops at eight distinct paths, which bounds the later lookup however long the goal is.
    if (paths.size() == 8) break;
  }
  return paths;
}

// Also serves resumed missions without criteria and hand-overs during planning, so a change of
// wording reaches those sessions too.
std::string decide_yourself_prompt(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission) {
  return decide_yourself_text(values_for(hub, issue, mission));
}

// Differs from decide_yourself_prompt in that the session may put questions to the user before it
// implements. The choice of criteria still stays with the session. The template has no
// {goal_loop}, so that mark has no effect on this text.
std::string ask_first_prompt(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission) {
  Values v = values_for(hub, issue, mission);
  if (v.korean)
    return system::fix_korean_particles(fmt::format(
        "'{project}' 프로젝트의 {ticket} 작업을 맡아 주세요. 사용자가 요청한 일: \"{request}\". "
        "{comments}{context}{folder} mission_get, mission_define, mission_finish, mission_progress의 id에는 "
        "{id}을(를) 넣으세요. 1) 먼저 코드를 읽어 지금 동작을 파악하세요. 2) 범위를 정하기 전에 모호한 점이나 "
        "선택지가 있으면 사용자에게 짧고 명확하게 질문하세요 (명확하면 바로 진행 계획을 제안하세요). 3) 완료 기준은 "
        "사용자에게 고르라고 묻지 말고 추천안 3개에서 5개를 직접 정해 brindlemor 서버의 mission_define으로 기록한 뒤 바로 "
        "진행하세요. 기준은 관찰할 수 있는 동작을 적은 짧은 한 문장이고, 기준마다 그 기준을 충족할 때만 상태 0으로 "
        "끝나는 셸 명령(check)을 붙입니다. 4) 이 세션에서 끝까지 구현하고 테스트 명령을 직접 돌려 확인한 뒤, 기준을 "
        "모두 충족하면 mission_finish를 바뀐 내용 한두 문장과 함께 부르고 차례를 마치세요. {finish} 직접 병합하지 "
        "마세요. 커밋 메시지는 모두 영어로, 첫 줄은 '[{ticket}] feat: what you built' 형식으로 씁니다.",
        BM_PROMPT_ARGS(v)));
  return fmt::format(
      "Take on {ticket} in project '{project}'. What the user asked for: \"{request}\". {comments}{context}{folder} "
      "Pass {id} as id to mission_get, mission_define, mission_finish and mission_progress. 1) First read the code to "
      "learn how it works now. 2) Before implementing, ask the user short, concrete questions if anything is "
      "ambiguous (or propose your plan directly when clear). 3) Never ask the user to pick completion criteria: set "
      "three to five recommended ones yourself, record them with the brindlemor server's mission_define, each with a check "
      "shell command that exits 0 only when the criterion holds, and go on at once. 4) Implement and run every check "
      "in this session, then call mission_finish with a short summary of what changed. {finish} Do not merge "
      "yourself. Write every commit message in English, the first line as '[{ticket}] feat: what you built'.",
      BM_PROMPT_ARGS(v));
}

// For missions whose criteria are already set. mission_define is left out of the listed tools and
// the session is told not to overwrite the criteria, so the work is measured against what was
// recorded.
std::string criteria_recorded_prompt(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission) {
  Values v = values_for(hub, issue, mission);
  if (v.korean)
    return system::fix_korean_particles(fmt::format(
        "'{project}' 프로젝트의 {ticket}을(를) 이 세션에서 끝까지 맡아 주세요. 요청한 일: \"{request}\". "
        "{comments}{context}{folder} mission_get, mission_finish, mission_progress의 id에는 {id}을(를) 넣으세요. "
        "완료 기준은 이미 기록되어 있습니다. brindlemor 서버의 mission_get으로 요청과 완료 기준을 읽고, 기준을 덮어쓰지 "
        "말고 그대로 충족하도록 구현한 뒤 테스트 명령을 직접 돌려 확인하세요. 끝내기 직전에는 brindlemor 서버의 "
        "mission_check로 모든 기준 검사를 한 번 돌리세요. 그 통과는 병합 게이트가 다시 돌리지 않고 씁니다. 기준을 "
        "모두 충족하면 mission_finish를 바뀐 내용 한두 문장과 함께 부르고 차례를 마치세요. {finish}{goal_loop} 직접 "
        "병합하지 마세요. 커밋 메시지는 모두 영어로, 첫 줄은 '[{ticket}] feat: what you built' 형식으로 씁니다.",
        BM_PROMPT_ARGS(v)));
  return fmt::format(
      "{ticket} of the project '{project}' is yours to finish in this session. What was asked for: \"{request}\". "
      "{comments}{context}{folder} Pass {id} as id to mission_get, mission_finish and mission_progress. The "
      "completion criteria are already recorded. Read the request and criteria with the brindlemor server's "
      "mission_get, implement to meet them without overwriting the criteria, and run every check yourself; right "
      "before finishing, run them all once with the brindlemor server's mission_check, whose passes the merge gate "
      "reuses instead of running them again. When every criterion is met, call mission_finish with what changed in a "
      "sentence or two and end your turn. {finish}{goal_loop} Do not merge yourself. Write every commit message in "
      "English, the first line as '[{ticket}] feat: what you built'.",
      BM_PROMPT_ARGS(v));
}

std::string take_over_prompt(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission) {
  return take_over_text(hub, issue, mission);
}

// Both forms tell the session to look at the earlier work first, staged changes and commits
// included. While planning, a sentence about the usage limit and the full brief surround that
// advice; otherwise the take-over text follows it, with its conflict or merge check note where one
// applies.
std::string after_limit_prompt(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission) {
  bool korean = system::ui_is_korean();
  std::string review = korean ? "같은 워크트리에서 git status, git diff, git diff --staged, git log로 앞 작업을 "
                                "확인하세요. "
                              : "Review the work already in this worktree with git status, git diff, git diff --staged, "
                                "and git log. ";
  if (mission.status == "planning")
    return (korean ? "앞 에이전트가 사용 한도에 닿았습니다. " : "The previous agent reached its usage limit. ") + review +
           decide_yourself_prompt(hub, issue, mission);
  return review + take_over_text(hub, issue, mission);
}

// Needs only the issue, so it names the issue by number and not by ticket. The session may change
// the issue's status but no file: "doing" sends the work back and "done" closes it.
std::string review_prompt(const hub::Issue& issue) {
  std::string title = collapse_white_space(issue.title);
  if (system::ui_is_korean())
    return system::fix_korean_particles(fmt::format(
        "이슈 #{} \"{}\"은(는) 작업이 끝나 검토를 기다리고 있습니다. 이 작업을 검토해 주세요. 작업을 다시 하지 "
        "마세요. brindlemor 서버의 issue_get으로 내용과 댓글을 읽고, 댓글에 적힌 결과물(변경된 파일, 문서)이 요구한 내용을 "
        "충족하는지 확인해 주세요. 파일을 고치지 마세요. 확인한 내용과 발견한 문제를 issue_update로 댓글에 남겨 "
        "주세요. 고쳐야 할 문제가 있으면 상태를 doing으로 되돌리고, 없으면 done으로 바꿔 주세요.",
        issue.id, title));
  return fmt::format(
      "Issue #{} \"{}\" is finished and waits for review. Review this work. Do not redo it. Read the issue and its "
      "comments with the brindlemor server's issue_get and check that the results named in the comments (changed files, "
      "documents) do what was asked. Change no file. Say what you checked and what you found in a comment with "
      "issue_update. Set the status back to doing when something has to be fixed, and to done when nothing does.",
      issue.id, title);
}

// Whether a mission is given decides how the session has to end. With one, the criteria are
// checked again and mission_finish is called with the mission's id. Without one, the issue itself
// is set to "review" with a comment.
std::string comment_prompt(const Hub& hub, const hub::Issue& issue, std::string_view comment,
                           const std::optional<hub::Mission>& mission) {
  bool korean = system::ui_is_korean();
  std::string title = collapse_white_space(issue.title);
  std::string said = collapse_white_space(comment);
  // Title and comment are collapsed to one line first because both are quoted within the sentence.
  // The three values fill the placeholders in the same order in both languages.
  std::string text =
      pick_format(korean, "사용자가 이슈 #{} \"{}\"에 댓글을 달았습니다: \"{}\". 이 댓글대로 고쳐 주세요. ",
                          "The user commented on issue #{} \"{}\": \"{}\". Make the change it asks for. ",
                  issue.id, title, said);
  if (mission)
    text += pick_format(korean, "반영한 뒤 {}의 완료 기준을 다시 확인하고 mission_finish를 불러 주세요. id에는 "
                                 "{}을(를) 넣으세요.",
                                "Then check the completion criteria of {} again and call mission_finish, with {} as "
                                 "id.",
                        ticket_of(hub, issue), mission->id);
  else
    text += korean ? "반영한 뒤 issue_update로 상태를 review로 바꾸고, 무엇을 고쳤는지 댓글로 남겨 주세요."
                   : "When done, set the status to review with issue_update and say in a comment what you changed.";
  return korean_fixed(korean, std::move(text));
}

// Gives nothing unless the conflict flag is true and the mission is unfinished. A stored
// `conflictSaid` text is returned as it stands; only without it is a note composed, with the base
// branch given as the place.
std::optional<std::string> conflict_note(const hub::Mission& mission) {
  if (mission.conflict != true || mission.finished == true) return std::nullopt;
  if (auto said = extra_text(mission, "conflictSaid")) return said;
  std::string base = mission.base_branch.value_or("");
  return clash_note(fmt::format("mission {}", mission.id), mission, {base});
}

// The base branch appears twice, as the other side of the clash and as the argument of git merge.
// With base "dev", mission 7 and places "a.cpp" and "b.cpp", the English note says "clashes with
// 'dev' in a.cpp, b.cpp. Run git merge dev" and asks for mission_finish with 7 as id.
std::string clash_note(std::string_view who, const hub::Mission& mission, const std::vector<std::string>& places) {
  std::string base = mission.base_branch.value_or("");
  std::string joined = git::join_texts(places, ", ");
  if (system::ui_is_korean())
    return system::fix_korean_particles(fmt::format(
        "{}이(가) '{}'와 {}에서 충돌합니다. 이 폴더에서 git merge {}를 실행해 충돌을 해결하고 커밋한 뒤 테스트하고 "
        "mission_finish를 다시 불러 주세요. id에는 {}을(를) 넣으세요.",
        who, base, joined, base, mission.id));
  return fmt::format(
      "{} clashes with '{}' in {}. Run git merge {} in this folder, settle the clash, commit, test and call "
      "mission_finish again with {} as id.",
      who, base, joined, base, mission.id);
}

}  // namespace bm::mission
