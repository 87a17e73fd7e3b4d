import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { choose, click, stage, type, type Stage } from "../board/pageTest";
import { Prd, type PrdDocument } from "./Prd";

// A project's docs/prd folder in memory behind the real command names, with the
// rules that matter to the screen: titles from the first heading, numbered slugs,
// and the two reference flags.
class Folder {
  docs = new Map<string, PrdDocument>();
  clock = 1_700_000_000_000;
  refuse = new Map<string, string>();

  put(slug: string, content: string, extra: Partial<PrdDocument> = {}) {
    const title = /^# (.+)$/m.exec(content)?.[1].trim() ?? slug;
    const held = this.docs.get(slug);
    this.docs.set(slug, {
      slug, title, path: `docs/prd/${slug}.md`, content, updated: (this.clock += 1000), bytes: content.length,
      agentsMd: held?.agentsMd ?? false, claudeMd: held?.claudeMd ?? false, ...extra,
    });
    return this.docs.get(slug)!;
  }
  install(s: Stage) {
    const answer = (name: string, body: (a: Record<string, unknown>) => unknown) =>
      s.fw.answers.set(name, (a) => {
        const refusal = this.refuse.get(name);
        if (refusal) throw refusal;
        return body(a as Record<string, unknown>);
      });
    const found = (slug: unknown) => {
      const doc = this.docs.get(String(slug));
      if (!doc) throw "PRD document not found.";
      return doc;
    };
    answer("prds", () => [...this.docs.values()].sort((a, b) => b.updated - a.updated).map(({ content: _c, ...entry }) => entry));
    answer("read_prd", (a) => found(a.slug));
    answer("create_prd", (a) => {
      const base = String(a.title).toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "") || "prd";
      let slug = base;
      for (let n = 2; this.docs.has(slug); n++) slug = `${base}-${n}`;
      const targets = a.targets as string[];
      return this.put(slug, `# ${String(a.title)}\n\n## Background and Goal\n${String(a.idea)}\n`, {
        agentsMd: targets.includes("agents"), claudeMd: targets.includes("claude"),
      });
    });
    answer("save_prd", (a) => {
      found(a.slug);
      return this.put(String(a.slug), String(a.content));
    });
    answer("delete_prd", (a) => {
      this.docs.delete(String(a.slug));
      return null;
    });
    answer("start_prd_session", (a) => {
      found(a.slug);
      return `session-${String(a.slug)}`;
    });
    s.fw.answers.set("agent_priority", () => ["codex", "claude"]);
    s.fw.answers.set("project_agent_defaults", () => ({}));
    s.fw.answers.set("agent_stand_ins", () => ({}));
    answer("set_prd_reference", (a) => {
      const doc = found(a.slug);
      const flag = a.target === "agents" ? "agentsMd" : "claudeMd";
      doc[flag] = Boolean(a.enabled);
      return { ...doc };
    });
  }
}

