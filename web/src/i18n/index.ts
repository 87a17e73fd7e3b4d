// The language core of the main script: the shell's texts are in every words
// object from the start; screen modules join theirs when they load.
import { SHELL_TEXTS } from "./shellTexts";
import { addWords, sayAll } from "./words";

export { L, forOs, type Os, type TextPair, type TextTable } from "./pairs";
export { LANGUAGES, browserLanguages, chooseLanguage, isRightToLeft, languageOf, type Language } from "./language";
export { format } from "./format";
export { deviceOs, detectPlatform, isMac, isWindows, keysFor, osOf, platformToOs } from "./platform";
export { TEXTS } from "./texts";
export { SHELL_TEXTS } from "./shellTexts";
export {
  WordsContext, addWords, loadTable, sayAll, setDeviceOs, tableOf, useWords, wordsAtOnce, wordsFor,
  type Builder, type Lookup, type Words,
} from "./words";

addWords((_language, look) => sayAll(SHELL_TEXTS, look));
