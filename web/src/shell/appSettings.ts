// The app settings that the shell itself follows: the look, the architecture map and
// the language the user picks (whose words the whole page then takes at once).
// The look is one value with the "appearance" setting: a change in the settings (by
// the user, an agent or the commander) turns the page, and a look chosen on the page
// (menu or shortcut) is saved as the setting.
import { useCallback, useEffect, useRef, useState } from "react";
import { listenOwn, type HubChange } from "../api/events";
import { inMainWindow } from "../api";
import type { Look } from "./look";

type Follower = (view: unknown) => void;
const followers = new Set<Follower>();

/** A settings view the page got back from its own change: the shell follows it at once. */
export function shareSettingsView(view: unknown): void {
  for (const follow of followers) follow(view);
}

export function lookOfSetting(value: unknown): Look {
  return value === "light" || value === "dark" ? value : "system";
}

const settingsCommands = () => import("../api/apiMore").then(({ more }) => more);

type State = {
  firstView: boolean;
  userChanged: boolean;
  saving: number;
  // Counts the starts and ends of saves: a read that overlapped one may carry a look
  // that a later save already replaced.
  saveEpoch: number;
  echo: Look | null;
  asked: number;
  chain: Promise<void>;
  // The language setting as last seen, so only a change of it turns the words.
  language: string | null;
};

export function useAppSettings(
  look: Look,
  onLook: (look: Look) => void,
  onLanguage?: (language: string) => void,
): { archMapOn: boolean; enableArchMap: () => void } {
  const [archMapOn, setArchMapOn] = useState(true);
  const lookNow = useRef(look);
  lookNow.current = look;
  const onLookNow = useRef(onLook);
  onLookNow.current = onLook;
  const onLanguageNow = useRef(onLanguage);
  onLanguageNow.current = onLanguage;
  const state = useRef<State>({
    firstView: true, userChanged: false, saving: 0, saveEpoch: 0, echo: null, asked: 0, chain: Promise.resolve(),
    language: null,
  });

  const follow = useCallback((view: unknown, lookMayFollow: boolean, own = false) => {
    const values = (view as { values?: unknown } | null | undefined)?.values;
    if (!values || typeof values !== "object") return;
    const v = values as Record<string, unknown>;
    const st = state.current;
    const first = st.firstView;
    st.firstView = false;
    setArchMapOn(v.architecture_map !== "off");
    // The user's own pick of a language shows at once; one made by an agent is saved
    // for the next start, as its answer to the agent says.
    if (typeof v.language === "string" && v.language !== st.language) {
      st.language = v.language;
      if (own) onLanguageNow.current?.(v.language);
    }
    const wanted = lookOfSetting(v.appearance);
    if (!lookMayFollow || st.saving > 0) return;
    // At start the page's own stored look stands until the settings name another one.
    if (first && (st.userChanged || wanted === "system")) return;
    if (wanted === lookNow.current) return;
    st.echo = wanted;
    onLookNow.current(wanted);
  }, []);

  useEffect(() => {
    if (!inMainWindow()) return;
    let live = true;
    const st = state.current;
    const read = () => {
      const mine = ++st.asked;
      const epoch = st.saveEpoch;
      settingsCommands()
        .then((more) => more.appSettingsView())
        .then(
          (view) => {
            if (live && mine === st.asked) follow(view, epoch === st.saveEpoch);
          },
          (err: unknown) => console.info(`[settings] app settings not read: ${String(err)}`),
        );
    };
    read();
    const off = listenOwn("hub-changed", (payload) => {
      if ((payload as unknown as HubChange).areas?.includes("settings")) read();
    });
    const shared: Follower = (view) => {
      st.asked++;
      follow(view, true, true);
    };
    followers.add(shared);
    return () => {
      live = false;
      followers.delete(shared);
      void off.then((stop) => stop(), () => undefined);
    };
  }, [follow]);

  // A look chosen on the page is saved as the setting, one save after another.
  const lastLook = useRef(look);
  useEffect(() => {
    if (look === lastLook.current) return;
    lastLook.current = look;
    const st = state.current;
    if (st.echo === look) {
      st.echo = null;
      return;
    }
    st.echo = null;
    st.userChanged = true;
    if (!inMainWindow()) return;
    st.saving++;
    st.saveEpoch++;
    st.chain = st.chain
      .then(() => settingsCommands().then((more) => more.appSettingSetUser("appearance", look)))
      .then(
        () => undefined,
        (err: unknown) => console.info(`[look] appearance ${look} not saved: ${String(err)}`),
      )
      .finally(() => {
        st.saving--;
        st.saveEpoch++;
      });
  }, [look]);

  const enableArchMap = useCallback(() => setArchMapOn(true), []);
  return { archMapOn, enableArchMap };
}
