// A named section of page work; the page's timing watch reads these names.
export function timedSection(name: string, work: () => void): void {
  const started = performance.now();
  try {
    work();
  } finally {
    const took = performance.now() - started;
    if (took >= 50) console.info(`[timing] ${name} took ${Math.round(took)} ms`);
  }
}
