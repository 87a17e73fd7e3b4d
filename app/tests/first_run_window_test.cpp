// A new user's first run in the real desktop window under a private X display: each step
// is done in the page as a user would (read and clicked through the test channel), and
// checked both in the page's document and in a screenshot of the screen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "../../core/tests/git/git_fixture.h"
#include "agent/session_host.h"
#include "reliability/process.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "support/picker_driver.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::git::testing::git_ok;
using bm::testing::write_executable;
using bm::testing::write_file;

// Runs `script` in the page until it gives true; the last value or failure when it never does.
std::optional<std::string> page_until(const road::DesktopProgram& program, const std::string& script,
                                      std::chrono::seconds within = 30s) {
  std::string last;
  auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    auto value = program.page(script);
    if (value && *value == Json(true)) return std::nullopt;
    last = value ? value->dump() : value.error();
    std::this_thread::sleep_for(200ms);
  }
  return "never true: " + script + " (last: " + last + ")";
}

// How many distinct colours the screen shows: a blank or half-drawn window has few.
std::size_t colours_in(const std::string& rgb) {
  std::vector<bool> seen(1u << 15);
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    unsigned key = (unsigned(rgb[i] & 0xf8) << 7) | (unsigned(rgb[i + 1] & 0xf8) << 2) | (unsigned(rgb[i + 2] & 0xf8) >> 3);
    if (!seen[key]) {
      seen[key] = true;
      ++count;
    }
  }
  return count;
}

// The stand-in agent's script lines.
std::string agent_script(const std::vector<std::string>& work) {
  std::string script;
  for (const auto& line : work) script += line + "\n";
  return script;
}

