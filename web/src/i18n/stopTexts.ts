// Texts of stopping a running workflow, which the sidebar's workflow menu offers as well as
// the Workflows page; a table of their own so the sidebar does not load the page's texts.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const STOP_TEXTS = {
  wfStop: L("중지", "Stop"),
  wfStopping: L("중지하는 중", "Stopping"),
  wfForceStop: L("강제 중지", "Force stop"),
} satisfies TextTable;

addWords((_language, look) => sayAll(STOP_TEXTS, look));
