// The terminal view as a screen of its own chunk, for the shell's session tabs.
import { lazyScreen } from "../shell/chunks";
import type { TerminalViewProps } from "./TerminalView";

export const SessionTerminal = lazyScreen<TerminalViewProps>(
  "terminal",
  () => import("./TerminalView").then((m) => m.TerminalView),
  "part",
);
