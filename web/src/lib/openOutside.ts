// Links that leave the app open in the user's own browser through the desktop program.
// When it cannot be asked, the page opens a web address itself, in a new window that
// gets neither this page as its opener nor a referrer.
import { invokeCommand } from "../api/framework";

const WEB_ADDRESS = /^https?:\/\//i;

export function openOutside(url: string): Promise<void> {
  return invokeCommand("browser_open_external", { url }).then(
    () => undefined,
    (failure) => {
      const address = url.trim();
      if (!WEB_ADDRESS.test(address)) {
        console.info(`[links] a link was not opened: ${String(failure)}`);
        return;
      }
      console.info(`[links] the browser could not be asked (${String(failure)}); opening a new window`);
      window.open(address, "_blank", "noopener,noreferrer");
    },
  );
}

// For a click on such a link: the page stays where it is and the address opens outside.
export function openClickOutside(event: { preventDefault(): void }, url: string): void {
  event.preventDefault();
  void openOutside(url);
}
