// Texts of the usage-limit footer at the foot of the sidebar and of the agent accounts panel.
import { englishArticle, format } from "./format";
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const USAGE_TEXTS = {
  usageFooterLabel: L("사용 한도", "Usage limits"),
  usageLeft: L("%@% 남음", "%@% left"),
  usageResetsAt: L("%@에 초기화", "resets %@"),
  usageStandIn: L("대신 %@", "%@ stands in"),
  usageOpen: L("사용 가능", "Open"),
  usageSpent: L("한도 도달", "Limit reached"),
  usageAvailable: L("대기 중", "Available"),
  usageUnread: L("읽지 못함", "Not read"),
  usageExpired: L("로그인 만료", "Sign-in expired"),
  usageReadAgain: L("다시 읽기", "Read again"),
  usageMoveUp: L("%@ 위로", "Move %@ up"),
  usageMoveDown: L("%@ 아래로", "Move %@ down"),
  usageAddAccount: L("%@ 계정 추가", "Add a %@ account"),
  usageAddAccountAn: L("%@ 계정 추가", "Add an %@ account"),
  usageRemoveAccount: L("%@ 빼기", "Remove %@"),
  usageInUse: L("사용 중", "In use"),
  usageAccountsTitle: L("에이전트 계정", "Agent accounts"),
} satisfies TextTable;

addWords((language, look) => ({
  ...sayAll(USAGE_TEXTS, look),
  // English picks its article by the engine's name: "an Antigravity account".
  usageAddAccount: (name: string) =>
    format(
      look(language.startsWith("en") && englishArticle(name) === "an" ? USAGE_TEXTS.usageAddAccountAn : USAGE_TEXTS.usageAddAccount),
      [name],
    ),
}));
