import { act, type ReactNode } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, renderInto, settle, unmountHost, waitFor } from "../testing/dom";
import { loadChunk, loadStyleSheet, lazyScreen, resetStyleSheetsForTesting } from "./chunks";
import { CenterBoundary } from "./CenterBoundary";
import { ConsentGate } from "./ConsentGate";
import { Boot } from "./Boot";
import { firstAnswersInTime, readFirstAnswers, takePreloadedBoard } from "./firstAnswers";
import { Root } from "./Root";
import { wordsAtOnce } from "../i18n/pages";
import "../i18n/workTexts";

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let lines: string[];

const render = (node: ReactNode) => renderInto(root, node);

const PROJECTS = [
  { key: "alpha-1", name: "alpha", path: "/src/alpha" },
  { key: "beta-2", name: "beta", path: "/src/beta" },
];

beforeEach(() => {
  fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
  localStorage.clear();
  lines = [];
  vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
  vi.spyOn(console, "warn").mockImplementation((line: unknown) => void lines.push(String(line)));
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  resetStyleSheetsForTesting();
  document.head.innerHTML = "";
  document.documentElement.removeAttribute("data-platform");
  vi.restoreAllMocks();
});

describe("consent gate", () => {
  it("shows the failure with a way to try again, and opens once consent is recorded", async () => {
    await render(
      <ConsentGate>
        <p data-testid="app">app</p>
      </ConsentGate>,
    );
    const alert = await waitFor(() => host.querySelector('[role="alert"]'));
    expect(alert.textContent).toContain("Try again");
    expect(host.querySelector('[data-testid="app"]')).toBeNull();
    expect(lines).toContain("[reporting] consent read failed: Command mac_permissions_status not found");

    fw.answers.set("mac_permissions_status", () => ({ reportingAccepted: true }));
    await act(async () => alert.querySelector("button")!.click());
    await settle();
    expect(host.querySelector('[data-testid="app"]')).not.toBeNull();
    expect(fw.calls.filter((c) => c.name === "mac_permissions_status").length).toBeGreaterThanOrEqual(2);
    expect(fw.calls.every((c) => c.name === "mac_permissions_status")).toBe(true);
  });

  it("shows only the permission sheet until consent is agreed to, then the application without a reload", async () => {
    fw.answers.set("mac_permissions_status", () => ({ reportingAccepted: false, show: true, rows: [] }));
    fw.answers.set("mac_permissions_finish", () => ({ reportingAccepted: true, show: false, rows: [] }));
    await render(
      <ConsentGate>
        <p data-testid="app">app</p>
      </ConsentGate>,
    );
    const sheet = await waitFor(() => host.querySelector('[role="dialog"]'));
    expect(sheet.querySelector("h2")?.textContent).toBe("Permissions");
    expect(host.querySelector('[data-testid="app"]')).toBeNull();

    await act(async () => sheet.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
    await act(async () => sheet.querySelector<HTMLButtonElement>(".sheet-foot button")!.click());
    await settle();
    expect(host.querySelector('[data-testid="app"]')).not.toBeNull();
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(fw.calls.map((c) => c.name)).toEqual(["mac_permissions_status", "mac_permissions_finish"]);
  });

  it("shows the sheet when trying again after a failed read answers", async () => {
    await render(
      <ConsentGate>
        <p data-testid="app">app</p>
      </ConsentGate>,
    );
    const alert = await waitFor(() => host.querySelector('[role="alert"]'));
    expect(alert.textContent).toContain("Could not check your consent. Please try again.");
    fw.answers.set("mac_permissions_status", () => ({ reportingAccepted: false, show: true }));
    await act(async () => alert.querySelector("button")!.click());
    await waitFor(() => host.querySelector('[role="dialog"]'));
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(host.querySelector('[data-testid="app"]')).toBeNull();
  });
});

describe("first answers", () => {
  beforeEach(() => {
    fw.answers.set("home_info", () => ({ platform: "linux", language: "" }));
    fw.answers.set("projects", () => PROJECTS);
    fw.answers.set("sidebar_hidden_pages", () => ["crm"]);
    fw.answers.set("page_alerts", () => ({ unread: 1 }));
    fw.answers.set("board", () => ({ columns: [] }));
  });

  it("passes over a stored project that is no longer listed", async () => {
    localStorage.setItem("project", "gone-9");
    const answers = await readFirstAnswers();
    await render(<Root first={answers} />);
    const active = host.querySelector('[aria-current="true"]');
    expect(active?.textContent).toBe("alpha");
    expect(localStorage.getItem("project")).toBe("alpha-1");
    expect(document.documentElement.getAttribute("data-platform")).toBe("linux");
  });

  it("hands the preloaded board to its project once", async () => {
    await readFirstAnswers();
    expect(takePreloadedBoard("beta-2")).toBeNull();
    expect(takePreloadedBoard("alpha-1")?.value).toEqual({ columns: [] });
    expect(takePreloadedBoard("alpha-1")).toBeNull();
  });

  it("reads the hidden pages and the active project's alerts, but no measure marks, which the desktop program does not serve", async () => {
    fw.answers.set("home_info", () => ({ platform: "linux", language: "", measure: true }));
    const answers = await readFirstAnswers();
    expect(answers.hidden).toEqual(["crm"]);
    expect(answers.alerts).toEqual({ unread: 1 });
    expect(fw.calls.find((c) => c.name === "page_alerts")?.args).toEqual({ project: "alpha-1" });
    const asked = fw.calls.map((c) => c.name);
    expect(asked).not.toContain("measured");
    expect(asked).toEqual(expect.arrayContaining(["home_info", "projects", "board", "sidebar_hidden_pages"]));
  });

  it("shows every page when the hidden pages cannot be read", async () => {
    fw.answers.set("sidebar_hidden_pages", () => {
      throw new Error("disk gone");
    });
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const answers = await readFirstAnswers();
    expect(answers.hidden).toBeNull();
    expect(info).toHaveBeenCalledWith(expect.stringContaining("[sidebar] hidden pages could not be read:"));
    info.mockRestore();
  });

  it("does not open the alerts page at launch without a project, and says why", async () => {
    fw.answers.set("home_info", () => ({ platform: "linux", openAlerts: true }));
    fw.answers.set("projects", () => []);
    await render(<Root first={await readFirstAnswers()} />);
    // Without a project the board's place is taken by the first-project page.
    expect(host.querySelector('[data-testid="center-page"]')).toBeNull();
    expect(host.querySelector('[data-testid="first-project"]')).not.toBeNull();
    expect(lines).toContain("[briefing] not opened at launch: there is no project");
  });

  it("opens the alerts page at launch unless it is hidden", async () => {
    fw.answers.set("home_info", () => ({ platform: "linux", openAlerts: true }));
    await render(<Root first={await readFirstAnswers()} />);
    expect(host.querySelector('[data-testid="center-page"]')?.getAttribute("data-page")).toBe("alerts");
    expect(lines).toContain("[briefing] opened in front at launch");
  });

  it("starts without answers after the wait, and reads them again", async () => {
    let release = () => undefined as void;
    fw.answers.set("home_info", () => new Promise((resolve) => (release = () => resolve({ platform: "linux" }))));
    await expect(firstAnswersInTime(10)).resolves.toBeNull();
    fw.answers.set("home_info", () => ({ platform: "linux" }));
    await render(<Root first={null} />);
    release();
    expect(host.querySelectorAll('[data-testid="project-list"] li').length).toBe(2);
    expect(fw.calls.filter((c) => c.name === "home_info").length).toBe(2);
  });

  it("logs a second try that fails too", async () => {
    fw.answers.delete("projects");
    await render(<Root first={null} />);
    expect(lines).toContain("[app] home and projects not read on the second try: Command projects not found");
    expect(host.querySelector(".sidebar-empty")?.textContent).toBe("Nothing here yet.");
  });
});

describe("the way in without a project", () => {
  const TOURING = {
    firstRunDone: true, toured: false, tourOpen: true, agents: [], discoveredProjects: [],
    zor: { ready: true, path: "/opt/brindlemor-zor", version: "brindlemor-zor 1.0.0", error: null },
  };
  beforeEach(() => {
    fw.answers.set("home_info", () => ({ platform: "linux", language: "" }));
    fw.answers.set("projects", () => []);
    fw.answers.set("projects_home", () => "~/Brindlemor/projects");
    fw.answers.set("onboarding_status", () => TOURING);
    fw.answers.set("complete_tour", () => null);
  });
  const click = async (element: Element | null | undefined) => {
    expect(element).toBeTruthy();
    await act(async () => (element as HTMLElement).click());
    await settle();
  };

  it("shows the first-project page in the centre, whose buttons start the sidebar's add flow", async () => {
    fw.answers.set("onboarding_status", () => ({ ...TOURING, tourOpen: false, toured: true }));
    await render(<Root first={await readFirstAnswers()} />);
    const page = host.querySelector('.center-body [data-testid="first-project"]');
    expect(page).not.toBeNull();
    await click(page!.querySelector('[data-kind="new"]'));
    expect(document.querySelector('[role="dialog"]')?.getAttribute("aria-label")).toBe("New Project");
  });

  it("ends the tour's last step in the add-project menu", async () => {
    await render(<Root first={await readFirstAnswers()} />);
    await waitFor(() => host.querySelector(".ob-foot"));
    const next = () => [...host.querySelectorAll<HTMLButtonElement>(".ob-foot button")].at(-1)!;
    for (let step = 0; step < 10 && next().textContent !== "Add a project"; step++) await click(next());
    expect(next().textContent).toBe("Add a project");
    expect(host.querySelector('[role="menu"]')).toBeNull();
    await click(next());
    expect(host.querySelector(".sidebar [role='menu']")?.getAttribute("aria-label")).toBe("Add project");
    expect(fw.calls.some((c) => c.name === "complete_tour")).toBe(true);
  });
});

describe("the language picked in the settings", () => {
  // The desktop program's side: the home facts name the saved language, else the system's.
  let saved: string;
  beforeEach(() => {
    saved = "system";
    const view = () => ({ values: { language: saved, appearance: "system", alert_sound: "loud" }, pendingPermission: null });
    fw.answers.set("home_info", () => ({ platform: "linux", language: saved === "system" ? "C" : saved }));
    fw.answers.set("projects", () => PROJECTS);
    fw.answers.set("onboarding_status", () => ({ firstRunDone: true, toured: true, tourOpen: false, agents: [], discoveredProjects: [] }));
    fw.answers.set("app_settings_view", view);
    fw.answers.set("app_setting_set_user", (args) => {
      const { name, value } = args as { name: string; value: string };
      if (name === "language") saved = value;
      return view();
    });
    fw.answers.set("set_window_theme", () => null);
  });

  const pick = async (value: string) => {
    const select = await waitFor(() => document.querySelector<HTMLSelectElement>("#setting-language:enabled"));
    await act(async () => {
      select.value = value;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
  };

  it("turns the whole window's words at once, and back to the system's", async () => {
    await render(<Root first={await readFirstAnswers()} />);
    expect(document.documentElement.lang).toBe("en");
    // The layer that owns the shortcut loads on its own: pressed until it opens.
    await waitFor(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: ",", ctrlKey: true }));
      return document.querySelector('[data-testid="settings-screen"]');
    });

    await pick("ko");
    await waitFor(() => document.documentElement.lang === "ko");
    expect(document.querySelector("#settings-title")?.textContent).toBe("설정");
    // The note of the change that turned the words is in the new words too.
    expect(document.querySelector(".settings-note")?.textContent).toBe("저장했습니다");
    expect(document.querySelector('[aria-label="프로젝트"]')).not.toBeNull();
    expect(lines).toContain("[i18n] language set to ko: the page speaks ko");

    await pick("system");
    await waitFor(() => document.documentElement.lang === "en");
    expect(document.querySelector("#settings-title")?.textContent).toBe("Settings");
    expect(document.querySelector('[aria-label="Projects"]')).not.toBeNull();
  });

  it("keeps the window's words when an agent changes the setting, which shows at the next start", async () => {
    await render(<Root first={await readFirstAnswers()} />);
    await settle();
    saved = "ko";
    await act(async () => fw.emit("hub-changed", { project: "", areas: ["settings"], epoch: 1, at: 1 }));
    await settle();
    expect(document.documentElement.lang).toBe("en");
    expect(document.querySelector('[aria-label="Projects"]')).not.toBeNull();
  });
});

