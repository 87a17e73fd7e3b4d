// Asks polkit whether the person at the desktop is the owner of this process, through
// pkcheck (found in PATH); the desktop's polkit agent may show its own password dialog.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace bm::reliability {

// refused: polkit said no, or the user closed the password dialog; unavailable: polkit
// could not be asked.
enum class VerifyOutcome { confirmed, refused, unavailable };

inline constexpr std::string_view kVerifyUserAction = "dev.brindlemor.verify-user";
// The standard action every polkit system has; it decides where ours is not installed.
inline constexpr std::string_view kVerifyUserFallbackAction = "org.freedesktop.policykit.exec";

// "pkcheck", then its arguments: --action-id <action> --process <pid> --allow-user-interaction.
std::vector<std::string> pkcheck_command(std::string_view action, pid_t pid);

// Tries our own action, then the fallback when ours is not available; nothing is cached.
// Blocks until pkcheck ends, with no limit: run it off the window's main thread.
VerifyOutcome verify_user();

}  // namespace bm::reliability
