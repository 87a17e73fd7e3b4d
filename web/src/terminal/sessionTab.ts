// The terminal view as a screen of its own chunk, for the shell's session tabs.
import { createElement } from "react";
import { videoClip } from "../api/desk";
import { lazyScreen } from "../shell/chunks";
import type { TerminalViewProps } from "./TerminalView";

// A clicked video path opens through the desktop program's clip reader.
export const SessionTerminal = lazyScreen<TerminalViewProps>(
  "terminal",
  () =>
    import("./TerminalView").then(
      (m) => (props: TerminalViewProps) => createElement(m.TerminalView, { videoClip, ...props }),
    ),
  "part",
);
