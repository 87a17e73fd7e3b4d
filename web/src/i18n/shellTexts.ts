// Texts of the sidebar, its menus and the window's rows.
import { forOs, L, type TextTable } from "./pairs";

export const SHELL_TEXTS = {
  showInFinder: forOs(
    L("Finder에서 보기", "Show in Finder"),
    L("파일 탐색기에서 보기", "Show in File Explorer"),
    L("파일 관리자에서 보기", "Show in file manager"),
  ),
  memWarnShort: forOs(
    L("이 Mac의 메모리가 부족합니다.", "This Mac is running short of memory."),
    L("이 PC의 메모리가 부족합니다.", "This PC is running short of memory."),
    L("이 컴퓨터의 메모리가 부족합니다.", "This computer is running short of memory."),
  ),
  uiMailDockBadge: forOs(
    L("메일 Dock 배지", "Mail Dock badge"),
    L("메일 작업 표시줄 배지", "Mail taskbar badge"),
    L("메일 앱 배지", "Mail app badge"),
  ),
} satisfies TextTable;
