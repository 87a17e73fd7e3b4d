// The window frame's own commands: its look, its window buttons and the sign that the
// page listens for deep links.
import { invokeCommand } from "./framework";

export const frame = {
  setWindowTheme: (theme: "light" | "dark" | null) => invokeCommand("set_window_theme", { theme }),
  windowIsMaximized: () => invokeCommand("window_is_maximized", {}) as Promise<boolean>,
  windowMinimize: () => invokeCommand("window_minimize", {}),
  windowToggleMaximize: () => invokeCommand("window_toggle_maximize", {}) as Promise<boolean>,
  windowClose: () => invokeCommand("window_close", {}),
  // The framework's own command: the window follows the pointer from a drag region.
  startDragging: () => invokeCommand("plugin:window|start_dragging", {}),
  deeplinkReady: () => invokeCommand("deeplink_ready", {}),
};
