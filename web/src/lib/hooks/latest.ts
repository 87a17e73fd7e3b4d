// Only the newest request's answer counts, and a wait that starts again on every poke.

export class LatestOnly {
  private asked = 0;

  /** Runs the request; its answer reaches `show` only when no later request was made. */
  run<T>(request: () => Promise<T>, show: (value: T) => void, fail: (err: unknown) => void): void {
    const mine = ++this.asked;
    request().then(
      (value) => {
        if (mine === this.asked) show(value);
      },
      (err: unknown) => {
        if (mine === this.asked) fail(err);
      },
    );
  }

  /** Answers of requests made so far are dropped from now on. */
  forget(): void {
    this.asked++;
  }
}

export class Debounce {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly delay: number,
    private readonly action: () => void,
  ) {}

  /** Starts the wait, or starts it again when one runs. */
  poke(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.action();
    }, this.delay);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
