// The window event that opens the settings screen, so that a menu can open it without
// loading the screen's own chunk.
export const OPEN_SETTINGS_EVENT = "brindlemor-open-settings";

export function openSettings(): void {
  window.dispatchEvent(new Event(OPEN_SETTINGS_EVENT));
}
