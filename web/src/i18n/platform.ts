// Which computer the words name: key names in shortcuts and Finder/Explorer wording.
import type { Os } from "./pairs";

export function osOf(userAgent: string): Os {
  if (userAgent.includes("Windows")) return "windows";
  if (userAgent.includes("Macintosh") || userAgent.includes("Mac OS X")) return "mac";
  if (userAgent.includes("Linux") || userAgent.includes("X11") || userAgent.includes("CrOS")) return "linux";
  return "mac";
}

export function platformToOs(platform: unknown): Os | null {
  if (platform === "macos") return "mac";
  if (platform === "windows") return "windows";
  if (platform === "linux") return "linux";
  return null;
}

let device: Os = typeof navigator === "undefined" ? "mac" : osOf(navigator.userAgent);
let deviceSetExplicitly = false;

export function deviceOs(): Os {
  return device;
}

/** Records the device OS; answers whether it changed (the words must then be rebuilt). */
export function storeDeviceOs(os: Os): boolean {
  deviceSetExplicitly = true;
  if (os === device) return false;
  device = os;
  return true;
}

export function detectPlatform(): Os {
  const attribute = typeof document === "undefined" ? null : document.documentElement.getAttribute("data-platform");
  const fromAttribute = platformToOs(attribute);
  if (fromAttribute) return fromAttribute;
  if (deviceSetExplicitly) return device;
  if (typeof navigator === "undefined") return device;
  const platform = navigator.platform ?? "";
  if (platform.startsWith("Win")) return "windows";
  if (platform.startsWith("Mac") || platform.startsWith("iPhone") || platform.startsWith("iPad")) return "mac";
  if (platform.startsWith("Linux") || platform.startsWith("X11")) return "linux";
  return osOf(navigator.userAgent);
}

export const isMac = (): boolean => detectPlatform() === "mac";
export const isWindows = (): boolean => detectPlatform() === "windows";

const MODIFIERS = "⌘⇧⌥⌃";
const NAMES: Record<string, string> = { "⌃⌘": "Ctrl+Alt+Shift", "⌃": "Ctrl", "⌘": "Ctrl", "⌥": "Alt", "⇧": "Shift" };

function isKeyChar(c: string | undefined): boolean {
  if (c === undefined) return false;
  const code = c.charCodeAt(0);
  return (code >= 0x21 && code <= 0x7e) || "←→↑↓⌫⌦⎋⇥".includes(c) || MODIFIERS.includes(c);
}

/** Mac key glyphs spelled as key names for Windows and Linux ("⌘⇧A" → "Ctrl+Shift+A"). */
export function keysFor(text: string, os: Os = detectPlatform()): string {
  if (os === "mac" || !/[⌘⇧⌥⌃↩]/.test(text)) return text;
  const chars = [...text.replaceAll("↩", "Enter")];
  let out = "";
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i];
    if (!MODIFIERS.includes(c)) {
      out += c;
      continue;
    }
    const start = i;
    let glyph = c;
    if (c === "⌃" && chars[i + 1] === "⌘") {
      glyph = "⌃⌘";
      i++;
    }
    const next = chars[i + 1];
    const previous = chars[start - 1];
    const dashAfterCommand = (glyph === "⌘" || glyph === "⌃" || glyph === "⌃⌘") && next === "-";
    const endsSentence =
      !(previous !== undefined && MODIFIERS.includes(previous)) &&
      next !== undefined &&
      ".,;:!?".includes(next) &&
      (chars[i + 2] === undefined || /\s/.test(chars[i + 2]));
    out += NAMES[glyph] + (dashAfterCommand || !isKeyChar(next) || endsSentence ? "" : "+");
  }
  return out;
}
