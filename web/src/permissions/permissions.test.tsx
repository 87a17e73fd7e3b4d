import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { click, mountHost, settle, unmountHost } from "../testing/dom";
import { wordsAtOnce, type Words } from "../i18n/pages";
import type { MacPermissions as Sheet } from "./MacPermissions";
import {
  canFinish, closesWithoutSaving, initialSheet, readStatus, requiredMissing, shownRows, type PermissionStatus,
} from "./sheet";

// The answers of this platform: no permissions, consent missing or recorded.
const ASKING = {
  macos: false, reportingAccepted: false, show: true, reason: null, lost: [], rows: [], downloadsFallback: "",
};
const ACCEPTED = { ...ASKING, reportingAccepted: true, show: false };
const MAC = {
  ...ASKING,
  macos: true,
  lost: ["screen", "accessibility"],
  rows: [
    { id: "downloads", granted: false, refused: true },
    { id: "screen", granted: false, refused: false },
    { id: "fulldisk", granted: false, refused: false },
    { id: "notifications", granted: true, refused: false },
  ],
  downloadsFallback: "/Users/me/Library/Brindlemor/Downloads",
};

let MacPermissions: typeof Sheet;
let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let lines: string[];
let closed: PermissionStatus[];
let words: Words;

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector(selector) as T | null;
const doneButton = () => $<HTMLButtonElement>(".sheet-foot button")!;
const consentBox = () => $<HTMLInputElement>('.consent-card input[type="checkbox"]');
const finishCalls = () => fw.calls.filter((c) => c.name === "mac_permissions_finish");

async function open(status: unknown) {
  await act(async () => root.render(<MacPermissions status={status} words={words} onClose={(s) => closed.push(s)} />));
  await settle();
}

async function press(key: string, composing = false) {
  await act(async () => {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, isComposing: composing }));
  });
  await settle();
}

beforeAll(async () => {
  setUpApiForTesting(true);
  ({ MacPermissions } = await import("./MacPermissions"));
  words = wordsAtOnce("en");
});