describe("the tour's end with a project", () => {
  const TOURING = {
    firstRunDone: true, toured: false, tourOpen: true, agents: [], discoveredProjects: [],
    zor: { ready: true, path: "/opt/brindlemor-zor", version: "brindlemor-zor 1.0.0", error: null },
  };
  const SHOP = { key: "shop-1", name: "shop", path: "/src/shop" };

  it("opens the New mission tab of a chosen project with its suggestion as the draft", async () => {
    // The first-run dialog imported the project after the window started with none.
    let listed: unknown[] = [];
    fw.answers.set("home_info", () => ({ platform: "linux", language: "" }));
    fw.answers.set("projects", () => listed);
    fw.answers.set("projects_home", () => "~/Brindlemor/projects");
    fw.answers.set("onboarding_status", () => TOURING);
    fw.answers.set("complete_tour", () => null);
    fw.answers.set("app_settings_view", () => ({ values: {}, pendingPermission: null }));
    await render(<Root first={await readFirstAnswers()} />);
    listed = [SHOP];
    await act(async () => fw.emit("hub-changed", { project: "", areas: ["settings"], epoch: 1, at: 1 }));
    await settle();
    await waitFor(() => host.querySelector('[data-testid="project-list"] li'));

    await waitFor(() => host.querySelector(".ob-foot"));
    const next = () => [...host.querySelectorAll<HTMLButtonElement>(".ob-foot button")].at(-1)!;
    for (let step = 0; step < 10 && next().textContent !== "Start my first mission"; step++) {
      await act(async () => next().click());
      await settle();
    }
    expect(next().textContent).toBe("Start my first mission");
    await act(async () => next().click());
    await settle();

    const page = await waitFor(() => host.querySelector('[data-testid="center-page"][data-page="newMission"]'));
    expect(fw.calls.some((c) => c.name === "complete_tour")).toBe(true);
    expect(localStorage.getItem("project")).toBe("shop-1");
    expect([...host.querySelectorAll<HTMLElement>(".tab")].map((t) => t.dataset.tabKey)).toEqual(["item newMission"]);
    const draft = await waitFor(() => page.querySelector<HTMLTextAreaElement>(".mission-input textarea"));
    const words = wordsAtOnce("en") as unknown as Record<string, string>;
    const suggestions = [1, 2, 3, 4].map((n) => words[`missionSuggestion${n}`]);
    expect(suggestions).toContain(draft.value);
  });
});

