import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, renderInto, settle, unmountHost, waitFor } from "../testing/dom";
import { applyOptions, sectionCount, TemplateSheet, type TemplatePreview } from "./TemplateSheet";

const COUNTS = { workflows: 1, bots: 1, channels: 2, docs: 1, instructions: 0, prds: 0, issues: 1, settings: true, folders: 1, hq: false, crmDeals: 0, vaultKeys: 0 };
const LIST = [
  { id: "solo-builder", name: "Solo Builder System", description: "Issue-driven", builtin: true, counts: COUNTS },
  { id: "mine", name: "Mine", description: "", builtin: false, counts: { ...COUNTS, bots: 0 }, filePath: "/d/templates/mine.brindlemor" },
];
function preview(name: string, extra: Partial<TemplatePreview> = {}): TemplatePreview {
  return { meta: { id: name, name, description: "" }, counts: COUNTS, hqName: null, hqProjects: [], hasSchedules: true, hasTriggers: true, warnings: [`${name} warning`], ...extra };
}

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let lines: string[];

beforeEach(() => {
  fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
  lines = [];
  vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
  fw.answers.set("list_system_templates", () => LIST);
  fw.answers.set("preview_system_template", (args) => preview(String(args.source)));
  fw.answers.set("inspect_project_template", (args) => ({
    projectKey: args.project, projectName: "Alpha", hasFolder: true, counts: { ...COUNTS, instructions: 2, prds: 1, hq: true, crmDeals: 3 },
    hqName: "Ops HQ", hqProjects: ["alpha", "beta"],
  }));
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  document.body.querySelectorAll(".template-backdrop").forEach((n) => n.remove());
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

const calls = (name: string) => fw.calls.filter((c) => c.name === name).map((c) => c.args);
const sheet = () => document.body.querySelector(".template-sheet")!;
const button = (text: string) => [...sheet().querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;
async function press(element: HTMLElement) {
  await act(async () => element.click());
  await settle();
}
async function type(field: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const proto = field instanceof HTMLInputElement ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("the template sheet's rules", () => {
  it("counts a section as its module row shows it", () => {
    expect(sectionCount({ ...COUNTS, instructions: 2, prds: 3 }, "instructions")).toBe(5);
    expect(sectionCount(COUNTS, "settings")).toBe(1);
    expect(sectionCount(COUNTS, "hq")).toBe(0);
  });
  it("sends schedules and triggers only where the preview has them and workflows are on", () => {
    const sections = { workflows: true, bots: true, channels: true, docs: true, instructions: true, issues: true, settings: true, folders: true, hq: true, crm: true };
    const on = { sections, overwrite: true, schedules: true, triggers: true };
    expect(applyOptions(preview("p"), on)).toMatchObject({ overwriteExisting: true, enableSchedules: true, enableTriggers: true });
    expect(applyOptions(preview("p", { hasTriggers: false }), on).enableTriggers).toBe(false);
    expect(applyOptions(preview("p"), { ...on, sections: { ...sections, workflows: false } })).toMatchObject({ enableSchedules: false, enableTriggers: false });
  });
});

describe("the template sheet", () => {
  it("previews the first curated template at once and applies it with the chosen switches", async () => {
    fw.answers.set("apply_system_template", () => ({
      templateName: "Solo Builder System", projectKey: "alpha-1", firstWorkflowId: 4, botsRenamed: [{ from: "reviewer", to: "reviewer-2" }],
    }));
    const applied: unknown[] = [];
    await renderInto(root, <TemplateSheet mode="import" project={{ key: "alpha-1", name: "alpha" }} onClose={() => {}} onApplied={(r) => applied.push(r)} />);
    await waitFor(() => sheet().querySelector(".template-preview"));
    expect(calls("preview_system_template")).toEqual([{ sourceKind: "builtin", source: "solo-builder", project: "alpha-1" }]);
    const cards = [...sheet().querySelectorAll(".template-card")];
    expect(cards.map((c) => c.querySelector(".template-badge")!.textContent)).toEqual(["Curated", "Saved"]);
    expect(cards[0].classList.contains("selected")).toBe(true);
    expect(sheet().querySelector(".template-warning")!.textContent).toBe("solo-builder warning");
    await press([...sheet().querySelectorAll<HTMLLabelElement>(".template-preview label")].find((l) => l.textContent === "Schedule")!.querySelector("input")!);
    await press(button("Apply to project"));
    const sent = calls("apply_system_template")[0] as { options: Record<string, unknown> };
    expect(sent).toMatchObject({ project: "alpha-1", sourceKind: "builtin", source: "solo-builder" });
    expect(sent.options).toMatchObject({ enableSchedules: true, enableTriggers: false, overwriteExisting: false });
    expect(sheet().querySelector('[role="status"]')!.textContent).toBe(
      "Applied template 'Solo Builder System'.Bots renamed because the name was taken: @reviewer → @reviewer-2. Their @mentions in the template were updated too.",
    );
    expect(applied).toHaveLength(1);
    expect(lines).toContain("[template] applied 'Solo Builder System' into alpha-1");
    expect(lines).toContain("[template] renamed bots in alpha-1: reviewer->reviewer-2");
  });

  it("makes a new project only with a name, and deleting the chosen saved template clears its preview", async () => {
    fw.answers.set("delete_saved_template", () => true);
    fw.answers.set("create_project_from_template", () => ({ projectKey: "team-1", report: { templateName: "Mine", projectKey: "team-1", firstWorkflowId: null } }));
    const made: string[] = [];
    let closed = 0;
    await renderInto(root, <TemplateSheet mode="new-project" onClose={() => closed++} onCreated={(key) => made.push(key)} />);
    await waitFor(() => sheet().querySelector(".template-preview"));
    expect(sheet().querySelector(".template-pill")).toBeNull();
    expect(button("Create project from template").disabled).toBe(true);
    await type(sheet().querySelector<HTMLInputElement>(".template-field input")!, "   ");
    expect(button("Create project from template").disabled).toBe(true);

    const saved = sheet().querySelectorAll<HTMLElement>(".template-card")[1];
    await press(saved);
    expect(calls("preview_system_template").at(-1)).toEqual({ sourceKind: "library", source: "mine", project: null });
    await press(button("Delete"));
    expect(calls("delete_saved_template")).toEqual([{ id: "mine" }]);
    expect(sheet().querySelectorAll(".template-card")).toHaveLength(1);
    expect(sheet().querySelector(".template-preview")).toBeNull();

    await press(sheet().querySelector<HTMLElement>(".template-card")!);
    await type(sheet().querySelector<HTMLInputElement>(".template-field input")!, "  Team  ");
    await press(button("Create project from template"));
    expect(calls("create_project_from_template")[0]).toMatchObject({ name: "Team", sourceKind: "builtin", source: "solo-builder" });
    expect(made).toEqual(["team-1"]);
    expect(closed).toBe(1);
  });

  it("previews a pasted code and shows a refusal as it came", async () => {
    await renderInto(root, <TemplateSheet mode="import" project={{ key: "alpha-1", name: "alpha" }} onClose={() => {}} />);
    await waitFor(() => sheet().querySelector(".template-preview"));
    await press(button("Paste share code"));
    expect(button("Preview").disabled).toBe(true);
    fw.answers.set("preview_system_template", () => {
      throw "The share code is corrupted or incomplete.";
    });
    await type(sheet().querySelector("textarea")!, "  brindlemor-tpl:v2:AB  ");
    await press(button("Preview"));
    expect(calls("preview_system_template").at(-1)).toEqual({ sourceKind: "code", source: "brindlemor-tpl:v2:AB", project: "alpha-1" });
    expect(sheet().querySelector('[role="alert"]')!.textContent).toBe("The share code is corrupted or incomplete.");
    expect(sheet().querySelector(".template-preview")).toBeNull();
    expect(button("Apply to project").disabled).toBe(true);
  });
});

describe("the template sheet's export side", () => {
  const SUMMARY = { id: "kit", name: "Kit", counts: COUNTS, redactedSecrets: 1, normalizedPaths: 2, shellCommandCount: 0 };
  const count = (label: string) =>
    [...sheet().querySelectorAll<HTMLLabelElement>(".template-export .template-modules label")].find((l) => l.textContent!.startsWith(label))!
      .querySelector(".template-count")!.textContent;

  it("counts what the project holds and sends the export options as the fields say", async () => {
    fw.answers.set("export_project_template_code", () => ({ shareCode: "brindlemor-tpl:v2:XYZ", summary: SUMMARY }));
    await renderInto(root, <TemplateSheet mode="export" project={{ key: "alpha-1", name: "alpha" }} onClose={() => {}} />);
    await waitFor(() => count("Instructions & PRDs") === "3" || null);
    expect(calls("preview_system_template")).toEqual([]);
    expect(count("CRM")).toBe("3");
    expect(count("HQ structure")).toBe("1");
    expect(sheet().querySelector(".template-export .template-hq")!.textContent).toContain("Ops HQ");
    const fields = [...sheet().querySelectorAll<HTMLInputElement>(".template-export .template-field input")];
    expect(fields[0].value).toBe("alpha System");
    await type(fields[0], "  Kit  ");
    await type(fields[1], " a, ,b ");
    const crm = [...sheet().querySelectorAll<HTMLLabelElement>(".template-export .template-modules label")].find((l) => l.textContent!.startsWith("CRM"))!;
    expect(crm.querySelector("input")!.checked).toBe(false);
    await press(button("Copy share code"));
    const sent = calls("export_project_template_code")[0] as { project: string; options: Record<string, unknown> };
    expect(sent.project).toBe("alpha-1");
    expect(sent.options).toEqual({
      name: "Kit", tags: ["a", "b"],
      sections: { workflows: true, bots: true, channels: true, docs: true, instructions: true, issues: true, settings: true, folders: true, hq: true, crm: false },
    });
    expect(sheet().querySelector<HTMLTextAreaElement>(".template-share-code")!.value).toBe("brindlemor-tpl:v2:XYZ");
    expect(sheet().querySelector('[role="status"]')!.textContent).toBe("Share code copied.");
    expect(lines).toContain("[template] copied share code for alpha-1 (21 chars)");
  });

  it("saves a file, makes a web link and keeps one library card per id", async () => {
    let picked: unknown = null;
    fw.answers.set("export_project_template_file", () => picked);
    fw.answers.set("upload_project_template_web", () => ({
      share: { id: "tpl00001", url: "https://example.invalid/t/tpl00001", downloadUrl: "d", deepLink: "brindlemor://template/tpl00001", expiresAtIso: "2027-03-28T10:00:00Z" },
      summary: SUMMARY,
    }));
    fw.answers.set("save_project_template", () => ({ ...LIST[1], name: "Mine again" }));
    await renderInto(root, <TemplateSheet mode="export" project={{ key: "alpha-1", name: "alpha" }} onClose={() => {}} />);
    await waitFor(() => calls("list_system_templates").length > 0 || null);

    await press(button("Save file (.brindlemor)"));
    expect(sheet().querySelector('[role="status"]')).toBeNull();
    expect(sheet().querySelector('[role="alert"]')).toBeNull();
    picked = { path: "/w/kit.brindlemor", summary: SUMMARY };
    await press(button("Save file (.brindlemor)"));
    expect(sheet().querySelector('[role="status"]')!.textContent).toBe("Saved template file: /w/kit.brindlemor");

    await press(button("Create 90-day web link"));
    expect(sheet().querySelector<HTMLInputElement>(".template-share input")!.value).toBe("https://example.invalid/t/tpl00001");
    expect(sheet().querySelector(".template-share p")!.textContent).toBe("Expires on 2027-03-28, then deleted automatically.");
    expect(sheet().querySelector('[role="status"]')!.textContent).toBe("Created and copied 90-day web share link.");
    await press(button("Copy link"));
    expect(sheet().querySelector('[role="status"]')!.textContent).toBe("Share link copied.");

    await press(button("Save to library"));
    expect(sheet().querySelector('[role="status"]')!.textContent).toBe("Saved to your template library.");
    await press(button("Import & Apply"));
    expect(sheet().querySelector('[role="status"]')).toBeNull();
    const names = [...sheet().querySelectorAll(".template-card strong")].map((n) => n.textContent);
    expect(names).toEqual(["Solo Builder System", "Mine again"]);

    fw.answers.set("upload_project_template_web", () => {
      throw "Template server host is not allowed.";
    });
    await press(button("Export & Share"));
    await press(button("Create 90-day web link"));
    expect(sheet().querySelector('[role="alert"]')!.textContent).toBe("Template server host is not allowed.");
  });

  it("previews an initial link in place of the first library card", async () => {
    await renderInto(
      root,
      <TemplateSheet mode="export" project={{ key: "alpha-1", name: "alpha" }} initialLink="  brindlemor://template/abcd1234 " onClose={() => {}} />,
    );
    await waitFor(() => sheet().querySelector(".template-preview"));
    expect(calls("preview_system_template")).toEqual([{ sourceKind: "url", source: "brindlemor://template/abcd1234", project: "alpha-1" }]);
    expect(sheet().querySelector<HTMLInputElement>('input[aria-label="Web URL / Deep link"]')!.value).toBe("brindlemor://template/abcd1234");
    expect(button("Apply to project").disabled).toBe(false);
  });
});
