// Texts of the lazily loaded screens.
import { forOs, L, type TextTable } from "./pairs";

export const PAGE_TEXTS = {
  tryAgain: L("다시 시도", "Try again"),
  reportingReadFailed: L("동의 여부를 확인하지 못했습니다. 다시 시도해 주세요.", "Could not check your consent. Please try again."),
  reportingSaveFailed: L("동의를 저장하지 못했습니다. 다시 시도해 주세요.", "Could not save your consent. Please try again."),
  reportingConsentAgree: L(
    "사용 통계와 오류 보고를 보내는 데 동의합니다. 앱을 쓰려면 동의해야 합니다.",
    "I agree to send usage statistics and error reports. This is required to use the app.",
  ),
  reportingConsentDetail: L(
    "Brindlemor 진단 서비스로 보내는 것: 임의의 설치 ID, 앱 버전, 운영체제, 기능별 사용 횟수, 분류된 오류 메시지. 보내지 않는 것: 입력한 내용, 프로젝트 이름, 파일 경로, 원본 로그. 앱을 시작하려면 동의해야 합니다.",
    "Sent to the Brindlemor diagnostics service: a random installation ID, the app version, the operating system, feature counts and categorized error messages. Never sent: what you type, project names, file paths or raw logs. Agreeing is required to start the app.",
  ),
  reportingQuit: L("동의하지 않고 종료", "Quit without agreeing"),
  permissionsTitle: L("권한", "Permissions"),
  permissionsLost: L("앱 서명이 바뀌어 %@을(를) 다시 켜야 합니다.", "The app's signature changed, so %@ must be turned on again."),
  permissionsNoneNeeded: L(
    "이 운영체제에서는 따로 필요한 시스템 권한이 없고, 진단 보고에도 이미 동의했습니다.",
    "No extra system permissions are needed on this operating system, and diagnostics reporting consent is already accepted.",
  ),
  permissionsFullDiskFirst: L(
    "시작하려면 전체 디스크 접근 권한을 허용하세요. 시스템 설정에서 Brindlemor를 켠 뒤 '종료 후 다시 열기'를 고르세요.",
    "Allow Full Disk Access to start. In System Settings, turn on Brindlemor, then choose Quit & Reopen.",
  ),
  permissionAllowed: L("허용됨", "Allowed"),
  permissionNeedsAllowing: L("허용 필요", "Needs allowing"),
  permissionAllow: L("허용", "Allow"),
  permissionFulldisk: L("전체 디스크 접근 권한", "Full Disk Access"),
  permissionFulldiskUse: L(
    "에이전트가 메일, 메시지, Safari처럼 macOS가 보호하는 폴더의 파일을 읽고 쓸 수 있게 합니다.",
    "Lets agents read and write files in folders macOS protects, such as Mail, Messages and Safari.",
  ),
  permissionNotifications: L("알림", "Notifications"),
  permissionNotificationsUse: L("세션이 사용자를 기다릴 때 알려 줍니다.", "Tells you when a session is waiting for you."),
  permissionAccessibility: L("손쉬운 사용", "Accessibility"),
  permissionAccessibilityUse: L("에이전트가 다른 Mac 앱을 조작할 수 있게 합니다.", "Lets agents drive other Mac apps."),
  permissionScreen: L("화면 및 시스템 오디오 녹음", "Screen & System Audio Recording"),
  permissionScreenUse: L("화면 타일에 화면을 실시간으로 보여 줍니다.", "Shows screens live in screen tiles."),
  permissionDownloads: L("다운로드 폴더", "Downloads folder"),
  permissionDownloadsUse: L(
    "브라우저가 내려받은 파일을 다운로드 폴더에 저장합니다.",
    "Saves files the browser downloads to your Downloads folder.",
  ),
  permissionDownloadsRefused: L(
    "macOS가 허용하지 않아 내려받은 파일을 %@에 저장합니다.",
    "macOS does not allow it, so downloaded files are saved to %@.",
  ),
  uiTrashOne: forOs(
    L("휴지통으로 이동", "Move to Trash"),
    L("휴지통으로 이동", "Move to Recycle Bin"),
    L("휴지통으로 이동", "Move to Trash"),
  ),
  uiMessageOne: L("메시지 %@개", "%@ message"),
  uiMessageMany: L("메시지 %@개", "%@ messages"),
  botWorked: L("%@번 일함", "Worked %@ times"),
  uiMissionIn: L("%@에서 무엇을 하시겠습니까?", "What should be done in %@?"),
  you: L("나", "You"),
} satisfies TextTable;

// Texts that exist only in Korean and English: never looked up in a bundle.
export const KOREAN_ENGLISH_TEXTS = {
  recoveryTitle: { one: L("복구된 에이전트 1개", "1 recovered agent"), many: L("복구된 에이전트 %@개", "%@ recovered agents") },
  recoveryNeedsYouCount: { one: L("1개 확인 필요", "1 needs you"), many: L("%@개 확인 필요", "%@ need you") },
  recoveryGroupNeedsYou: { one: L("확인 필요 · 1", "Needs you · 1"), many: L("확인 필요 · %@", "Need you · %@") },
};
