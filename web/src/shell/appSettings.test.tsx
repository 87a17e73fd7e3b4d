import { act, useLayoutEffect, useState } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, settle, unmountHost } from "../testing/dom";
import { lookOfSetting, shareSettingsView, useAppSettings } from "./appSettings";
import { applyLook, chooseLook, readLook, resetLookForTesting, toggleLook, type Look } from "./look";

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let values: Record<string, string>;
let saveGate: ((answer?: unknown) => void)[];
let holdSaves: boolean;
let pageToggle: () => void;

const view = () => ({ values: { ...values }, pendingPermission: null });
const saves = () =>
  fw.calls.filter((c) => c.name === "app_setting_set_user").map((c) => (c.args as { value: string }).value);
const pageLook = () => document.documentElement.getAttribute("data-look") ?? "system";
const shown = () => host.querySelector("[data-probe]")!;
const settingsChanged = async () => {
  await act(async () => fw.emit("hub-changed", { project: "", areas: ["settings"] }));
  await settle();
};

// The shell's part: the look in its state, chosen and stored the way the shell does.
function Probe() {
  const [look, setLook] = useState<Look>(readLook);
  const { archMapOn } = useAppSettings(look, (l) => {
    chooseLook(l);
    setLook(l);
  });
  pageToggle = () => setLook(toggleLook());
  useLayoutEffect(() => applyLook(look), [look]);
  return <div data-probe={look} data-map={archMapOn ? "on" : "off"} />;
}

async function mount() {
  await act(async () => root.render(<Probe />));
  await settle();
}

beforeAll(async () => {
  setUpApiForTesting(true);
  // The settings' commands load on first use; loaded here, every test waits alike.
  await import("../api/apiMore");
});

beforeEach(() => {
  fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  resetLookForTesting();
  window.localStorage.clear();
  document.documentElement.removeAttribute("data-look");
  values = { appearance: "system", architecture_map: "on" };
  saveGate = [];
  holdSaves = false;
  fw.answers.set("app_settings_view", () => view());
  fw.answers.set("app_setting_set_user", (args) => {
    const { name, value } = args as { name: string; value: string };
    if (value === "refused") throw "The settings file could not be written.";
    values = { ...values, [name]: value };
    if (!holdSaves) return view();
    return new Promise((resolve) => saveGate.push(() => resolve(view())));
  });
  fw.answers.set("set_window_theme", () => null);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

describe("the look follows the appearance setting", () => {
  it("reads only light and dark as a look of their own", () => {
    expect(["light", "dark", "system", "Dark", "", undefined, 3].map(lookOfSetting)).toEqual([
      "light", "dark", "system", "system", "system", "system", "system",
    ]);
  });

  it.each([
    // stored look on the page, setting at start, look after the first read
    ["system", "dark", "dark"],
    ["light", "dark", "dark"],
    ["dark", "system", "dark"],
    ["dark", "light", "light"],
  ])("with %s kept on the page and %s in the settings, the page starts %s", async (stored, setting, expected) => {
    if (stored !== "system") window.localStorage.setItem("look", stored);
    values.appearance = setting;
    await mount();
    expect(shown().getAttribute("data-probe")).toBe(expected);
    expect(pageLook()).toBe(expected);
    expect(readLook()).toBe(expected);
    // Following the settings is no choice of the page's, so nothing is saved back.
    expect(saves()).toEqual([]);
  });

  it("turns the page when the setting changes, and keeps the new look for the next start", async () => {
    await mount();
    values.appearance = "dark";
    await settingsChanged();
    expect(pageLook()).toBe("dark");
    expect(readLook()).toBe("dark");
    values.appearance = "system";
    await settingsChanged();
    expect(pageLook()).toBe("system");
    expect(window.localStorage.getItem("look")).toBeNull();
    expect(saves()).toEqual([]);
  });

  it("follows a view that the page's own change answered at once, without waiting for the files", async () => {
    await mount();
    await act(async () => shareSettingsView({ values: { appearance: "light" }, pendingPermission: null }));
    expect(pageLook()).toBe("light");
  });

  it("saves a look chosen on the page as the setting, in the order chosen", async () => {
    await mount();
    holdSaves = true;
    await act(async () => pageToggle()); // system on a light desktop: dark
    await act(async () => pageToggle()); // back to light
    expect(pageLook()).toBe("light");
    // A settings read while the saves run does not switch the look back.
    await settingsChanged();
    expect(pageLook()).toBe("light");
    while (saveGate.length > 0 || saves().length < 2) {
      await act(async () => saveGate.shift()?.());
      await settle();
    }
    expect(saves()).toEqual(["dark", "light"]);
    expect(values.appearance).toBe("light");
    await settingsChanged();
    expect(pageLook()).toBe("light");
    expect(saves()).toEqual(["dark", "light"]);
  });

  it("keeps a look chosen before the first read, and logs a save that failed", async () => {
    let answer: (v: unknown) => void = () => undefined;
    values.appearance = "dark";
    fw.answers.set("app_settings_view", () => new Promise((resolve) => (answer = resolve)));
    await mount();
    await act(async () => pageToggle()); // light desktop, no data-look yet: dark
    await act(async () => pageToggle()); // light
    await settle();
    await act(async () => answer(view()));
    await settle();
    expect(pageLook()).toBe("light");
    fw.answers.set("app_settings_view", () => view());
    fw.answers.set("app_setting_set_user", () => Promise.reject("The settings file could not be written."));
    await act(async () => pageToggle());
    await settle();
    expect(console.info).toHaveBeenCalledWith("[look] appearance dark not saved: The settings file could not be written.");
  });
});

describe("the architecture map follows its setting", () => {
  it("is on unless the setting is off, and follows a change", async () => {
    values.architecture_map = "off";
    await mount();
    expect(shown().getAttribute("data-map")).toBe("off");
    values.architecture_map = "on";
    await settingsChanged();
    expect(shown().getAttribute("data-map")).toBe("on");
  });
});
