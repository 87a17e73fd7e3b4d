#include "git/process_cmdline.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "reliability/process.h"
#include "system/text.h"

namespace bm::git {
namespace {

constexpr auto kPsLimit = std::chrono::seconds(10);

std::vector<std::string> proc_arguments(std::uint32_t pid) {
  std::ifstream in(fmt::format("/proc/{}/cmdline", pid), std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return split_command_line(bytes);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string> ps_arguments(std::uint32_t pid) {
  reliability::ChildCommand ps;
  ps.program = "ps";
  ps.args = {"-p", std::to_string(pid), "-o", "args="};
  auto outcome = reliability::wait_with_timeout(ps, kPsLimit, false);
  if (!outcome || !outcome->success) return {};
  std::string text = system::utf8_lossy(outcome->stdout_bytes);
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::vector<std::string> process_command_line(std::uint32_t pid) {
  if (auto args = proc_arguments(pid); !args.empty()) return args;
  return ps_arguments(pid);
}

std::vector<std::string> split_command_line(std::string_view bytes) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) args.push_back(system::utf8_lossy(bytes.substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

}  // namespace bm::git
