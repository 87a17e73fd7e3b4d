/*
 * Tells from the arguments and the environment what kind of run this is. Questions about arguments
 * go through program_args, which prefers a list set by a test to the process's own. The measuring
 * answers build on each other: full screen needs --measure, a long run needs full screen, and the
 * terminal's script follows from the long run.
 */
#include "run_modes.h"

#include <optional>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::app {
namespace {

std::mutex g_mutex;
std::optional<std::vector<std::string>> g_test_args;  // guarded by g_mutex

std::vector<std::string> read_cmdline() {
  std::vector<std::string> args;
  auto bytes = system::posix::read_file("/proc/self/cmdline");
  if (!bytes) return args;
  std::string_view rest = *bytes;
  // Arguments are separated by NUL bytes, and an empty one between two NULs is kept. The break
  // matters when the last argument has no NUL: npos + 1 wraps to 0, so nothing would be removed
  // and the loop would not end.
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

// Unicode White_Space.
bool is_white_space(utf8proc_int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t at = 0, size = static_cast<utf8proc_ssize_t>(text.size());
  while (at < size) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + at, size - at, &c);
    // Stepping one byte keeps the loop moving where n would not, and -1 sends that byte into the
    // word instead of the white space test.
    if (n <= 0) n = 1, c = -1;  // not reached for valid text
    if (c >= 0 && is_white_space(c)) {
      // Runs of white space give no empty words: two spaces between "a" and "b" still give two
      // words. The clear puts the moved-from string back into a known state.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(static_cast<size_t>(at), static_cast<size_t>(n)));
    }
    at += n;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Both measuring scripts open with the same 2,000 coloured build lines.
constexpr const char* kBuildLines =
    "awk 'BEGIN { for (i = 0; i < 2000; i++) printf \"\\033[3%dm%05d\\033[0m   Compiling bm-core v0.1.0 module %d "
    "of 2000: build step ok, warnings 0, %d ms\\n\", i % 7 + 1, i, i, i % 97 }'\n";

}  // namespace

std::vector<std::string> program_args() {
  {
    // The test list is copied under the lock, since another thread may replace it; the inner block
    // frees the lock before /proc is read.
    std::lock_guard lock(g_mutex);
    if (g_test_args) {
      // A program name is put in front so that index 1 is the first real argument here too.
      std::vector<std::string> args{"brindlemor"};
      args.insert(args.end(), g_test_args->begin(), g_test_args->end());
      return args;
    }
  }
  return read_cmdline();
}

void set_program_args(std::vector<std::string> args) {
  std::lock_guard lock(g_mutex);
  g_test_args = std::move(args);
}

std::optional<std::string> smoke_mode_arg() {
  auto args = program_args();
  // An unreadable command line gives an empty list, so the size is checked before args[1] is
  // touched.
  if (args.size() < 2) return std::nullopt;
  const std::string& first = args[1];
  if (first == "--smoke" || first == "--smoke-lang" || first == "--smoke-restore") return first;
  return std::nullopt;
}

std::optional<std::string> smoke_kind() {
  auto arg = smoke_mode_arg();
  if (!arg) return std::nullopt;
  if (*arg == "--smoke") return "full";
  if (*arg == "--smoke-lang") return "lang";
  // smoke_mode_arg gives one of three texts, so "--smoke-restore" is what remains.
  return "restore";
}

std::optional<Json> smoke_left_record() {
  // An empty optional is unequal to "restore", so a run without a smoke argument leaves here as
  // well.
  if (smoke_kind() != "restore") return std::nullopt;
  auto text = system::posix::read_file(system::data_dir() / "smoke-left.json");
  if (!text) return std::nullopt;
  // The false turns parse exceptions off; broken JSON comes back as a discarded value and is
  // answered like a missing file.
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool is_measuring() {
  auto args = program_args();
  return std::find(args.begin(), args.end(), "--measure") != args.end();
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !system::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool env_switch_on(const char* name) {
  auto value = env_text(name);
  if (!value) return false;
  std::string_view trimmed = system::trim(*value);
  // " 0 " is off, while "false" and "00" are on, since the comparison is with the text "0" and not
  // with a number.
  return !trimmed.empty() && trimmed != "0";
}

std::optional<std::vector<std::string>> measure_desk_list() {
  if (!is_measuring()) return std::nullopt;
  auto value = env_text("BRINDLEMOR_MEASURE_DESK");
  if (!value) return std::nullopt;
  return split_white_space(*value);
}

bool measure_full_screen() {
  return is_measuring() && env_switch_on("BRINDLEMOR_MEASURE_VISIBLE_UNFOCUSED") &&
         env_switch_on("BRINDLEMOR_MEASURE_FULL_SCREEN");
}

std::pair<bool, std::uint64_t> measure_long_seconds() {
  if (!measure_full_screen()) return {false, 0};
  auto value = env_text("BRINDLEMOR_MEASURE_LONG");
  if (!value) return {false, 0};
  auto n = system::parse_plus_unsigned<std::uint64_t>(system::trim(*value));
  if (!n) return {false, 0};
  // "0" gives (false, 0), "45" gives (true, 45) and "900" gives (true, 300).
  return {*n > 0, std::min<std::uint64_t>(*n, 300)};
}

std::vector<std::string> measuring_terminal_program() {
  std::string script = kBuildLines;
  // The long script prints 1,200 lines half a second apart, about 600 seconds, which is twice the
  // 300 second cap, so output outlasts the longest run. The other one turns the shell into a
  // silent sleep after the build lines.
  if (measure_long_seconds().first) {
    script +=
        "i=0\nwhile [ $i -lt 1200 ]; do\n"
        "  printf '\\033[3%dm%05d\\033[0m   test suite %d: %d passed, 0 failed, %d ms\\n' "
        "$((i % 7 + 1)) $i $((i / 40)) $i $((i % 97))\n"
        "  sleep 0.5\n  i=$((i + 1))\ndone\n";
  } else {
    script += "exec sleep 120\n";
  }
  return {"/bin/sh", "-c", script};
}

bool notices_allowed() {
  const char* home = std::getenv("BRINDLEMOR_HOME");
  // An empty BRINDLEMOR_HOME counts as unset, whereas BRINDLEMOR_NO_NOTICES works by being
  // present, even when it is empty or "0".
  if (home && *home) return false;
  if (is_measuring()) return false;
  return std::getenv("BRINDLEMOR_NO_NOTICES") == nullptr;
}

}  // namespace bm::app
