// Texts of the lazily loaded screens. An empty Korean wording is one not written yet.
import { forOs, L, type TextTable } from "./pairs";

export const PAGE_TEXTS = {
  tryAgain: L("", "Try again"),
  reportingReadFailed: L("", "Whether diagnostics may be sent could not be read."),
  uiTrashOne: forOs(L("", "Move to Trash"), L("", "Move to Recycle Bin"), L("", "Move to Trash")),
  openKeychain: forOs(L("", "Open Keychain"), L("", "Open Credential Manager"), L("", "Open keyring")),
  uiMessageOne: L("", "%@ message"),
  uiMessageMany: L("", "%@ messages"),
  botWorked: L("", "Worked %@ times"),
  uiMissionIn: L("", "What should be done in %@?"),
  you: L("", "You"),
} satisfies TextTable;

// Texts that exist only in Korean and English: never looked up in a bundle.
export const KOREAN_ENGLISH_TEXTS = {
  recoveryTitle: { one: L("", "1 recovered agent"), many: L("", "%@ recovered agents") },
  recoveryNeedsYouCount: { one: L("", "1 needs you"), many: L("", "%@ need you") },
  recoveryGroupNeedsYou: { one: L("", "Needs you · 1"), many: L("", "Need you · %@") },
};