// A bare repository with one commit holding `bytes` of incompressible data, so a clone
// of it has a pack big enough to be held back half-way.
void make_bare(const fs::path& bare, const fs::path& scratch, std::size_t bytes) {
  git_ok(scratch.parent_path(), {"init", "-q", "-b", "main", scratch.string()});
  write_file(scratch / "README.md", "# tool\n");
  std::string noise(bytes, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (auto& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  write_file(scratch / "data.bin", noise);
  git_ok(scratch, {"add", "-A"});
  git_ok(scratch, {"commit", "-qm", "first"});
  git_ok(scratch.parent_path(), {"clone", "-q", "--bare", scratch.string(), bare.string()});
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    display.emplace("DISPLAY", x.display().c_str());
    for (const auto& folder : {projects, agents, elsewhere}) fs::create_directories(folder);
    // git's user settings, and a server that holds its pack back while `slow` exists.
    write_executable(work / "slow-pack",
                     fmt::format("#!/bin/sh\nif [ -e '{}' ]; then \"$@\" | {{ head -c 200000; sleep 30; cat; }}; "
                                 "else exec \"$@\"; fi\n",
                                 slow.string()));
    write_file(gitconfig, fmt::format("[user]\n\tname = Test User\n\temail = test@example.invalid\n[init]\n"
                                      "\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n"
                                      "[uploadpack]\n\tpackObjectsHook = {}\n",
                                      (work / "slow-pack").string()));
    // Agent sessions start from the user's own settings too.
    write_file(fs::path(std::getenv("HOME")) / ".gitconfig",
               "[user]\n\tname = Test User\n\temail = test@example.invalid\n[commit]\n\tgpgsign = false\n");
    // The agent tool on PATH, for the program and for the login shell its sessions start in.
    fs::create_symlink(bm::testing::built_program("bm-fake-agent"), agents / "claude");
    write_file(fs::path(std::getenv("HOME")) / ".profile", fmt::format("PATH=\"{}:$PATH\"\nexport PATH\n", agents.string()));
    path_env.emplace("PATH", (agents.string() + ":" + std::getenv("PATH")).c_str());
    // A repository already in the projects folder, for the first-run dialog to find.
    git_ok(projects, {"init", "-q", "-b", "main", (projects / "found-repo").string()});
    make_bare(bare, work / "tool-src", 3 << 20);
    program.emplace(bm::testing::built_program("brindlemor"), work.path());
    auto connected = program->connect(60s);
    ASSERT_TRUE(connected) << connected.error() << program->output();
  }
  void TearDown() override {
    // Session hosts are daemons of their own: end those this test started.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(system::data_dir() / "sessions", error))
      if (auto pid = agent::live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGTERM);
  }

  // A screenshot taken once the page shows what `script` checks; the step fails without it.
  std::string screen_after(const std::string& script) {
    if (auto missing = page_until(*program, script)) {
      ADD_FAILURE() << *missing << "\n" << program->output();
      return {};
    }
    auto shot = program->screen(x.display(), work.path() / "screen.rgb");
    if (!shot) ADD_FAILURE() << "no screenshot";
    return shot.value_or("");
  }

  bm::testing::ScopedEnv no_update{"BRINDLEMOR_NO_UPDATE", "1"};
  bm::testing::ScopedEnv no_bots{"BRINDLEMOR_NO_BOT_WATCH", "1"};
  bm::testing::XvfbDisplay x;
  std::optional<bm::testing::ScopedEnv> display;
  bm::testing::TempDir work{"bm-first-run"};
  fs::path projects = work / "projects";
  fs::path agents = work / "agents";
  fs::path elsewhere = work / "elsewhere";
  fs::path bare = work / "tool.git";
  fs::path slow = work / "slow";
  fs::path gitconfig = work / "global.gitconfig";
  fs::path script = work / "agent-script";
  bm::testing::ScopedEnv projects_env{"BRINDLEMOR_PROJECTS", projects.c_str()};
  bm::testing::ScopedEnv zor_env{"BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str()};
  bm::testing::ScopedEnv git_env{"GIT_CONFIG_GLOBAL", gitconfig.c_str()};
  bm::testing::ScopedEnv script_env{"BM_FAKE_AGENT_SCRIPT", script.c_str()};
  bm::testing::ScopedEnv argv_env{"BM_FAKE_AGENT_ARGV", (work / "agent-argv.json").c_str()};
  std::optional<bm::testing::ScopedEnv> path_env;
  std::optional<road::DesktopProgram> program;
};

// The page's consent sheet, found as a user sees it: the dialog headed "Permissions".
constexpr const char* kSheet =
    "const sheet = [...document.querySelectorAll('[role=\"dialog\"]')]"
    ".find((d) => d.querySelector('h2')?.textContent === 'Permissions');";
std::string with_sheet(std::string_view body) { return fmt::format("{}{}", kSheet, body); }

TEST_F(FirstRun, ConsentComesFirstThenTheEmptyFrame) {
  std::string sheet = screen_after(with_sheet("return !!sheet;"));
  ASSERT_FALSE(sheet.empty());
  EXPECT_GT(colours_in(sheet), 8u) << "the consent sheet is not on screen";
  auto frame_before = program->page("return !!document.querySelector('[data-testid=\"frame\"]');");
  ASSERT_TRUE(frame_before) << frame_before.error();
  EXPECT_EQ(*frame_before, Json(false)) << "the frame showed before consent";
  // A script error in the page comes back as the failure, not as a value.
  auto broken = program->page("throw new Error('nope')");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("nope"), std::string::npos) << broken.error();

  auto agreed = program->page(with_sheet(R"(
    sheet.querySelector('.consent-card input[type="checkbox"]').click();
    await new Promise((r) => setTimeout(r, 50));
    [...sheet.querySelectorAll('button')].find((b) => b.textContent === 'Done').click();
    return true;)"));
  ASSERT_TRUE(agreed) << agreed.error();

  std::string frame = screen_after(R"(return !!document.querySelector('[data-testid="frame"]')
      && document.querySelector('.sidebar-empty')?.textContent === 'Nothing here yet.';)");
  ASSERT_FALSE(frame.empty());
  EXPECT_NE(frame, sheet) << "the screen did not change after consent";
  EXPECT_GT(colours_in(frame), 8u);
  EXPECT_TRUE(reliability::has_valid_consent(reliability::read_reporting_settings(system::data_dir())));
}

// Declining is leaving: the sheet's quit closes the window, the program ends, and no
// consent is on record.
TEST_F(FirstRun, DecliningConsentQuitsWithNothingRecorded) {
  constexpr const char* kQuit =
      "const quit = sheet && [...sheet.querySelectorAll('button')].find((x) => x.textContent === 'Quit without agreeing');";
  auto missing = page_until(*program, with_sheet(fmt::format("{} return !!quit;", kQuit)));
  ASSERT_FALSE(missing) << "the consent sheet offers no way to decline: " << *missing;
  // The window may close before the page can answer the click.
  (void)program->page(with_sheet(fmt::format("{} setTimeout(() => quit.click(), 0); return true;", kQuit)));
  // Ended, whether or not it was reaped yet: no process, or a zombie.
  const fs::path stat = fs::path("/proc") / std::to_string(program->pid()) / "stat";
  EXPECT_TRUE(road::poll_until(20s, [&] {
    std::ifstream in(stat);
    std::string pid, name, state;
    return !(in >> pid >> name >> state) || state == "Z";
  })) << "the program went on after the user declined\n" << program->output();
  EXPECT_FALSE(reliability::has_valid_consent(reliability::read_reporting_settings(system::data_dir())));
}

// Small page helpers: find by text, type into a React field as the keyboard would.
constexpr const char* kTools = R"(
  const $ = (sel, root = document) => root.querySelector(sel);
  const $$ = (sel, root = document) => [...root.querySelectorAll(sel)];
  const byText = (sel, text, root = document) => $$(sel, root).find((e) => e.textContent.trim() === text);
  const type = (el, value) => {
    const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const addSheet = () => $('.add-project-sheet');
  const addKind = async (kind) => {
    if (!$('.add-project-menu')) $('.add-project-button').click();
    await new Promise((r) => setTimeout(r, 50));
    $(`.add-project-menu [data-kind="${kind}"]`).click();
  };
)";
std::string tools(std::string_view body) { return fmt::format("{}{}", kTools, body); }

// What a program prints for --version, run here on its own.
std::string version_of(const fs::path& program) {
  reliability::ChildCommand command;
  command.program = program.string();
  command.args = {"--version"};
  auto outcome = reliability::wait_with_timeout(command, 10s, false);
  if (!outcome || !outcome->success) return {};
  std::string text = outcome->stdout_bytes;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A step whose screen never came ends the road there.
#define STEP(what, ...) ASSERT_FALSE(step(what, __VA_ARGS__).empty())

class FirstRunRoad : public FirstRun {
 protected:
  // Whether the screen shows the element's own background colour just inside its left
  // edge: the element is drawn where the page lays it out, not just in its document.
  void expect_drawn(const std::string& shot, const std::string& selector) {
    auto place = run(fmt::format(R"(const el = $({});
        if (!el) return null;
        const r = el.getBoundingClientRect();
        const rgb = getComputedStyle(el).backgroundColor.match(/\d+/g).map(Number);
        // The web view fills the window, whose top left is at the screen's.
        return {{ x: Math.round(window.screenX + r.left + 3), y: Math.round(window.screenY + r.top + Math.min(r.height / 2, 12)), rgb }};)",
                                 Json(selector).dump()));
    ASSERT_TRUE(place && place->is_object()) << selector << " is not in the page";
    int x = (*place)["x"], y = (*place)["y"];
    ASSERT_TRUE(x >= 0 && y >= 0 && x < 640 && y < 480) << selector << " lies off the screen: " << place->dump();
    std::size_t at = (std::size_t(y) * 640 + std::size_t(x)) * 3;
    ASSERT_LT(at + 2, shot.size());
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(static_cast<unsigned char>(shot[at + i]), (*place)["rgb"][i].get<int>(), 24)
          << selector << " is not drawn at " << x << "," << y << ": " << place->dump();
  }

  // One step of the road: the page shows what `script` checks, and the screen shows a
  // change from the step before with a drawn window on it.
  // `changed` false: the step reads what the step before put on the screen.
  std::string step(const std::string& what, const std::string& script, bool changed = true) {
    SCOPED_TRACE(what);
    std::string shot = screen_after(tools(script));
    EXPECT_FALSE(shot.empty()) << what;
    EXPECT_GT(colours_in(shot), 8u) << what << ": the screen shows no drawn window";
    if (changed) {
      EXPECT_TRUE(shot != last_shot) << what << ": the screen did not change";
    }
    if (const char* keep = std::getenv("BM_KEEP_SHOTS"))
      write_file(fs::path(keep) / fmt::format("{:02}-{}.rgb", ++shots, what), shot);
    last_shot = shot;
    return shot;
  }
  std::optional<Json> run(const std::string& script) {
    auto value = program->page(tools(script));
    EXPECT_TRUE(value) << value.error() << "\n" << script;
    if (!value) return std::nullopt;
    return *value;
  }
  std::optional<std::string> until(const std::string& script, std::chrono::seconds within = 30s) {
    return page_until(*program, tools(script), within);
  }

  static std::string log_tail() {
    std::string log = bm::testing::read_existing(system::data_dir() / "logs" / "brindlemor.log");
    return log.size() > 15000 ? log.substr(log.size() - 15000) : log;
  }

  std::string last_shot;
  int shots = 0;
};

TEST_F(FirstRunRoad, FromConsentToACommittedDesk) {
  // Consent.
  STEP("consent sheet", with_sheet("return !!sheet;"));
  ASSERT_TRUE(run(with_sheet(R"(
    sheet.querySelector('.consent-card input[type="checkbox"]').click();
    await new Promise((r) => setTimeout(r, 50));
    [...sheet.querySelectorAll('button')].find((b) => b.textContent === 'Done').click();
    return true;)")));

  // The first-run dialog: the companion with its version, the agent tools, the repositories found.
  std::string version = version_of(bm::testing::built_program("brindlemor-zor"));
  ASSERT_FALSE(version.empty()) << "brindlemor-zor --version said nothing";
  std::string shot = step("first-run dialog", R"(const d = $('[data-testid="first-run"]');
      return !!d && d.querySelector('h2').textContent === 'Get started with Brindlemor'
        && !!d.querySelector('[data-testid="found-projects"]');)");
  ASSERT_FALSE(shot.empty());
  expect_drawn(shot, "[data-testid=\"first-run\"]");
  auto dialog = run(R"(const d = $('[data-testid="first-run"]');
      return {
        companion: d.querySelector('[data-testid="companion-row"] .ob-ok')?.textContent ?? null,
        agents: $$('.ob-list li', d).filter((li) => !li.closest('[data-testid="found-projects"]'))
          .map((li) => [li.children[0].textContent.trim(), li.children[1].textContent]),
        found: $$('[data-testid="found-projects"] .ob-name', d).map((e) => e.textContent),
      };)");
  ASSERT_TRUE(dialog);
  EXPECT_EQ((*dialog)["companion"], version) << dialog->dump();
  // The stand-in linked as `claude` on PATH is found; a tool with no program on PATH is not.
  Json claude, codex;
  for (const auto& agent : (*dialog)["agents"]) {
    if (agent[0].get<std::string>().ends_with("Claude")) claude = agent[1];
    if (agent[0].get<std::string>().ends_with("Codex")) codex = agent[1];
  }
  EXPECT_EQ(claude, "Available") << dialog->dump();
  // A tool that is not installed is offered its install beside the word.
  if (!reliability::find_program("codex", std::getenv("PATH"))) {
    EXPECT_EQ(codex, "Not installed Install Codex") << dialog->dump();
  }
  EXPECT_EQ((*dialog)["found"], Json::array({"found-repo"})) << dialog->dump();
  // Skip the import: the projects come in the three ways below.
  ASSERT_TRUE(run("byText('.ob-foot button', 'Skip').click(); return true;"));
  // The tour follows; the user skips it too.
  STEP("tour", R"(return !$('[data-testid="first-run"]') && !!$('[data-testid="tour"]');)");
  ASSERT_TRUE(run(R"(byText('button', 'Skip', $('[data-testid="tour"]')).click(); return true;)"));
  STEP("empty frame", R"(return !$('[data-testid="tour"]') && $('.sidebar-empty')?.textContent === 'Nothing here yet.';)");

  // A project created from its name: a git repository with its instruction files in the window's language.
  ASSERT_TRUE(run("await addKind('new'); return true;"));
  STEP("new-project sheet", "return addSheet()?.querySelector('h2')?.textContent === 'New Project';");
  ASSERT_TRUE(run(R"(type(addSheet().querySelector('input'), 'Garden');
      await new Promise((r) => setTimeout(r, 50));
      byText('button', 'Create', addSheet()).click(); return true;)"));
  STEP("created project listed", R"(return !addSheet() && $$('[data-testid="project-list"] > li').length === 1;)");
  fs::path garden = projects / "Garden";
  EXPECT_TRUE(fs::exists(garden / ".git")) << garden;
  auto language = run("return document.documentElement.lang || 'en';");
  ASSERT_TRUE(language);
  std::string claude_md = bm::testing::read_existing(garden / "CLAUDE.md");
  EXPECT_NE(claude_md.find(language->get<std::string>().starts_with("ko") ? "# 프로젝트 설명" : "# Project Description"),
            std::string::npos)
      << *language << ":\n" << claude_md;
  EXPECT_TRUE(fs::exists(garden / "AGENTS.md"));
  EXPECT_FALSE(git_ok(garden, {"log", "--oneline"}).empty()) << "the new repository has no first commit";

  // A folder chosen in the real folder picker, driven by typing its path.
  fs::path picked = elsewhere / "orchard";
  git_ok(elsewhere, {"init", "-q", "-b", "main", picked.string()});
  // The chooser completes a name it alone matches inline, into the folder's first entry;
  // a second folder of that start keeps the path as typed.
  fs::create_directories(elsewhere / "orchard-old");
  write_file(picked / "notes.md", "first line\nsecond line\n");
  git_ok(picked, {"add", "-A"});
  git_ok(picked, {"commit", "-qm", "start the notes"});
  auto chooser = bm::testing::answer_chooser(x.display(), "Add project", picked.string());
  ASSERT_TRUE(run("await addKind('folder'); return true;"));
  ASSERT_EQ(chooser.wait_for(40s), std::future_status::ready);
  EXPECT_TRUE(chooser.get()) << "the folder picker never showed";
  STEP("chosen project listed", R"(return $$('[data-testid="project-list"] > li').length === 2;)");

  // A clone stopped half-way leaves no folder.
  write_file(slow, "");
  std::string url = "file://" + bare.string();
  ASSERT_TRUE(run("await addKind('clone'); return true;"));
  STEP("clone sheet", "return !!addSheet() && addSheet().querySelector('h2')?.textContent !== 'New Project';");
  auto clone_once = [&] {
    return run(fmt::format(R"(type(addSheet().querySelector('input'), {});
        await new Promise((r) => setTimeout(r, 50));
        byText('button', 'Clone', addSheet()).click(); return true;)",
                           Json(url).dump()));
  };
  ASSERT_TRUE(clone_once());
  auto receiving = [&](const road::WindowEvent& e) {
    return e.name == "clone-progress" && e.payload.value("stage", "") == "receiving";
  };
  ASSERT_TRUE(program->wait_for_event(40s, receiving)) << program->output();
  STEP("clone row receiving", R"(const row = $('.clone-row:not(.clone-failed)');
      return !!row && row.querySelector('.clone-name').textContent === 'tool'
        && row.querySelector('.clone-status').textContent.startsWith('Receiving');)");
  EXPECT_TRUE(fs::exists(projects / "tool")) << "the clone is not under way";
  ASSERT_TRUE(run("$('.clone-row:not(.clone-failed) button').click(); return true;"));
  if (auto missing = until("return !$('.clone-row');")) ADD_FAILURE() << *missing;
  EXPECT_FALSE(fs::exists(projects / "tool")) << "the stopped clone left its folder";
  EXPECT_EQ(run(R"(return $$('[data-testid="project-list"] > li').length;)").value_or(Json()), 2);

  // The clone again, to its end, with the stages as git reports them.
  fs::remove(slow);
  std::size_t before = program->events().size();
  ASSERT_TRUE(run("await addKind('clone'); return true;"));
  if (auto missing = until("return !!addSheet();")) FAIL() << *missing;
  ASSERT_TRUE(clone_once());
  STEP("cloned project listed", R"(return !$('.clone-row') && $$('[data-testid="project-list"] > li').length === 3;)");
  EXPECT_TRUE(fs::exists(projects / "tool" / "data.bin"));
  std::vector<std::string> stages;
  std::string clone_id;
  auto events = program->events();
  for (std::size_t i = before; i < events.size(); ++i)
    if (events[i].name == "clone-progress") {
      if (clone_id.empty()) clone_id = events[i].payload.value("id", "");
      EXPECT_EQ(events[i].payload.value("id", ""), clone_id);
      std::string stage = events[i].payload.value("stage", "");
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
  static const std::vector<std::string> order = {"connecting", "preparing", "packing", "receiving", "resolving", "checkingOut"};
  std::size_t last = 0;
  for (const auto& stage : stages) {
    auto at = std::find(order.begin(), order.end(), stage);
    ASSERT_NE(at, order.end()) << stage;
    EXPECT_GE(std::size_t(at - order.begin()), last) << "stages out of order";
    last = at - order.begin();
  }
  EXPECT_TRUE(std::find(stages.begin(), stages.end(), "receiving") != stages.end()) << fmt::format("{}", fmt::join(stages, ","));
  EXPECT_EQ(stages.empty() ? "" : stages.back(), "checkingOut");

  // The three projects stand in the sidebar with their rows.
  STEP("sidebar rows", R"(const names = $$('[data-testid="project-list"] > li').map((li) => li.getAttribute('data-project'));
      return names.length === 3 && names.every((k) => !!$(`[data-testid="rows-${k}"] .side-board`));)", false);
  auto keys = run(R"(return $$('[data-testid="project-list"] > li').map((li) => [li.getAttribute('data-project'),
      li.textContent]);)");
  ASSERT_TRUE(keys);
  std::string orchard;
  for (const auto& row : *keys)
    if (row[1].get<std::string>().find("orchard") != std::string::npos) orchard = row[0];
  ASSERT_FALSE(orchard.empty()) << keys->dump();

  // The chosen project's board opens from its row; an issue is written on it.
  ASSERT_TRUE(run(fmt::format(R"($('[data-testid="rows-{}"] .side-board button').click(); return true;)", orchard)));
  // Another project's empty board may already be in front and looks the same on screen.
  shot = step("board", R"(return !!$('[data-testid="board"]') && !!$('.new-issue-card');)", false);
  ASSERT_FALSE(shot.empty());
  expect_drawn(shot, ".column-head");
  ASSERT_TRUE(run("$('.new-issue-card').click(); return true;"));
  if (auto missing = until("return !!$('input[aria-label=\"Title\"], .sheet input');")) FAIL() << *missing;
  ASSERT_TRUE(run(R"(const form = $('[role="dialog"]');
      type($('input', form), 'Write the planting notes');
      await new Promise((r) => setTimeout(r, 50));
      byText('button', 'Create', form).click(); return true;)"));
  STEP("issue card", R"(return $$('[data-testid="board-card"]').some((c) => c.textContent.includes('Write the planting notes'));)");
  auto ticket = run(R"(return $$('[data-testid="board-card"]').find((c) => c.textContent.includes('planting'))
      .querySelector('.card-key').textContent;)");
  ASSERT_TRUE(ticket && ticket->is_string() && !ticket->get<std::string>().empty());
  std::string key = *ticket;

  // The issue becomes a mission worked by the stand-in agent.
  write_file(script, agent_script({"write-file planting.md beans in rows\\n",
                                   "commit feat: the planting notes",
                                   R"(mcp-call {arg-after:--mcp-config} brindlemor mission_define {"id":{number-after:Pass },)"
                                   R"("criteria":[{"text":"The notes name beans"}]})",
                                   "line agent done",
                                   "wait"}));
  ASSERT_TRUE(run(R"($$('[data-testid="board-card"]').find((c) => c.textContent.includes('planting')).click();
      return true;)"));
  shot = step("issue page", R"(return !!byText('button', 'Start work');)");
  ASSERT_FALSE(shot.empty());
  expect_drawn(shot, ".issue-start .primary");
  ASSERT_TRUE(run("byText('button', 'Start work').click(); return true;"));

  // Its worktree stands in the sidebar with its ahead and behind counts.
  if (auto missing = until(fmt::format(R"(const rows = $$('[data-testid="rows-{}"] .side-worktree');
      return rows.some((r) => !r.querySelector('.side-counts')?.title.startsWith('Main')
        && r.querySelector('.side-counts')?.dataset.ahead === '1');)", orchard), 120s))
    FAIL() << *missing << "\nrows: "
           << run(fmt::format(R"(return $('[data-testid="rows-{}"]').innerText;)", orchard)).value_or(Json()).dump()
           << "\nmissions: " << program->invoke("missions", {{"project", orchard}}).value_or(Json()).dump()
           << "\nlog: " << log_tail();
  STEP("mission worktree", "return true;");
  auto worktree = run(fmt::format(R"(const r = $$('[data-testid="rows-{}"] .side-worktree').find((r) =>
      r.querySelector('.side-counts')?.dataset.ahead === '1');
      return {{ name: r.querySelector('.side-row-name').textContent, ahead: r.querySelector('.side-counts').dataset.ahead,
        behind: r.querySelector('.side-counts').dataset.behind, path: r.querySelector('.side-row-name').title }};)",
                                  orchard));
  ASSERT_TRUE(worktree);
  // The row is named by the mission's branch, its ticket, and counts the stand-in's one commit.
  EXPECT_EQ((*worktree)["name"], key) << worktree->dump();
  EXPECT_EQ((*worktree)["behind"], "0") << worktree->dump();
  fs::path mission_dir = (*worktree)["path"].get<std::string>();
  EXPECT_EQ(git_ok(mission_dir, {"rev-list", "--count", "HEAD", "^main"}), "1\n") << mission_dir;

  // The desk: the project's uncommitted changes with line counts, one file's diff, one discarded, the rest committed.
  write_file(picked / "notes.md", "first line\nsecond line changed\nthird line\n");
  write_file(picked / "scratch.txt", "throwaway\n");
  write_file(picked / "seeds.md", "beans\npeas\nkale\n");
  // The window is narrow here: the right pane opens as a drawer, on its Changes mode.
  ASSERT_TRUE(run(R"($('[data-testid="open-right"]')?.click(); return true;)"));
  if (auto missing = until(R"(const pill = $('.right-pills [data-mode="changes"]');
      if (!pill) return false; pill.click(); return true;)"))
    FAIL() << *missing;
  shot = step("changes", R"(const names = $$('.changes .changes-name').map((e) => e.textContent).sort();
      return JSON.stringify(names) === JSON.stringify(['notes.md', 'scratch.txt', 'seeds.md']);)");
  ASSERT_FALSE(shot.empty());
  expect_drawn(shot, "aside.right-pane");
  auto counts = run(R"(return Object.fromEntries($$('.changes .changes-row-line').map((r) =>
      [r.querySelector('.changes-name').textContent, r.querySelector('.changes-counts').textContent]));)");
  ASSERT_TRUE(counts);
  EXPECT_NE((*counts)["notes.md"].get<std::string>().find("2"), std::string::npos) << counts->dump();
  EXPECT_NE((*counts)["notes.md"].get<std::string>().find("1"), std::string::npos) << counts->dump();
  EXPECT_NE((*counts)["seeds.md"].get<std::string>().find("3"), std::string::npos) << counts->dump();
  // The pane opens no diff of its own in this window: the file's diff is read with the
  // command a diff view calls, for the row the pane lists.
  auto diff = program->invoke("worktree_diff", {{"project", orchard}, {"worktree", nullptr}, {"path", "notes.md"}});
  ASSERT_TRUE(diff) << diff.error();
  ASSERT_TRUE(diff->is_string()) << diff->dump();
  std::string diff_text = *diff;
  EXPECT_NE(diff_text.find("-second line\n"), std::string::npos) << diff_text;
  EXPECT_NE(diff_text.find("+second line changed\n"), std::string::npos) << diff_text;
  EXPECT_NE(diff_text.find("+third line\n"), std::string::npos) << diff_text;
  EXPECT_EQ(diff_text.find("seeds"), std::string::npos) << "the diff holds one file only: " << diff_text;
  ASSERT_TRUE(run(R"($$('.changes .changes-row-line').find((r) => r.textContent.includes('scratch.txt'))
      .querySelector('.changes-discard').click(); return true;)"));
  if (auto missing = until("return !!$('.changes-discard-ask .changes-danger');")) FAIL() << *missing;
  ASSERT_TRUE(run("$('.changes-discard-ask .changes-danger').click(); return true;"));
  STEP("discarded", R"(return $$('.changes .changes-name').length === 2 && !$$('.changes .changes-name').some((e) => e.textContent === 'scratch.txt');)");
  EXPECT_FALSE(fs::exists(picked / "scratch.txt"));
  ASSERT_TRUE(run(fmt::format(R"(type($('.changes-commit input'), {});
      await new Promise((r) => setTimeout(r, 50));
      $('.changes-commit button[type="submit"]').click(); return true;)",
                              Json(key + " Write the planting notes").dump())));
  STEP("committed", "return !!$('.changes .changes-empty');");
  EXPECT_EQ(git_ok(picked, {"log", "-1", "--format=%s"}), key + " Write the planting notes\n");
  EXPECT_EQ(git_ok(picked, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_ok(picked, {"show", "--name-only", "--format=", "HEAD"}), "notes.md\nseeds.md\n");
}

}  // namespace
}  // namespace bm::app
