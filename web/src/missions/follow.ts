// A project's mission list as it changes: read now and again on each change of the
// project's missions, until the returned stop is called.
import { api } from "../api";

export function followMissions<T>(project: string, take: (list: T[]) => void, fail: (err: unknown) => void): () => void {
  let live = true;
  const read = () =>
    api.missions<T[]>(project).then(
      (list) => {
        if (live) take(list);
      },
      (err: unknown) => {
        if (live) fail(err);
      },
    );
  void read();
  const off = api.onHubChange((change) => {
    if (change.project === project && (change.areas.length === 0 || change.areas.includes("missions"))) void read();
  });
  return () => {
    live = false;
    void off.then((stop) => stop(), () => undefined);
  };
}
