// A named section of page work, kept in the page's timing ring when it runs long.
import { timed } from "../lib/timing/ring";

export function timedSection(name: string, work: () => void): void {
  timed(name, work);
}
