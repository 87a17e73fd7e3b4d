// What a rejected call says to the user.

/** "Error: x" → "x": a rejection as the one sentence a user reads. */
export function sentence(err: unknown): string {
  const text = err instanceof Error ? err.message : String(err ?? "");
  return text.replace(/^Error: /, "");
}