describe("the demo outside the main window", () => {
  it("starts the frame without asking the desktop program anything", async () => {
    setUpApiForTesting(false);
    await render(
      <ConsentGate>
        <Boot />
      </ConsentGate>,
    );
    expect(host.querySelector('[data-testid="frame"]')).not.toBeNull();
    expect(fw.calls).toEqual([]);
    expect(document.documentElement.getAttribute("data-platform")).toBe("web");
  });
});

describe("project list refresh", () => {
  it("moves off an active project that vanished and drops its folded rows", async () => {
    fw.answers.set("home_info", () => ({ platform: "linux" }));
    fw.answers.set("projects", () => PROJECTS);
    localStorage.setItem("project", "beta-2");
    localStorage.setItem("collapsedProjects", JSON.stringify(["beta-2", "beta-2/tree", "alpha-1"]));
    await render(<Root first={await readFirstAnswers()} />);
    expect(host.querySelector('[aria-current="true"]')?.textContent).toBe("beta");

    fw.answers.set("projects", () => [PROJECTS[0]]);
    await act(async () => fw.emit("hub-changed", { project: "", areas: ["issues"], epoch: 1, at: 1 }));
    await settle();
    expect(host.querySelectorAll('[data-testid="project-list"] li').length).toBe(2);

    await act(async () => fw.emit("hub-changed", { project: "", areas: ["settings"], epoch: 2, at: 2 }));
    await settle();
    expect(host.querySelectorAll('[data-testid="project-list"] li').length).toBe(1);
    expect(host.querySelector('[aria-current="true"]')?.textContent).toBe("alpha");
    expect(lines).toContain("[project] active project beta-2 removed externally; switching to alpha-1");
    expect(JSON.parse(localStorage.getItem("collapsedProjects")!)).toEqual(["alpha-1"]);
  });
});

