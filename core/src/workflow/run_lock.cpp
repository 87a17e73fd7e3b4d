#include "workflow/run_lock.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "system/text.h"

namespace bm::workflow {
namespace {

std::optional<std::int64_t> signed_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::filesystem::path run_lock_path(const std::filesystem::path& workflows_dir, std::int64_t workflow) {
  return workflows_dir / "runs" / std::to_string(workflow) / "lock";
}

std::optional<std::int64_t> read_run_lock_pid(const std::filesystem::path& workflows_dir, std::int64_t workflow) {
  std::ifstream in(run_lock_path(workflows_dir, workflow), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return signed_decimal(system::trim(bytes.str()));
}

std::vector<Run> list_workflow_runs(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                    std::size_t count) {
  std::vector<std::int64_t> numbers;
  std::error_code ec;
  std::filesystem::path folder = workflows_dir / "runs" / std::to_string(workflow);
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(".json")) continue;
    if (auto n = signed_decimal(std::string_view(name).substr(0, name.size() - 5))) numbers.push_back(*n);
  }
  std::sort(numbers.rbegin(), numbers.rend());
  std::vector<Run> runs;
  for (std::int64_t n : numbers) {
    if (runs.size() >= count) break;
    if (auto run = read_run_file(run_file_path(workflows_dir, workflow, n))) runs.push_back(std::move(*run));
  }
  return runs;
}

}  // namespace bm::workflow
