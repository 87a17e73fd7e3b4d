import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke, listen, resetBridgeForTesting } from "./bridge";

type Win = Window & {
  webkit?: unknown;
  __bmReply?: (id: number, ok: boolean, value: unknown) => void;
  __bmEvent?: (name: string, payload: unknown) => void;
};

describe("bridge over the WebKit message handler", () => {
  let sent: { id: number; name: string; args: unknown }[];
  const w = window as Win;

  beforeEach(() => {
    sent = [];
    w.webkit = { messageHandlers: { bm: { postMessage: (m: string) => sent.push(JSON.parse(m)) } } };
  });
  afterEach(() => {
    resetBridgeForTesting();
    delete w.webkit;
  });

  it("sends the name and drops undefined arguments as absent keys", () => {
    void invoke("create_issue", { project: "p", title: "t", body: undefined });
    expect(sent).toEqual([{ id: expect.any(Number), name: "create_issue", args: { project: "p", title: "t" } }]);
  });

  it("resolves with the reply's value and rejects with its sentence", async () => {
    const good = invoke("home_info");
    const bad = invoke("nope");
    w.__bmReply!(sent[1].id, false, "Command nope not found");
    w.__bmReply!(sent[0].id, true, { platform: "linux" });
    await expect(good).resolves.toEqual({ platform: "linux" });
    await expect(bad).rejects.toBe("Command nope not found");
  });

  it("ignores a reply to an id it never sent and a second reply to one id", async () => {
    const call = invoke("home_info");
    w.__bmReply!(9999, true, "stray");
    w.__bmReply!(sent[0].id, true, 1);
    w.__bmReply!(sent[0].id, true, 2);
    await expect(call).resolves.toBe(1);
  });

  it("never lets an answer meant for the page before a reload resolve a call of the new page", async () => {
    void invoke("list_projects");
    const before = sent[0].id;
    resetBridgeForTesting();
    const call = invoke("messages", { project: "p", channel: "general" });
    expect(sent[1].id).not.toBe(before);
    expect(Number.isSafeInteger(sent[1].id)).toBe(true);
    w.__bmReply!(before, true, []);
    w.__bmReply!(sent[1].id, true, [{ id: 1 }]);
    await expect(call).resolves.toEqual([{ id: 1 }]);
  });

  it("delivers events to every listener until it stops listening", async () => {
    const seen: unknown[] = [];
    const stopA = await listen("hub-changed", (p) => seen.push(["a", p]));
    await listen("hub-changed", (p) => seen.push(["b", p]));
    w.__bmEvent!("hub-changed", { project: "x" });
    stopA();
    w.__bmEvent!("hub-changed", 2);
    w.__bmEvent!("other", 3);
    expect(seen).toEqual([
      ["a", { project: "x" }],
      ["b", { project: "x" }],
      ["b", 2],
    ]);
  });
});

describe("bridge without any carrier", () => {
  afterEach(() => resetBridgeForTesting());

  it("rejects with one sentence instead of throwing", async () => {
    await expect(invoke("home_info")).rejects.toBe("The desktop program cannot be reached from this page.");
  });
});