describe("chunks and style sheets", () => {
  const link = (file: string) => document.head.querySelector<HTMLLinkElement>(`link[href="/${file}"]`);

  it("asks for a style sheet once, and again after it failed", async () => {
    const first = loadStyleSheet("card.css");
    loadStyleSheet("card.css");
    expect(document.head.querySelectorAll('link[href="/card.css"]').length).toBe(1);
    link("card.css")!.dispatchEvent(new Event("error"));
    await expect(first).rejects.toThrow("card.css could not be loaded");
    expect(link("card.css")).toBeNull();

    const chunk = loadChunk(async () => "chunk", ["card.css", "notes.txt"]);
    link("card.css")!.dispatchEvent(new Event("load"));
    await expect(chunk).resolves.toBe("chunk");
  });

  it("loads the chunk only after its style sheets", async () => {
    const loader = vi.fn(async () => 1);
    const chunk = loadChunk(loader, ["a.css"]);
    await Promise.resolve();
    expect(loader).not.toHaveBeenCalled();
    link("a.css")!.dispatchEvent(new Event("load"));
    await chunk;
    expect(loader).toHaveBeenCalledOnce();
  });

  it("throws a failed screen load to the boundary and loads again on the next render", async () => {
    let attempts = 0;
    const Screen = lazyScreen(
      "Sample",
      async () => {
        attempts++;
        if (attempts === 1) throw new Error("chunk missing");
        return () => <p data-testid="sample">sample</p>;
      },
      "part",
    );
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await render(
      <CenterBoundary resetKey="a">
        <Screen />
      </CenterBoundary>,
    );
    expect(host.querySelector('[data-testid="center-error"] p')?.textContent).toBe("chunk missing");
    expect(lines).toContain("[pages] Sample could not be loaded: Error: chunk missing");
    expect(lines).toContain("[pages] center render failed on a: chunk missing");
    await render(
      <CenterBoundary resetKey="b">
        <Screen />
      </CenterBoundary>,
    );
    expect(host.querySelector('[data-testid="sample"]')).not.toBeNull();
    expect(lines).toContain("[pages] Sample loaded");
    expect(attempts).toBe(2);
  });
});
