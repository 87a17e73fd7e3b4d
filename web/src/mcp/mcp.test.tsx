import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { click, stage, type, type Stage } from "../board/pageTest";
import type { McpServersPage, RegistryServer } from "../api/mcp";
import { McpServers } from "./McpServers";

const page = (extra: Partial<McpServersPage> = {}): McpServersPage => ({
  builtIn: [
    { name: "brindlemor", mode: "perSession" },
    { name: "brackenloom", mode: "off" },
  ],
  servers: [],
  hub: {
    enabled: false, installed: false, npxAvailable: true, daemonRunning: false,
    configPath: "/home/u/.velmora-mcp/config.json", commandSummary: "", subMcps: [],
  },
  ...extra,
});

describe("the MCP servers page", () => {
  let s: Stage;
  let answer: McpServersPage | string;
  const rows = (section: string) =>
    [...s.host.querySelectorAll(`section[aria-label="${section}"] .mcp-row`)].map((r) =>
      [...r.children].map((c) => c.textContent).join("|"),
    );

  beforeEach(async () => {
    s = await stage();
    answer = page();
    s.fw.answers.set("mcp_servers_page", () => {
      if (typeof answer === "string") throw answer;
      return answer;
    });
  });
  afterEach(() => s.done());

  it("shows the built-in servers, an empty registry and an idle hub", async () => {
    await s.render(<McpServers />);
    await s.waitFor(() => s.host.textContent?.includes("Built-in servers"));
    expect(s.calls("mcp_servers_page")).toEqual([{}]);
    expect(rows("Built-in servers")).toEqual(["brindlemor|Per session", "brackenloom|Off"]);
    expect(s.host.textContent).toContain("No MCP servers added yet.");
    expect(s.host.textContent).toContain("The hub is not used");
    expect(s.host.textContent).toContain("Not installed · Can run through npx");
    expect(s.host.textContent).toContain("/home/u/.velmora-mcp/config.json");
    expect(s.host.textContent).toContain("The hub has no servers.");
  });

  it("lists the added servers by kind and state, and the hub's own servers", async () => {
    answer = page({
      builtIn: [{ name: "brindlemor", mode: "perSession" }, { name: "brackenloom", mode: "shared" }],
      servers: [
        { name: "docs", command: "", args: [], env: {}, url: "https://docs.example.com/mcp", headers: {}, start: "",
          enabled: true, isRemote: true, isShared: false, summary: "https://docs.example.com/mcp" },
        { name: "tool", command: "/opt/tool", args: ["-v"], env: {}, url: "", headers: {}, start: "",
          enabled: false, isRemote: false, isShared: false, summary: "/opt/tool -v" },
        { name: "shared", command: "", args: [], env: {}, url: "http://127.0.0.1:7000/mcp", headers: {}, start: "serve",
          enabled: true, isRemote: true, isShared: true, summary: "http://127.0.0.1:7000/mcp" },
      ],
      hub: {
        enabled: true, installed: true, npxAvailable: true, daemonRunning: true, configPath: "/h/config.json",
        commandSummary: "/usr/bin/velmora-mcp serve",
        subMcps: [{ name: "alpha", transport: "http", enabled: true, sessionMode: "per-session", summary: "https://a", autoUpdate: true }],
      },
    });
    await s.render(<McpServers />);
    await s.waitFor(() => s.host.querySelector('[data-server="docs"]'));
    expect(rows("Built-in servers")[1]).toBe("brackenloom|Shared");
    expect(rows("Added servers")).toEqual([
      "docs|Remote|https://docs.example.com/mcp|On|CheckRemove",
      "tool|Local program|/opt/tool -v|Off|CheckRemove",
      "shared|Shared process|http://127.0.0.1:7000/mcp|On|CheckRemove",
    ]);
    expect(s.host.querySelector('[data-server="tool"]')!.className).toContain("mcp-disabled");
    expect(rows("MCP hub")).toEqual(["alpha|http|https://a|Per session|Auto update|On"]);
    expect(s.host.textContent).toContain("Agents get their servers through the hub");
    expect(s.host.textContent).toContain("/usr/bin/velmora-mcp serve");
    expect(s.host.textContent).not.toContain("Can run through npx");
  });

  it("says when the page cannot be read, and reads it again on refresh", async () => {
    answer = "disk gone";
    await s.render(<McpServers />);
    const alert = await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(alert.textContent).toBe("The MCP servers could not be read. (disk gone)");
    answer = page();
    await s.render(<McpServers key="again" />);
    await s.waitFor(() => s.host.textContent?.includes("Built-in servers"));
    await click(s.button("Refresh"));
    await s.settle();
    expect(s.calls("mcp_servers_page").length).toBe(3);
  });

  it("adds, switches, removes and checks servers through their commands", async () => {
    const tool: RegistryServer = { name: "tool", command: "tool", args: [], env: {}, url: "", headers: {}, start: "",
      enabled: true, isRemote: false, isShared: false, summary: "tool" };
    s.fw.answers.set("mcp_server_add", (args) => {
      if ((args as { name: string }).name === "1x") throw "A name starts with a letter and has only letters, digits, - and _.";
      return page({ servers: [tool] });
    });
    s.fw.answers.set("mcp_server_toggle", () => page({ servers: [{ ...tool, enabled: false }] }));
    s.fw.answers.set("mcp_server_remove", () => page());
    s.fw.answers.set("mcp_server_check", () => ({ state: "failed", reason: "it ended without answering" }));
    await s.render(<McpServers />);
    await s.waitFor(() => s.host.querySelector("form"));
    const input = (name: string) => s.host.querySelector(`[name="${name}"]`) as HTMLInputElement;

    await type(input("name"), "1x");
    await type(input("target"), "tool --stdio");
    await click(s.button("Add"));
    const refusal = await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(refusal.textContent).toBe("A name starts with a letter and has only letters, digits, - and _.");
    expect(input("name").value).toBe("1x");

    await type(input("name"), "tool");
    await type(input("extra"), "A=1");
    await click(s.button("Add"));
    await s.waitFor(() => s.host.querySelector('[data-server="tool"]'));
    expect(s.calls("mcp_server_add").at(-1)).toEqual({ name: "tool", target: "tool --stdio", extra: "A=1", start: "" });
    expect(s.host.querySelector('[role="alert"]')).toBeNull();
    expect(input("name").value).toBe("");

    await click(s.host.querySelector('[aria-label="Turn tool off"]')!);
    await s.waitFor(() => s.host.querySelector('[data-server="tool"].mcp-disabled'));
    expect(s.calls("mcp_server_toggle")).toEqual([{ name: "tool", enabled: false }]);

    await click(s.button("Check"));
    const status = await s.waitFor(() => s.host.querySelector('[role="status"]'));
    await s.waitFor(() => status.textContent?.startsWith("Not answering"));
    expect(status.textContent).toBe("Not answering: it ended without answering");
    expect(s.calls("mcp_server_check")).toEqual([{ name: "tool" }]);

    await click(s.button("Remove"));
    await s.waitFor(() => s.host.textContent?.includes("No MCP servers added yet."));
    expect(s.calls("mcp_server_remove")).toEqual([{ name: "tool" }]);
  });

  it("switches the hub through its command and shows the state the answer holds", async () => {
    const on = page({ hub: { ...page().hub, enabled: true } });
    s.fw.answers.set("mcp_hub_toggle", (args) => {
      if ((args as { enabled: boolean }).enabled) return on;
      throw "Permission denied (os error 13)";
    });
    await s.render(<McpServers />);
    const hubSwitch = () => s.host.querySelector('[role="switch"]') as HTMLButtonElement;
    await s.waitFor(() => hubSwitch());
    expect(hubSwitch().getAttribute("aria-checked")).toBe("false");
    expect(hubSwitch().getAttribute("aria-label")).toBe("MCP hub");
    await click(hubSwitch());
    await s.waitFor(() => hubSwitch().getAttribute("aria-checked") === "true");
    expect(s.calls("mcp_hub_toggle")).toEqual([{ enabled: true }]);
    expect(s.host.textContent).toContain("Agents get their servers through the hub");
    // A refused switch keeps the page as it was and says why.
    await click(hubSwitch());
    const alert = await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(alert.textContent).toBe("Permission denied (os error 13)");
    expect(s.calls("mcp_hub_toggle")).toEqual([{ enabled: true }, { enabled: false }]);
    expect(hubSwitch().getAttribute("aria-checked")).toBe("true");
  });
});