describe("PRD screen", () => {
  let s: Stage;
  let folder: Folder;
  beforeEach(async () => {
    s = await stage();
    folder = new Folder();
    folder.install(s);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
  });
  afterEach(() => {
    s.done();
    vi.restoreAllMocks();
  });

  const q = (id: string) => s.host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
  const rows = () => [...s.host.querySelectorAll(".prd-row-title")].map((r) => r.textContent);
  const checkbox = (id: string) => q(id) as HTMLInputElement;
  const started: string[] = [];
  const show = async (focus: string | null = null) => {
    started.length = 0;
    await s.render(<Prd project="shop" focus={focus} onSessionStarted={(id) => started.push(id)} />);
    await s.settle();
  };

  it("lists newest first, opens the newest and shows its reference switches", async () => {
    folder.put("login", "# Login\n\nSign in with **mail**.\n", { agentsMd: true });
    folder.put("pay", "# Payments\n");
    await show();
    expect(rows()).toEqual(["Payments", "Login"]);
    expect(q("prd-title")?.textContent).toBe("Payments");
    await click(q("prd-row-login")!);
    await s.settle();
    expect(q("prd-title")?.textContent).toBe("Login");
    expect(q("prd-body")?.innerHTML).toContain("<strong>mail</strong>");
    expect(checkbox("prd-ref-agents").checked).toBe(true);
    expect(checkbox("prd-ref-claude").checked).toBe(false);
    expect(s.host.querySelector(".doc-row.selected")?.textContent).toContain("Login");
  });

  it("opens the PRD the page names and says so when there are none", async () => {
    await show();
    expect(q("prd-view")?.textContent).toContain("Pick a PRD or create a new one.");
    expect(s.host.textContent).toContain("No PRDs yet.");
    s.done();
    s = await stage();
    folder.install(s);
    folder.put("old", "# Old\n");
    folder.put("new", "# New\n");
    await show("old");
    expect(q("prd-title")?.textContent).toBe("Old");
  });

  it("creates from a trimmed title and idea with the chosen instruction files", async () => {
    folder.put("pay", "# Payments\n");
    await show();
    await click(q("prd-new")!);
    await type(q("prd-new-title") as HTMLInputElement, "  Sign up  ");
    await type(q("prd-new-idea") as HTMLTextAreaElement, "  People need accounts.\n ");
    await click(q("prd-new-claude")!);
    await click(q("prd-create")!);
    await s.settle();
    expect(s.calls("create_prd")).toEqual([
      { project: "shop", title: "Sign up", idea: "People need accounts.", targets: ["claude"] },
    ]);
    expect(q("prd-new-form")).toBeNull();
    expect(q("prd-title")?.textContent).toBe("Sign up");
    expect(checkbox("prd-ref-claude").checked).toBe(true);
    expect(rows()).toEqual(["Sign up", "Payments"]);
    expect(s.calls("prds").length).toBe(2);
  });

  it("shows a refusal as its one sentence and keeps the form", async () => {
    folder.refuse.set("create_prd", "Enter a PRD title.");
    await show();
    await click(q("prd-new")!);
    await click(q("prd-create")!);
    await s.settle();
    expect(q("prd-error")?.textContent).toBe("Enter a PRD title.");
    expect(q("prd-new-form")).not.toBeNull();
    folder.refuse.set("prds", "Project folder does not exist.");
    s.done();
    s = await stage();
    folder.install(s);
    await show();
    expect(q("prd-error")?.textContent).toBe("Project folder does not exist.");
  });

  it("edits and saves against the text, taking the saved title", async () => {
    folder.put("login", "# Login\nold\n");
    await show();
    await click(q("prd-edit")!);
    const editor = s.host.querySelector("textarea.editor") as HTMLTextAreaElement;
    expect(editor.value).toBe("# Login\nold\n");
    expect((q("prd-save") as HTMLButtonElement).disabled).toBe(true);
    await type(editor, "# Sign in\nnew\n");
    expect(s.host.textContent).toContain("Unsaved changes");
    await click(q("prd-save")!);
    await s.settle();
    expect(s.calls("save_prd")).toEqual([{ project: "shop", slug: "login", content: "# Sign in\nnew\n" }]);
    expect(s.host.querySelector("textarea.editor")).toBeNull();
    expect(q("prd-title")?.textContent).toBe("Sign in");
    expect(rows()).toEqual(["Sign in"]);
    expect(q("prd-body")?.textContent).toContain("new");
  });

  it("keeps the draft when saving fails", async () => {
    folder.put("login", "# Login\n");
    await show();
    await click(q("prd-edit")!);
    await type(s.host.querySelector("textarea.editor") as HTMLTextAreaElement, "# Login\nmore\n");
    folder.refuse.set("save_prd", "That path leaves the project folder.");
    await click(q("prd-save")!);
    await s.settle();
    expect(q("prd-error")?.textContent).toBe("That path leaves the project folder.");
    expect((s.host.querySelector("textarea.editor") as HTMLTextAreaElement).value).toBe("# Login\nmore\n");
  });

  it("deletes only after the confirmation and opens the next PRD", async () => {
    folder.put("old", "# Old\n");
    folder.put("new", "# New\n");
    await show();
    await click(q("prd-delete")!);
    expect(q("prd-confirm")?.textContent).toContain("Delete the PRD 'New'?");
    await click(s.button("Cancel"));
    expect(q("prd-confirm")).toBeNull();
    expect(s.calls("delete_prd")).toEqual([]);
    await click(q("prd-delete")!);
    await click(q("prd-confirm-delete")!);
    await s.settle();
    expect(s.calls("delete_prd")).toEqual([{ project: "shop", slug: "new" }]);
    expect(rows()).toEqual(["Old"]);
    expect(q("prd-title")?.textContent).toBe("Old");
    expect(q("prd-error")).toBeNull();
    expect(s.calls("read_prd").filter((c) => c.slug === "new").length).toBe(1);
  });

  it("switches a reference with the negation of the document's flag", async () => {
    folder.put("login", "# Login\n", { claudeMd: true });
    await show();
    await click(q("prd-ref-agents")!);
    await s.settle();
    await click(q("prd-ref-claude")!);
    await s.settle();
    expect(s.calls("set_prd_reference")).toEqual([
      { project: "shop", slug: "login", target: "agents", enabled: true },
      { project: "shop", slug: "login", target: "claude", enabled: false },
    ]);
    expect(checkbox("prd-ref-agents").checked).toBe(true);
    expect(checkbox("prd-ref-claude").checked).toBe(false);
    expect(s.host.querySelector(".doc-row .doc-badge")?.textContent).toBe("AGENTS");
  });

  it("starts a planning session with the chosen agent, after creating with the idea", async () => {
    folder.put("login", "# Login\n");
    await show();
    const menu = q("prd-engine") as HTMLSelectElement;
    expect(menu.value).toBe("codex");
    await choose(menu, "claude");
    await click(q("prd-plan")!);
    await s.settle();
    expect(s.calls("start_prd_session")).toEqual([{ project: "shop", slug: "login", engine: "claude", idea: null }]);
    expect(started).toEqual(["session-login"]);

    await click(q("prd-new")!);
    await type(q("prd-new-title") as HTMLInputElement, "Pay");
    await type(q("prd-new-idea") as HTMLTextAreaElement, " Cards first ");
    await click(q("prd-new-plan")!);
    await click(q("prd-create")!);
    await s.settle();
    expect(s.calls("start_prd_session")[1]).toEqual({ project: "shop", slug: "pay", engine: "claude", idea: "Cards first" });
    expect(started).toEqual(["session-login", "session-pay"]);

    folder.refuse.set("start_prd_session", "The app has no brindlemor-zor to start terminal sessions with.");
    await click(q("prd-plan")!);
    await s.settle();
    expect(q("prd-error")?.textContent).toBe("The app has no brindlemor-zor to start terminal sessions with.");
    expect(started.length).toBe(2);
  });
});
