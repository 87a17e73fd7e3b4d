/*
 * Turns element failures and actions into the fixed wording that messages and log lines use. The
 * functions are plain switches on the kind and keep no state.
 */
#include "computer/app_driver.h"

namespace bm::computer {

std::string element_error_sentence(const ElementError& error) {
  switch (error.kind) {
    case ElementError::Kind::Stale: return "the element no longer exists; the screen has changed";
    case ElementError::Kind::Busy: return "the app did not answer the accessibility request; it may be busy or showing a dialog";
    case ElementError::Kind::Unsupported: return "the element does not support this action";
    case ElementError::Kind::Rejected: return "the app rejected the value";
    case ElementError::Kind::Failed: break;
  }
  // Failed leaves the switch by break, so this line also answers for a kind outside the enum.
  return "the app reported a failure (" + error.text + ")";
}

std::string element_error_name(const ElementError& error) {
  switch (error.kind) {
    case ElementError::Kind::Stale: return "Stale";
    case ElementError::Kind::Busy: return "Busy";
    case ElementError::Kind::Unsupported: return "Unsupported";
    case ElementError::Kind::Rejected: return "Rejected";
    case ElementError::Kind::Failed: break;
  }
  return "Failed(" + error.text + ")";
}

std::string app_action_verb(const AppAction& action) {
  switch (action.kind) {
    case AppAction::Press: return "Press";
    case AppAction::ReplaceText: return "Setting the value";
    case AppAction::AppendText: return "Appending to the value";
    case AppAction::ContextMenu: return "Opening the context menu";
    case AppAction::RowAction:
      // Mode 0 expands, 1 collapses and any other value reads as open; for SelectRow any value but
      // 0 reads as extending.
      return action.mode == 0 ? "Expanding the row" : action.mode == 1 ? "Collapsing the row" : "Opening the row";
    case AppAction::SelectRow: return action.mode == 0 ? "Adding the row to the selection" : "Extending the selection to the row";
    // The kind is a plain byte, not the enum, so a value without a case can arrive here.
    default: return "Press";
  }
}

}  // namespace bm::computer
