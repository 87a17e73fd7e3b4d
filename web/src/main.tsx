import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { inMainWindow, setUpApi } from "./api";
import "./i18n";
import { Boot } from "./shell/Boot";
import { ConsentGate } from "./shell/ConsentGate";
import { insertDesignTokens, readLook, showLook } from "./shell/look";
import "./index.css";

setUpApi();
// The look comes before the first sheet, the consent sheet included.
insertDesignTokens();
showLook(readLook());

if (inMainWindow()) {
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
