// A named section of page work. The page's timing watch hooks in here; until it
// does, the section only runs its work.
export function timedSection(_name: string, work: () => void): void {
  work();
}
