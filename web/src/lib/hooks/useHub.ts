// Hub data that changes underneath a screen: read when the screen opens, again on each
// "hub-changed" of its project and areas, and only the newest answer shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type HubChange } from "../../api";
import { sentence } from "../vocab/sentence";

export const BOARD_AREAS = ["issues", "missions"] as const;

export interface HubOptions {
  debounceMs?: number;
  log?: string;
}

export interface HubValue<T> {
  value: T;
  setValue: (value: T | ((old: T) => T)) => void;
  error: string | null;
  loaded: boolean;
  refresh: () => void;
}

export function areaList(areas: readonly string[] | string): string[] {
  return typeof areas === "string" ? areas.split("\n").filter(Boolean) : [...areas];
}

// The areas of a change that this listener counts: none means the change does not
// concern it. A change without areas is a change of everything.
export function countedAreas(change: HubChange, project: string, listens: string[]): string[] {
  if (change.project !== project) return [];
  if (change.areas.length === 0) return ["all"];
  const counted: string[] = [];
  for (const area of change.areas) {
    if (area === "") counted.push("project");
    else if (listens.includes(area)) counted.push(area);
  }
  return counted;
}

export function useHub<T>(
  project: string | null,
  areas: readonly string[] | string,
  read: (project: string) => Promise<T>,
  initial: T,
  loadedAtStart = false,
  { debounceMs = 0, log }: HubOptions = {},
): HubValue<T> {
  const [value, setValue] = useState<T>(initial);
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(loadedAtStart);
  const asked = useRef(0);
  const areaKey = areaList(areas).join("\n");
  const first = useRef(true);
  const lastProject = useRef(project);

  const load = useCallback(
    (after?: { names: string[]; since: number }) => {
      if (!project) return;
      const mine = ++asked.current;
      read(project).then(
        (answer) => {
          if (mine !== asked.current) return;
          setValue(answer);
          setError(null);
          setLoaded(true);
          if (after && log)
            console.info(
              `[${log}] refreshed ${project} after ${after.names.join(", ")} change in ${Math.round(performance.now() - after.since)}ms`,
            );
        },
        (err: unknown) => {
          if (mine !== asked.current) return;
          setError(sentence(err));
          setLoaded(true);
        },
      );
    },
    [project, read, log],
  );

  if (lastProject.current !== project) {
    lastProject.current = project;
    asked.current++;
    if (loaded) setLoaded(false);
  }

  useEffect(() => {
    if (first.current) {
      first.current = false;
      if (loadedAtStart) return;
    }
    load();
    // areaKey and debounceMs are part of what the read listens to.
  }, [load, areaKey, debounceMs]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!project) return;
    const listens = areaKey.split("\n").filter(Boolean);
    let timer: ReturnType<typeof setTimeout> | null = null;
    let names: string[] = [];
    let since = 0;
    let off: (() => void) | null = null;
    let gone = false;
    api
      .onHubChange((change) => {
        const counted = countedAreas(change, project, listens);
        if (counted.length === 0) return;
        if (names.length === 0) since = performance.now();
        for (const name of counted) if (!names.includes(name)) names.push(name);
        const fire = () => {
          timer = null;
          const batch = { names, since };
          names = [];
          load(batch);
        };
        if (debounceMs <= 0) fire();
        else {
          if (timer !== null) clearTimeout(timer);
          timer = setTimeout(fire, debounceMs);
        }
      })
      .then(
        (unlisten) => {
          if (gone) unlisten();
          else off = unlisten;
        },
        (err: unknown) => console.warn(`[hub] ${project} change listener not started: ${sentence(err)}`),
      );
    return () => {
      gone = true;
      if (timer !== null) clearTimeout(timer);
      off?.();
    };
  }, [project, areaKey, debounceMs, load]);

  const refresh = useCallback(() => load(), [load]);
  return { value, setValue, error, loaded, refresh };
}

export interface TabSnapshot<T> {
  value: T;
  setValue: (value: T | ((old: T) => T)) => void;
  error: string | null;
  refresh: () => void;
  fresh: boolean;
}

interface Keyed<T> {
  key: string;
  value: T;
}

// A tab's value read for its own key; until the read answers, a fallback made once per
// key (usually from the tab's saved state) stands in.
export function useTabSnapshot<T>(
  project: string | null,
  areas: readonly string[] | string,
  key: string,
  read: (project: string, key: string) => Promise<T>,
  makeInitial: (key: string) => T,
  onFresh?: (value: T) => void,
): TabSnapshot<T> {
  const fullKey = `${project ?? ""}\u0000${key}`;
  const keyed = useCallback(
    (p: string) => read(p, key).then((value): Keyed<T> | null => ({ key: `${p}\u0000${key}`, value })),
    [read, key],
  );
  const hub = useHub<Keyed<T> | null>(project, areas, keyed, null);
  const fallback = useRef<{ key: string; value: T } | null>(null);
  const held = hub.value && hub.value.key === fullKey ? hub.value : null;
  if (held) fallback.current = null;
  else if (!fallback.current || fallback.current.key !== fullKey)
    fallback.current = { key: fullKey, value: makeInitial(key) };
  const shown = held ? held.value : fallback.current!.value;

  const steadyFresh = useRef(onFresh);
  steadyFresh.current = onFresh;
  useEffect(() => {
    if (held) steadyFresh.current?.(held.value);
  }, [held]);

  const currentKey = useRef(fullKey);
  currentKey.current = fullKey;
  const setValue = useCallback(
    (next: T | ((old: T) => T)) => {
      const forKey = fullKey;
      if (currentKey.current !== forKey) return;
      hub.setValue((old) => {
        const base = old && old.key === forKey ? old.value : (fallback.current?.value as T);
        const value = typeof next === "function" ? (next as (old: T) => T)(base) : next;
        return { key: forKey, value };
      });
    },
    [fullKey, hub],
  );
  return { value: shown, setValue, error: hub.error, refresh: hub.refresh, fresh: held !== null };
}
