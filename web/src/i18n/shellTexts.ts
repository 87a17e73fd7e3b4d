// Texts of the sidebar, its menus and the window's rows. An empty Korean wording
// is one not written yet.
import { forOs, L, type TextTable } from "./pairs";

export const SHELL_TEXTS = {
  showInFinder: forOs(L("", "Show in Finder"), L("", "Show in File Explorer"), L("", "Show in file manager")),
  memWarnShort: forOs(
    L("", "This Mac is running short of memory."),
    L("", "This PC is running short of memory."),
    L("", "This computer is running short of memory."),
  ),
  uiMailDockBadge: forOs(L("", "Mail Dock badge"), L("", "Mail taskbar badge"), L("", "Mail app badge")),
} satisfies TextTable;
