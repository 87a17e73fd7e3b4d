// The pages module: the screens' texts join every words object when it is first
// imported, and the whole language interface is re-exported under its public names.
import { format } from "./format";
import { KOREAN_ENGLISH_TEXTS, PAGE_TEXTS } from "./pageTexts";
import type { TextPair } from "./pairs";
import { deviceOs } from "./platform";
import { SHELL_TEXTS } from "./shellTexts";
import { FRAME_TEXTS } from "./frameTexts";
import { TEXTS } from "./texts";
import { addWords, sayAll, type Lookup } from "./words";

export * from "./index";
export { PAGE_TEXTS } from "./pageTexts";

export const ALL_TEXTS = { ...TEXTS, ...SHELL_TEXTS, ...PAGE_TEXTS, ...FRAME_TEXTS };

const MISSION_MARK = "\u0001";

function koreanOrEnglish(language: string, pair: TextPair): string {
  return language === "ko" && pair.korean ? pair.korean : pair.english;
}

function counted(language: string, forms: { one: TextPair; many: TextPair }): (n: number) => string {
  return (n) => (language !== "ko" && n === 1 ? forms.one.english : format(koreanOrEnglish(language, forms.many), [n]));
}

export function pageWords(language: string, look: Lookup): Record<string, unknown> {
  const english = language.startsWith("en");
  const [before, after = ""] = format(look(PAGE_TEXTS.uiMissionIn), [MISSION_MARK]).split(MISSION_MARK);
  const nothingYet = look(TEXTS.nothingYet);
  const mac = deviceOs() === "mac";
  return {
    ...sayAll(PAGE_TEXTS, look),
    uiMessageCount: (n: number) => format(look(n === 1 && english ? PAGE_TEXTS.uiMessageOne : PAGE_TEXTS.uiMessageMany), [n]),
    botWorked: (n: number) => (n === 1 && english ? "Worked once" : format(look(PAGE_TEXTS.botWorked), [n])),
    uiMissionParts: { before, after },
    you: look(PAGE_TEXTS.you),
    noMessages: nothingYet,
    noDocs: nothingYet,
    noMissions: nothingYet,
    noComments: nothingYet,
    agent: look(TEXTS.pickedAgent),
    recoveryTitle: counted(language, KOREAN_ENGLISH_TEXTS.recoveryTitle),
    recoveryNeedsYouCount: counted(language, KOREAN_ENGLISH_TEXTS.recoveryNeedsYouCount),
    recoveryGroupNeedsYou: counted(language, KOREAN_ENGLISH_TEXTS.recoveryGroupNeedsYou),
    channelKeysHint: mac ? "Return to send · Shift+Return for new line" : "Enter to send · Shift+Enter for new line",
    browserPasskeyOpenExternal: mac ? "Open in Safari" : "Open in default browser",
  };
}

addWords(pageWords);
