// The pane tells its host whether any "Hand to a bot" menu is open, so the host can keep
// native views from covering it; one open-state handler per reference keeps that count.

export const fileReference = (path: string) => `file:${path}`;
export const DIFF_REFERENCE = "git:diff";

/** Drops the handlers of files no longer listed; returns the dropped references. */
export function pruneBotPickerHandlers<T>(handlers: Map<string, T>, paths: Iterable<string>): string[] {
  const kept = new Set<string>([DIFF_REFERENCE]);
  for (const path of paths) kept.add(fileReference(path));
  const dropped = [...handlers.keys()].filter((reference) => !kept.has(reference));
  for (const reference of dropped) handlers.delete(reference);
  return dropped;
}

export class BotPickerOverlay {
  private handlers = new Map<string, (open: boolean) => void>();
  private open = new Set<string>();

  constructor(private tell: (open: boolean) => void) {}

  setHost(tell: (open: boolean) => void) {
    this.tell = tell;
  }

  handler(reference: string): (open: boolean) => void {
    let handler = this.handlers.get(reference);
    if (!handler) {
      handler = (open: boolean) => this.change(reference, open);
      this.handlers.set(reference, handler);
    }
    return handler;
  }

  prune(paths: Iterable<string>) {
    for (const reference of pruneBotPickerHandlers(this.handlers, paths)) this.change(reference, false);
  }

  /** Drops every handler; an open menu is reported closed. */
  clear() {
    for (const reference of [...this.open]) this.change(reference, false);
    this.handlers.clear();
  }

  private change(reference: string, open: boolean) {
    const was = this.open.size > 0;
    if (open) this.open.add(reference);
    else if (!this.open.delete(reference)) return;
    const now = this.open.size > 0;
    if (now === was) return;
    console.info(`[changes] bot picker overlay ${now ? "opened" : "closed"} (${reference})`);
    this.tell(now);
  }
}
