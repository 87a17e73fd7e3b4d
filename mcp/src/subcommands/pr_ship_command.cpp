#include "subcommands/pr_ship_command.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>

#include "git/protected.h"
#include "hub/hub_folders.h"
#include "mission/pr_ship/shipped_prs.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: brindlemor-zor pr-ship record --branch <ship-branch> --tip <sha> --url <pr-url> [--base <main>] "
    "[--work <work>] [--project <path>]\n";

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

int pr_ship_record_command(const Invocation& call) {
  static constexpr std::string_view kOptions[] = {"--branch", "--tip", "--url", "--base", "--work", "--project"};
  std::map<std::string, std::string, std::less<>> given;
  for (std::size_t i = 0; i < call.args.size(); i += 2) {
    const std::string& option = call.args[i];
    bool known = std::find(std::begin(kOptions), std::end(kOptions), option) != std::end(kOptions);
    if (!known || i + 1 >= call.args.size()) {
      call.io.err << kUsage << std::flush;
      return 2;
    }
    given[option] = call.args[i + 1];
  }
  for (std::string_view required : {"--branch", "--tip", "--url"}) {
    auto it = given.find(required);
    if (it == given.end() || system::trim(it->second).empty()) {
      call.io.err << kUsage << std::flush;
      return 2;
    }
  }
  mission::ShippedPr entry;
  entry.branch = given["--branch"];
  entry.tip_sha = given["--tip"];
  entry.pr_url = given["--url"];
  entry.base_branch = given.contains("--base") ? given["--base"] : std::string("main");
  if (given.contains("--work"))
    entry.work_branch = given["--work"];
  else if (std::string work = env_text("WORK_BRANCH"); !system::trim(work).empty())
    entry.work_branch = work;
  else
    entry.work_branch = git::default_work_branch();

  std::string project = given.contains("--project") ? given["--project"] : env_text("BRINDLEMOR_PROJECT");
  if (project.empty()) {
    std::error_code ec;
    project = fs::current_path(ec).string();
  }
  fs::path hub = hub::hub_dir_for_project(fs::path(project), system::data_dir());
  auto recorded = mission::record_shipped_pr(hub, std::move(entry));
  if (!recorded) {
    system::log_line("pr-ship", fmt::format("record failed: {}", recorded.error()));
    call.io.err << fmt::format("pr-ship record failed: {}\n", recorded.error()) << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace bm::mcp
