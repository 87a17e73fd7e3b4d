import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { api, inMainWindow, setUpApi } from "./api";
import "./i18n";
import { Boot } from "./shell/Boot";
import { ConsentGate } from "./shell/ConsentGate";
import { startDiagnostics } from "./shell/diagnostics";
import { insertDesignTokens, readLook, showLook } from "./shell/look";
import { dropBoardPreload } from "./shell/firstAnswers";
import { forgetBoard } from "./lib/hooks/sharedBoard";
import { trimSavedStates } from "./lib/hooks/savedStates";
import { startIdleCleanup, startInputMarker, startMotionWatch } from "./lib/timing";
import "./index.css";

setUpApi();
// The look comes before the first sheet, the consent sheet included.
insertDesignTokens();
showLook(readLook());

startInputMarker();
if (inMainWindow()) {
  startDiagnostics();
  startMotionWatch();
  const agent = navigator.userAgent;
  const platform = agent.includes("Mac") ? "macos" : agent.includes("Windows") ? "windows" : "linux";
  document.documentElement.setAttribute("data-platform", platform);
  startIdleCleanup({
    // The board the shell keeps is the active project's.
    forgetBoard: () => {
      const project = localStorage.getItem("project");
      if (project) forgetBoard(project);
    },
    dropCenter: trimSavedStates,
    dropPreloaded: () => Number(dropBoardPreload()),
    collect: (clearUndo) => api.collectUiGarbage(clearUndo),
  });
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ConsentGate>
      <Boot />
    </ConsentGate>
  </StrictMode>,
);
