// The window's own minimize, maximize and close buttons, for systems whose window
// has no title bar of its own.
import { useEffect, useState } from "react";
import { frame } from "../api/frame";
import { useWords } from "../i18n";

export function WindowControls() {
  const words = useWords();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    const read = () =>
      frame.windowIsMaximized().then(
        (value) => live && setMaximized(value === true),
        () => undefined,
      );
    void read();
    window.addEventListener("resize", read);
    return () => {
      live = false;
      window.removeEventListener("resize", read);
    };
  }, []);

  return (
    <div className="window-controls" data-testid="window-controls">
      <button type="button" className="window-control" aria-label={words.windowMinimize} title={words.windowMinimize}
        onClick={() => void frame.windowMinimize().catch(() => undefined)}>
        <svg width="10" height="10" aria-hidden="true"><path d="M0 5.5h10" stroke="currentColor" /></svg>
      </button>
      <button type="button" className="window-control"
        aria-label={maximized ? words.windowRestore : words.windowMaximize}
        title={maximized ? words.windowRestore : words.windowMaximize}
        onClick={() =>
          void frame.windowToggleMaximize().then((value) => setMaximized(value === true), () => undefined)
        }>
        <svg width="10" height="10" aria-hidden="true">
          {maximized ? (
            <path d="M2.5 0.5h7v7M0.5 2.5h7v7h-7z" stroke="currentColor" fill="none" />
          ) : (
            <rect x="0.5" y="0.5" width="9" height="9" stroke="currentColor" fill="none" />
          )}
        </svg>
      </button>
      <button type="button" className="window-control window-close" aria-label={words.close} title={words.close}
        onClick={() => void frame.windowClose().catch(() => undefined)}>
        <svg width="10" height="10" aria-hidden="true"><path d="M0 0l10 10M10 0L0 10" stroke="currentColor" /></svg>
      </button>
    </div>
  );
}
