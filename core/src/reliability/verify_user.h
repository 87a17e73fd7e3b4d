// Asks polkit whether the person at the desktop is the owner of this process, through
// pkcheck (found in PATH); the desktop's polkit agent may show its own password dialog.
#pragma once

namespace bm::reliability {

// refused: polkit said no without the user saying anything; dismissed: the user closed
// the password dialog; could_not_ask: no dialog could be shown.
enum class VerifyOutcome { confirmed, refused, dismissed, could_not_ask };

// Tries "dev.brindlemor.verify-user", then "org.freedesktop.policykit.exec" when the
// first action is not available. Blocks until pkcheck ends (300 s at most).
VerifyOutcome verify_user();

}  // namespace bm::reliability
