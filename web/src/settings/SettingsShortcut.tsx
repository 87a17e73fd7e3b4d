// Ctrl+, (⌘, on a Mac) opens the settings screen from anywhere in the window.
import { useEffect, useState } from "react";
import { SettingsScreen } from "./SettingsScreen";

export function SettingsShortcut() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "," || event.altKey || event.shiftKey || !(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      setOpen(true);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return open ? <SettingsScreen onClose={() => setOpen(false)} /> : null;
}
