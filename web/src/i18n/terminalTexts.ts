// Texts of the session terminal view. An empty Korean wording is one not written yet.
import { L, type TextTable } from "./pairs";
import { TEXTS } from "./texts";
import { addWords, sayAll } from "./words";

export const TERMINAL_TEXTS = {
  terminalNoReplyYet: L("", "The agent has not replied yet."),
  terminalLost: L("", "This session's terminal was disconnected. Another window may have taken it."),
  terminalReconnect: L("", "Reconnect"),
  terminalEnded: L("", "The process ended (%@)."),
  terminalExitCode: L("", "exit code %@"),
  terminalBlankTitle: L("", "Nothing on this screen yet"),
  terminalBlankNoNote: L("", "No progress was noted yet."),
  terminalBlankStuck: L("", "No output for %@ min: it looks stuck. A mission session is handed to a fresh one automatically."),
  terminalBlankWaiting: L("", "Waiting for output."),
  terminalSleep: L("", "Sleep session"),
  terminalSleepTip: L(
    "",
    "Keeps the screen and stops the agent to free memory. Click the screen to wake it and pick up where it left off.",
  ),
  terminalClipFailed: L("", "The clip could not be opened: %@"),
  markupTitle: L("", "Mark up video frames"),
  markupPen: L("", "Pen"),
  markupBox: L("", "Box"),
  markupPin: L("", "Pin"),
  markupUndo: L("", "Undo"),
  markupAttach: L("", "Attach"),
  markupKeys: L("", "←→ 1 s · Shift 0.1 s · Page 10 s · Space to play"),
  markupPinNote: L("", "Note for pin #%@…"),
} satisfies TextTable;

addWords((_language, look) => ({ ...sayAll(TERMINAL_TEXTS, look), terminalDrop: look(TEXTS.newIssueDrop) }));
