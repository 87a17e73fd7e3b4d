#include "server/entry.h"

#include "tools/workflow_start.h"

#include <optional>
#include <unistd.h>

#include <cstdlib>
#include <ostream>

#include "subcommands/host_args.h"
#include "bot/mention_router.h"
#include "bot/wendrel_recall.h"
#include "crm/mail_log_hook.h"
#include "server/mail_sync.h"
#include "git/worktree_pool.h"
#include "server/process_settings.h"
#include "system/paths.h"
#include "system/text.h"
#include "subcommands/usage.h"

namespace bm::mcp {
namespace {

// Opening an address in a sign-in account's browser profile comes with the
// sign-in work; until then the address form is answered as unavailable.
constexpr Handler kSignInBrowserLaunch = nullptr;

int usage_error(const Io& io) {
  io.err << usage_text() << '\n' << std::flush;
  return 2;
}

int not_available(const Io& io, std::string_view what) {
  io.err << "brindlemor-zor: " << what << " is not available in this build.\n" << std::flush;
  return 2;
}

std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string(".") : folder.string();
}

bool is_web_address(const std::string& arg) { return arg.starts_with("https://") || arg.starts_with("http://"); }

}  // namespace

std::optional<std::vector<std::string>> handed_arguments(const Subcommand& row, std::span<const std::string> args) {
  switch (row.handed) {
    case Handed::rest:
      return std::vector<std::string>(args.begin() + 1, args.end());
    case Handed::after_word:
      return std::vector<std::string>(args.begin() + 2, args.end());
    case Handed::nothing:
      return std::vector<std::string>{};
    case Handed::whole_list:
      return std::vector<std::string>(args.begin(), args.end());
    case Handed::data_dir:
      return std::vector<std::string>{system::data_dir().string()};
    case Handed::prebuild_folder:
      return std::vector<std::string>{args.size() >= 2 ? args[1] : current_folder()};
    case Handed::host:
      if (!parse_host_args(args.subspan(1))) return std::nullopt;
      return std::vector<std::string>(args.begin() + 1, args.end());
  }
  return std::nullopt;
}

int run_entry(std::span<const std::string> args, const Io& io, std::span<const Subcommand> table,
              Handler sign_in_launch) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!system::is_valid_utf8(args[i])) {
      io.err << "brindlemor-zor: argument " << i + 1 << " is not UTF-8 text.\n" << std::flush;
      return 2;
    }
  }
  const Subcommand* row = find_subcommand(table, args);
  // Before any thread exists, so no descriptor another thread opened is closed.
  if (row && (row->prep & kCloses)) close_inherited_descriptors();
  git::set_worktree_pool_size(7);

  if (args.empty()) return usage_error(io);
  if (args.size() == 1 && std::getenv("BRINDLEMOR_SIGN_IN") && is_web_address(args[0])) {
    if (!sign_in_launch) return not_available(io, "opening a sign-in address");
    return sign_in_launch(Invocation{args, io});
  }
  if (!row) return usage_error(io);

  auto handed = handed_arguments(*row, args);
  if (!handed) return usage_error(io);
  // A row whose body is missing says so and fails, even where its row fixes the status at
  // zero: an empty success would tell its caller the work was done.
  if (!row->handler) return not_available(io, "the subcommand \"" + subcommand_label(*row) + "\"");

  if (row->prep & kCacheOff) set_cache_enabled(false);
  int status = row->handler(Invocation{*handed, io});
  if (row->prep & kMailWait) finish_mail_sync();
  return row->status == Status::always_zero ? 0 : status;
}

int zor_main(std::span<const std::string> args, const Io& io) {
  bot::install_mention_router();
  bot::install_ontology_memory_probe();
  // The agents' mail tools note what they send in the CRM, as the window's sends do.
  crm::install_mail_crm_log();
  install_trigger_starter();
  return run_entry(args, io, subcommands(), kSignInBrowserLaunch);
}

}  // namespace bm::mcp
