#pragma once
// A project with its hub and workflows folder in the test's data folder, and a run
// context whose shell and agent steps are launched for real.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hub/hub_folders.h"
#include "mission/workflow_steps/runners.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "workflow/run_driver.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/workflow_file.h"

namespace bm::mission::test {

namespace fs = std::filesystem;

inline workflow::Step shell_step(std::string command) {
  workflow::Step step;
  step.kind = "shell";
  step.command = std::move(command);
  return step;
}

inline workflow::Step agent_step(std::string engine, std::string prompt) {
  workflow::Step step;
  step.kind = "agent";
  step.engine = std::move(engine);
  step.prompt = std::move(prompt);
  return step;
}

class StepsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    key = fmt::format("p{}-{:08x}", info->line(), static_cast<unsigned>(std::hash<std::string>{}(info->name())));
    data = dir / "data";
    project = dir / "project";
    fs::create_directories(project);
    hub = data / "hub" / key;
    if (auto made = hub::create_hub_folder(hub, project); !made) throw std::runtime_error(made.error());
    context.workflows_dir = data / "workflows" / key;
    context.project_folder = project;
    context.data = data;
    context.search_path = "/usr/bin:/bin";
    context.shell = "/bin/sh";
    context.stop_grace = std::chrono::milliseconds(300);
    register_workflow_step_runners(context);
    // The user's login profile: what a login shell reads before the step's command.
    testing::write_file(fs::path(std::getenv("HOME")) / ".profile",
                        "export BM_LOGIN=from-profile\n"
                        "[ -n \"$BM_AGENTS_BIN\" ] && export PATH=\"$BM_AGENTS_BIN:$PATH\"\n");
  }

  workflow::Workflow workflow_of(std::vector<workflow::Step> steps) {
    workflow::Workflow w;
    w.id = 4;
    w.name = "Nightly";
    w.routine.kind = "none";
    w.steps = std::move(steps);
    return w;
  }

  workflow::Run started(const workflow::Workflow& w, std::string_view source = "button") {
    auto run = workflow::start_workflow_run(context, w, source);
    if (!run) throw std::runtime_error(run.error());
    if (!*run) throw std::runtime_error("not started");
    return **run;
  }

  testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  testing::TempDir dir;
  // Each test its own data folder: limit marks and the vault stay with it.
  std::string data_text = (dir / "data").string();
  testing::ScopedEnv data_home{"BRINDLEMOR_HOME", data_text.c_str()};
  std::string key;
  fs::path data, project, hub;
  workflow::RunContext context;
};

}  // namespace bm::mission::test
