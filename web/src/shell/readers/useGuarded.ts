// One guarded reader bound to a screen: read at once, again on focus, on becoming visible
// and on hub changes it cares about; stopped when the screen goes or it is switched off.
import { useEffect, useState } from "react";
import { api, type HubChange } from "../../api";
import type { GuardedReader } from "./guardedReader";

export function useGuarded<T>(
  make: (set: (value: T) => void) => GuardedReader<T>,
  cares: (change: HubChange) => boolean,
  initial: T,
  enabled: boolean,
  key: unknown = null,
): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(initial);
  useEffect(() => {
    if (!enabled) return;
    const reader = make(setValue);
    void reader.read();
    const focus = () => reader.focus();
    const visible = () => {
      if (!document.hidden) reader.focus();
    };
    window.addEventListener("focus", focus);
    document.addEventListener("visibilitychange", visible);
    const off = api.onHubChange((change: HubChange) => {
      if (cares(change)) reader.changed();
    });
    return () => {
      reader.stop();
      window.removeEventListener("focus", focus);
      document.removeEventListener("visibilitychange", visible);
      void off.then((stop) => stop(), () => undefined);
    };
    // The reader is made once per enabling and key; its options read nothing else from render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, key]);
  return [value, setValue];
}
