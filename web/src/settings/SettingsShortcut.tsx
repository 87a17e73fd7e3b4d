// The settings screen, opened from anywhere in the window by Ctrl+, (⌘, on a Mac) or by
// the window event that the sidebar's menu sends.
import { useEffect, useState } from "react";
import { OPEN_SETTINGS_EVENT } from "./openSettings";
import { SettingsScreen } from "./SettingsScreen";

export function SettingsShortcut() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "," || event.altKey || event.shiftKey || !(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      setOpen(true);
    };
    const onAsk = () => setOpen(true);
    window.addEventListener("keydown", onKey);
    window.addEventListener(OPEN_SETTINGS_EVENT, onAsk);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener(OPEN_SETTINGS_EVENT, onAsk);
    };
  }, []);
  return open ? <SettingsScreen onClose={() => setOpen(false)} /> : null;
}
