import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, settle, unmountHost, waitFor } from "../testing/dom";
import { wordsAtOnce, WordsContext } from "../i18n/pages";
import "../i18n/settingsTexts";
import { choicesOf, readView, SETTING_ROWS, valueText } from "./catalogue";
import type { SettingsShortcut as Shortcut } from "./SettingsShortcut";

const DEFAULTS: Record<string, string> = {
  alert_sound: "loud", alert_voice: "arms", appearance: "system", approval: "ask", architecture_map: "on",
  celebration: "full", commit_co_author: "on", language: "system", mail_dock_badge: "off", mission_effort: "default",
  mission_grading: "off", ontology_wendrel: "off", reply_length: "standard", retention_days: "14", tour: "not seen yet",
};

let SettingsShortcut: typeof Shortcut;
let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let values: Record<string, string>;

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector(selector) as T | null;
const select = (name: string) => $<HTMLSelectElement>(`#setting-${name}`)!;
const sets = () => fw.calls.filter((c) => c.name === "app_setting_set_user").map((c) => c.args);

async function openScreen() {
  await act(async () =>
    root.render(
      <WordsContext.Provider value={wordsAtOnce("en")}>
        <SettingsShortcut />
      </WordsContext.Provider>,
    ),
  );
  await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: ",", ctrlKey: true })));
  await settle();
  return waitFor(() => $('[data-testid="settings-screen"] .settings-rows'));
}

async function choose(name: string, value: string) {
  await act(async () => {
    const el = select(name);
    el.value = value;
    el.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await settle();
}

beforeAll(async () => {
  setUpApiForTesting(true);
  ({ SettingsShortcut } = await import("./SettingsShortcut"));
});

beforeEach(() => {
  fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  values = { ...DEFAULTS };
  fw.answers.set("app_settings_view", () => ({ values, pendingPermission: null }));
  fw.answers.set("app_setting_set_user", (args) => {
    const { name, value } = args as { name: string; value: string };
    if (name === "alert_sound" && value === "off") throw "The settings file could not be written.";
    values = { ...values, [name]: name === "tour" ? "open now" : value };
    return { values, pendingPermission: null };
  });
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

describe("the settings catalogue", () => {
  it("offers the fifteen settings, and a stored value outside the list too", () => {
    expect(SETTING_ROWS.map((r) => r.name).sort()).toEqual(Object.keys(DEFAULTS).sort());
    const retention = SETTING_ROWS.find((r) => r.name === "retention_days")!;
    expect(choicesOf(retention, "45")).toEqual(["7", "14", "30", "60", "90", "off", "45"]);
    expect(choicesOf(retention, "30")).toHaveLength(6);
    const words = wordsAtOnce("en");
    expect(valueText("retention_days", "off", words)).toBe("Keep everything");
    expect(valueText("retention_days", "30", words)).toBe("30 days");
    expect(valueText("approval", "all", words)).toBe("Allow everything");
    expect(valueText("mission_effort", "odd", words)).toBe("odd");
  });

  it("reads only a well-formed view", () => {
    expect(readView(null)).toBeNull();
    expect(readView({ values: 3 })).toBeNull();
    expect(readView({ values: { a: "x", b: 2 }, pendingPermission: { setting: "approval", value: "all" } })).toEqual({
      values: { a: "x" },
      pendingPermission: null,
    });
  });
});

describe("the settings screen", () => {
  it("opens from the Settings item of the sidebar's menu, not only by its shortcut", async () => {
    const { SidebarHead } = await import("../shell/SidebarHead");
    await act(async () =>
      root.render(
        <WordsContext.Provider value={wordsAtOnce("en")}>
          <SidebarHead look="system" onLook={() => undefined} />
          <SettingsShortcut />
        </WordsContext.Provider>,
      ),
    );
    expect($('[data-testid="settings-screen"]')).toBeNull();
    await act(async () => $<HTMLButtonElement>('.sidebar-settings > button[aria-haspopup="menu"]')!.click());
    const item = [...host.querySelectorAll<HTMLButtonElement>('[role="menu"] [role="menuitem"]')].find((b) => b.textContent === "Settings");
    expect(item).toBeDefined();
    await act(async () => item!.click());
    await settle();
    await waitFor(() => $('[data-testid="settings-screen"] .settings-rows'));
    expect(host.querySelectorAll(".settings-rows li")).toHaveLength(15);
    // The menu closed behind it.
    expect($('[role="menu"]')).toBeNull();
  });

  it("opens on Ctrl+, with every current value and closes on Escape", async () => {
    await openScreen();
    expect(host.querySelectorAll(".settings-rows li")).toHaveLength(15);
    expect(select("alert_sound").value).toBe("loud");
    expect(select("language").options.length).toBe(41);
    expect($("#setting-tour")!.textContent).toBe("Not seen yet");
    await act(async () => void $('[data-testid="settings-screen"]')!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await settle();
    expect($('[data-testid="settings-screen"]')).toBeNull();
  });

  it("sends a change and shows the answered view", async () => {
    await openScreen();
    await choose("appearance", "dark");
    expect(sets()).toEqual([{ name: "appearance", value: "dark" }]);
    expect(select("appearance").value).toBe("dark");
    expect($('[role="status"]')!.textContent).toBe("Saved");
    await act(async () => [...host.querySelectorAll("button")].find((b) => b.textContent === "Show the tour again")!.click());
    await settle();
    expect(sets()[1]).toEqual({ name: "tour", value: "open" });
    expect($("#setting-tour")!.textContent).toBe("Open now");
  });

  it("gives the keyboard's focus back to a choice once its change is saved or refused", async () => {
    await openScreen();
    const outside = document.body.appendChild(document.createElement("button"));
    for (const [name, value] of [["alert_voice", "bow"], ["alert_sound", "off"]]) {
      select(name).focus();
      await act(async () => {
        const el = select(name);
        el.value = value;
        el.dispatchEvent(new Event("change", { bubbles: true }));
        // The browser takes the focus from a choice that is disabled while it is saved.
        outside.focus();
      });
      await settle();
      expect(document.activeElement).toBe(select(name));
    }
    // Escape pressed on the choice closes the screen.
    await act(async () => void select("alert_sound").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await settle();
    expect($('[data-testid="settings-screen"]')).toBeNull();
    outside.remove();
  });

  it("shows a refusal and keeps the value it had", async () => {
    await openScreen();
    await choose("alert_sound", "off");
    expect($('[role="alert"]')!.textContent).toBe("Not changed: The settings file could not be written.");
    expect(select("alert_sound").value).toBe("loud");
  });

  it("follows a change made elsewhere", async () => {
    await openScreen();
    values = { ...values, celebration: "quiet" };
    await act(async () => fw.emit("hub-changed", { project: "", areas: ["settings"], paths: [] }));
    await settle();
    expect(select("celebration").value).toBe("quiet");
  });
});
