// Copying text: through the desktop program first (the web clipboard needs a focused,
// trusted page), then the web clipboard, then the document's own copy command.
import { invokeCommand } from "../api/framework";
import { inMainWindow } from "../api";

function copyByCommand(text: string): boolean {
  const area = document.createElement("textarea");
  area.value = text;
  area.readOnly = true;
  area.style.cssText = "position:fixed;left:-9999px;top:0;opacity:0";
  document.body.appendChild(area);
  area.select();
  let done = false;
  try {
    done = document.execCommand("copy");
  } catch {
    done = false;
  }
  area.remove();
  return done;
}

export async function copyToClipboard(text: string, label = "text"): Promise<boolean> {
  if (inMainWindow()) {
    try {
      await invokeCommand("copy_text", { text });
      console.info(`[clipboard] copied ${label} via desktop`);
      return true;
    } catch (err) {
      console.info(`[clipboard] desktop copy of ${label} failed: ${String(err)}`);
    }
  }
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      console.info(`[clipboard] copied ${label} via web clipboard`);
      return true;
    } catch {
      // Falls through to the copy command.
    }
  }
  const done = copyByCommand(text);
  console.info(done ? `[clipboard] copied ${label} via copy command` : `[clipboard] could not copy ${label}`);
  return done;
}
