// Screens register what they can let go of while the window is idle.

type Cleaner = () => void;
const cleaners = new Set<Cleaner>();

export function registerCleaner(cleaner: Cleaner): () => void {
  cleaners.add(cleaner);
  return () => void cleaners.delete(cleaner);
}

/** Runs every cleaner, failures ignored; answers how many ran. */
export function runCleaners(): number {
  let ran = 0;
  for (const cleaner of [...cleaners]) {
    try {
      cleaner();
    } catch {
      // One cleaner's failure does not keep the others from running.
    }
    ran++;
  }
  return ran;
}
