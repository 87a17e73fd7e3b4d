// The sidebar foot's numbers: one guarded read of `sideFoot`, again 250 ms after a hub
// change of its areas, every 30 s while focused, and on focus or becoming visible.
import { api, inMainWindow, type HubChange } from "../../api";
import { readFoot, sameShown, type SideFootData } from "../../sidebar/footModel";
import { GuardedReader } from "./guardedReader";
import { useGuarded } from "./useGuarded";

export const FOOT_AREAS = ["momentum", "missions"];
export const FOOT_DEBOUNCE_MS = 250;
export const FOOT_POLL_MS = 30000;

export function footCares(change: HubChange): boolean {
  return change.areas.some((area) => FOOT_AREAS.includes(area));
}

export function makeFootReader(set: (value: SideFootData) => void, fetch: () => Promise<unknown>): GuardedReader<SideFootData> {
  return new GuardedReader<SideFootData>({
    fetch: () => fetch().then(readFoot),
    set,
    equal: sameShown,
    timeoutLine: "[sidebar] sideFoot() timed out after 20000ms; releasing lock",
    failed: (error) => console.warn(`[sidebar] the bottom lines could not be read: ${error}`),
    debounceMs: FOOT_DEBOUNCE_MS,
    pollMs: FOOT_POLL_MS,
  });
}

/** The foot's current numbers while `on` (the foot is shown); none before the first answer. */
export function useFootLines(on: boolean): SideFootData | null {
  const [value] = useGuarded<SideFootData | null>(
    (set) => makeFootReader(set, () => api.sideFoot()),
    footCares,
    null,
    on && inMainWindow(),
  );
  return value;
}
