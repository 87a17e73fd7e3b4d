import { inMainWindow } from "../api";
import { detectPlatform } from "../i18n";

/** The notice belongs to the desktop program on Linux, where the Secret Service's keyring can be locked. */
export function showsKeyringNotice(): boolean {
  return inMainWindow() && detectPlatform() === "linux";
}
