import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { inMainWindow, setUpApi } from "./api";
import "./i18n";
import { Boot } from "./shell/Boot";
import { ConsentGate } from "./shell/ConsentGate";
import "./index.css";
import { startInputMarker, startMotionWatch } from "./lib/timing/watches";

setUpApi();

startInputMarker();
if (inMainWindow()) {
  startMotionWatch();
  const agent = navigator.userAgent;
  const platform = agent.includes("Mac") ? "macos" : agent.includes("Windows") ? "windows" : "linux";
  document.documentElement.setAttribute("data-platform", platform);
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ConsentGate>
      <Boot />
    </ConsentGate>
  </StrictMode>,
);