beforeEach(() => {
  fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  lines = [];
  closed = [];
  vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("what the sheet allows", () => {
  it("reads a partial or mistyped answer as its empty values", () => {
    expect(readStatus(null)).toEqual({ ...ASKING, show: false });
    expect(readStatus({ reportingAccepted: "yes", rows: [{ id: 3 }, null, { id: "screen", granted: 1 }], lost: ["a", 2] }))
      .toEqual({ ...ASKING, show: false, lost: ["a"], rows: [{ id: "screen", granted: false, refused: false }] });
  });

  it("orders the listed rows and leaves out ids it cannot name", () => {
    const status = readStatus({ ...MAC, rows: [...MAC.rows, { id: "camera", granted: false, refused: false }] });
    expect(shownRows(status).map((row) => row.id)).toEqual(["fulldisk", "notifications", "screen", "downloads"]);
  });

  it("finishes only with consent and every required permission", () => {
    const granted = MAC.rows.map((row) => (row.id === "fulldisk" ? { ...row, granted: true } : row));
    const cases: [string, unknown, boolean, boolean][] = [
      ["consent missing, box clear", ASKING, false, false],
      ["consent missing, box checked", ASKING, true, true],
      ["consent recorded", ACCEPTED, false, true],
      ["full disk access missing", { ...MAC, reportingAccepted: true }, true, false],
      ["full disk access granted, others missing", { ...MAC, rows: granted }, true, true],
    ];
    for (const [name, answer, checked, want] of cases) {
      const state = { ...initialSheet(readStatus(answer)), checked };
      expect([name, canFinish(state)]).toEqual([name, want]);
    }
    expect(requiredMissing(readStatus(MAC))).toBe(true);
    expect(closesWithoutSaving(readStatus(ACCEPTED))).toBe(true);
    expect(closesWithoutSaving(readStatus({ ...MAC, reportingAccepted: true }))).toBe(false);
  });
});

describe("the sheet on a first start", () => {
  it("asks for consent, keeps Done off until the box is checked, and closes on the recorded consent", async () => {
    fw.answers.set("mac_permissions_finish", () => ACCEPTED);
    await open(ASKING);
    expect($('[role="dialog"] h2')?.textContent).toBe("Permissions");
    expect($(".consent-card label")?.textContent).toBe(
      "I agree to send usage statistics and error reports. This is required to use the app.",
    );
    expect($(".permission-rows")).toBeNull();
    expect(doneButton().textContent).toBe("Done");
    expect(doneButton().disabled).toBe(true);

    await click(doneButton());
    await press("Escape");
    await click($('[data-testid="permissions-backdrop"]')!);
    expect(finishCalls()).toEqual([]);

    await click(consentBox()!);
    expect(doneButton().disabled).toBe(false);
    await click(doneButton());
    expect(finishCalls().map((c) => c.args)).toEqual([{ reportingConsent: true }]);
    expect(closed).toEqual([readStatus(ACCEPTED)]);
  });

  it("lets the user decline by leaving the app: nothing is recorded and the window closes", async () => {
    fw.answers.set("plugin:window|close", () => null);
    await open(ASKING);
    const quit = $<HTMLButtonElement>(".sheet-foot .sheet-quit")!;
    expect(quit.textContent).toBe("Quit without agreeing");
    // Checking the box and quitting still records no consent.
    await click(consentBox()!);
    await click(quit);
    expect(fw.calls.filter((c) => c.name === "plugin:window|close")).toHaveLength(1);
    expect(finishCalls()).toEqual([]);
    expect(closed).toEqual([]);
    expect(lines).toContain("[reporting] consent declined: closing the window");

    // Once consent is recorded the sheet is only left, never quit from.
    await act(async () => root.render(null));
    await open(ACCEPTED);
    expect($(".sheet-foot .sheet-quit")).toBeNull();
  });

  it("shows a failed save, stays open, and saves on the next try", async () => {
    fw.answers.set("mac_permissions_finish", () => {
      throw "No space left on device";
    });
    await open(ASKING);
    await click(consentBox()!);
    await click(doneButton());
    expect($('[role="alert"]')?.textContent).toBe("Could not save your consent. Please try again.");
    expect(lines).toContain("[reporting] consent save failed: No space left on device");
    expect(closed).toEqual([]);
    expect(doneButton().disabled).toBe(false);
    expect(consentBox()!.checked).toBe(true);

    fw.answers.set("mac_permissions_finish", () => ACCEPTED);
    await press("Escape");
    expect(finishCalls().length).toBe(2);
    expect(closed.length).toBe(1);
  });

  it("holds the controls while the save runs and sends it once", async () => {
    let answer = (_: unknown) => undefined as void;
    fw.answers.set("mac_permissions_finish", () => new Promise((resolve) => (answer = resolve)));
    await open(ASKING);
    await click(consentBox()!);
    await act(async () => {
      doneButton().click();
      doneButton().click();
    });
    await press("Escape");
    expect(finishCalls().length).toBe(1);
    expect(doneButton().disabled).toBe(true);
    expect(consentBox()!.disabled).toBe(true);

    await act(async () => answer({ ...ASKING }));
    await settle();
    // Still not recorded: the sheet stays, and can be tried again.
    expect(closed).toEqual([]);
    expect(doneButton().disabled).toBe(false);
  });

  it("acts on a backdrop click and on Escape, but not on a click inside or a composing key", async () => {
    fw.answers.set("mac_permissions_finish", () => ACCEPTED);
    await open(ASKING);
    await click(consentBox()!);
    await click($('[role="dialog"] h2')!);
    await press("Escape", true);
    expect(finishCalls()).toEqual([]);
    await click($('[data-testid="permissions-backdrop"]')!);
    expect(finishCalls().length).toBe(1);
  });

  it("closes at once when consent is already recorded and there is nothing to ask", async () => {
    await open(ACCEPTED);
    expect(host.textContent).toContain(
      "No extra system permissions are needed on this operating system, and diagnostics reporting consent is already accepted.",
    );
    expect(consentBox()).toBeNull();
    await click(doneButton());
    expect(fw.calls).toEqual([]);
    expect(closed).toEqual([readStatus(ACCEPTED)]);
  });
});

describe("the sheet where the system has permissions", () => {
  it("lists the rows in order and needs Full Disk Access before Done", async () => {
    await open(MAC);
    const rows = [...host.querySelectorAll(".permission-rows li")];
    expect(rows.map((row) => row.getAttribute("data-permission"))).toEqual([
      "fulldisk", "notifications", "screen", "downloads",
    ]);
    expect(rows[1].textContent).toContain("Allowed");
    expect(rows[1].querySelector("button")).toBeNull();
    expect(rows[0].textContent).toContain("Needs allowing");
    expect(rows[3].textContent).toContain(
      "macOS does not allow it, so downloaded files are saved to /Users/me/Library/Brindlemor/Downloads.",
    );
    expect(host.textContent).toContain(
      "The app's signature changed, so Screen & System Audio Recording, Accessibility must be turned on again.",
    );
    expect(host.textContent).toContain(
      "Allow Full Disk Access to start. In System Settings, turn on Brindlemor, then choose Quit & Reopen.",
    );
    await click(consentBox()!);
    expect(doneButton().disabled).toBe(true);
  });

  it("asks for one permission and shows the answered status", async () => {
    const granted = { ...MAC, rows: MAC.rows.map((row) => (row.id === "fulldisk" ? { ...row, granted: true } : row)) };
    fw.answers.set("mac_permissions_request", () => granted);
    await open(MAC);
    await click(consentBox()!);
    await click($('[data-permission="fulldisk"] button')!);
    expect(fw.calls.map((c) => [c.name, c.args])).toEqual([["mac_permissions_request", { id: "fulldisk" }]]);
    expect($('[data-permission="fulldisk"]')?.textContent).toContain("Allowed");
    expect(host.textContent).not.toContain("Allow Full Disk Access to start.");
    expect(doneButton().disabled).toBe(false);
  });

  it("reads the status again every second and shows it when it changed", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const granted = { ...MAC, rows: MAC.rows.map((row) => ({ ...row, granted: true })) };
    let answer: unknown = MAC;
    fw.answers.set("mac_permissions_status", () => answer);
    await open(MAC);
    await act(async () => vi.advanceTimersByTime(1000));
    await settle();
    expect(fw.calls.filter((c) => c.name === "mac_permissions_status").length).toBe(1);
    expect($('[data-permission="screen"]')?.textContent).toContain("Needs allowing");
    answer = granted;
    await act(async () => vi.advanceTimersByTime(1000));
    await settle();
    expect($('[data-permission="screen"]')?.textContent).toContain("Allowed");
  });

  it("does not poll where the system has no permissions", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    fw.answers.set("mac_permissions_status", () => ASKING);
    await open(ASKING);
    await act(async () => vi.advanceTimersByTime(3000));
    expect(fw.calls).toEqual([]);
  });
});
