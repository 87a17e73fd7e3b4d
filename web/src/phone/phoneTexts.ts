// Texts of the Connect Phone dialog.
import { L, type TextTable } from "../i18n/pairs";
import { addWords, sayAll } from "../i18n/words";

export const PHONE_TEXTS = {
  phoneTitle: L("휴대폰 연결", "Connect Phone"),
  phoneLead: L(
    "휴대폰 카메라나 Brindlemor 앱으로 QR 코드를 스캔한 다음 Apple 또는 Google로 로그인하세요. 처음 로그인한 계정이 이 컴퓨터에 연결됩니다.",
    "Scan the QR code with your phone's camera or the Brindlemor app, then sign in with Apple or Google. The first account to sign in is linked to this computer.",
  ),
  phoneQrLabel: L("연결 QR 코드", "Connection QR code"),
  phoneCodeLabel: L("연결 코드", "Connection code"),
  phoneCodeNote: L("코드는 10분마다, 그리고 한 번 쓰이면 바뀝니다.", "The code changes every 10 minutes and once it is used."),
  phoneKey: L("키", "Key"),
  phoneAway: L("Wi-Fi 밖에서도 연결 가능", "Reachable away from Wi-Fi"),
  phoneUnreachable: L("휴대폰이 이 컴퓨터에 연결할 수 없습니다: %@", "Phones cannot reach this computer: %@"),
  phoneKeyChanged: L(
    "이 컴퓨터의 휴대폰용 키가 새로 만들어졌습니다. 연결했던 휴대폰은 다시 연결해야 합니다.",
    "This computer's key for phones was made anew. Phones that were connected must connect again.",
  ),
  phoneAccounts: L("연결된 계정", "Linked accounts"),
  phoneNoAccount: L("아직 연결된 계정이 없습니다.", "No account is linked yet."),
  phoneUnlink: L("연결 해제", "Unlink"),
  phoneDevices: L("연결된 휴대폰", "Connected phones"),
  phoneNoDevice: L("아직 연결된 휴대폰이 없습니다.", "No phone is connected yet."),
  phoneDisconnect: L("연결 끊기", "Disconnect"),
  phoneDone: L("완료", "Done"),
} satisfies TextTable;

addWords((_language, look) => sayAll(PHONE_TEXTS, look));
