// Reads of one kind per project, a few at a time: waiting projects queue (the active one
// at the front), a read asked for while one runs is done once more after it, and a read
// that takes too long gives its place up.
export class FetchQueue {
  private running = new Set<string>();
  private again = new Set<string>();
  private waiting: string[] = [];
  private timers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(
    private readonly read: (key: string) => Promise<unknown>,
    private readonly onTimeout: (key: string) => void,
    private readonly limit = 4,
    private readonly timeoutMs = 20000,
  ) {}

  ask(key: string, first = false): void {
    if (this.running.has(key)) {
      this.again.add(key);
      return;
    }
    const at = this.waiting.indexOf(key);
    if (at >= 0) {
      if (first && at > 0) this.waiting.splice(at, 1) && this.waiting.unshift(key);
      return;
    }
    if (first) this.waiting.unshift(key);
    else this.waiting.push(key);
    this.pump();
  }

  /** Drops a project that left the list: its place, its repeat and its timer. */
  forget(key: string): void {
    this.waiting = this.waiting.filter((k) => k !== key);
    this.again.delete(key);
    const timer = this.timers.get(key);
    if (timer) clearTimeout(timer);
    this.timers.delete(key);
    this.running.delete(key);
    this.pump();
  }

  inFlight(): string[] {
    return [...this.running];
  }

  private pump(): void {
    while (this.running.size < this.limit && this.waiting.length > 0) this.start(this.waiting.shift()!);
  }

  private start(key: string): void {
    this.running.add(key);
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(this.timers.get(key));
      this.timers.delete(key);
      if (!this.running.delete(key)) return;
      if (this.again.delete(key)) this.ask(key);
      this.pump();
    };
    this.timers.set(
      key,
      setTimeout(() => {
        this.onTimeout(key);
        finish();
      }, this.timeoutMs),
    );
    this.read(key).then(finish, finish);
  }
}
