// Texts of the lazily loaded screens. An empty Korean wording is one not written yet.
import { forOs, L, type TextTable } from "./pairs";

export const PAGE_TEXTS = {
  tryAgain: L("", "Try again"),
  reportingReadFailed: L("", "Could not check your consent. Please try again."),
  reportingSaveFailed: L("", "Could not save your consent. Please try again."),
  reportingConsentAgree: L("", "I agree to send usage statistics and error reports. This is required to use the app."),
  reportingConsentDetail: L(
    "",
    "Sent to the Brindlemor diagnostics service: a random installation ID, the app version, the operating system, feature counts and categorized error messages. Never sent: what you type, project names, file paths or raw logs. Agreeing is required to start the app.",
  ),
  permissionsTitle: L("", "Permissions"),
  permissionsLost: L("", "The app's signature changed, so %@ must be turned on again."),
  permissionsNoneNeeded: L(
    "",
    "No extra system permissions are needed on this operating system, and diagnostics reporting consent is already accepted.",
  ),
  permissionsFullDiskFirst: L(
    "",
    "Allow Full Disk Access to start. In System Settings, turn on Brindlemor, then choose Quit & Reopen.",
  ),
  permissionAllowed: L("", "Allowed"),
  permissionNeedsAllowing: L("", "Needs allowing"),
  permissionAllow: L("", "Allow"),
  permissionFulldisk: L("", "Full Disk Access"),
  permissionFulldiskUse: L("", "Lets agents read and write files in folders macOS protects, such as Mail, Messages and Safari."),
  permissionNotifications: L("", "Notifications"),
  permissionNotificationsUse: L("", "Tells you when a session is waiting for you."),
  permissionAccessibility: L("", "Accessibility"),
  permissionAccessibilityUse: L("", "Lets agents drive other Mac apps."),
  permissionScreen: L("", "Screen & System Audio Recording"),
  permissionScreenUse: L("", "Shows screens live in screen tiles."),
  permissionDownloads: L("", "Downloads folder"),
  permissionDownloadsUse: L("", "Saves files the browser downloads to your Downloads folder."),
  permissionDownloadsRefused: L("", "macOS does not allow it, so downloaded files are saved to %@."),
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
