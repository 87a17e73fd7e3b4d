import { describe, expect, it } from "vitest";
import type { MailPreset } from "../api/mail";
import {
  accountColor, accountInput, accountTag, chooseProvider, defaultProject, emptyAccountForm, fitColumns, hostOf, initials,
  overlayMarks, readColumns, remindTimes, typeAddress, type PendingMark,
} from "./mailLogic";
import type { MailSummary } from "../api/mail";

const presets: MailPreset[] = [
  { id: "gmail", name: "Gmail", imapHost: "imap.gmail.com", imapPort: 993, imapTls: "implicit", smtpHost: "smtp.gmail.com", smtpPort: 465, smtpTls: "implicit", domains: ["gmail.com", "googlemail.com"] },
  { id: "icloud", name: "iCloud", imapHost: "imap.mail.me.com", imapPort: 993, imapTls: "implicit", smtpHost: "smtp.mail.me.com", smtpPort: 587, smtpTls: "startTls", domains: ["icloud.com", "me.com", "mac.com"] },
];

describe("the account form", () => {
  it("switches the provider from the typed address's domain, in any case", () => {
    const form = typeAddress(emptyAccountForm(), "kim@ME.com", presets);
    expect(form).toMatchObject({ provider: "icloud", smtpHost: "smtp.mail.me.com", smtpPort: "587", smtpTls: "startTls", advanced: false });
  });
  it("leaves the provider alone for an address without @ or an unknown domain", () => {
    const custom = chooseProvider(emptyAccountForm(), "custom", presets);
    expect(custom.advanced).toBe(true);
    expect(typeAddress(custom, "kim.me.com", presets).provider).toBe("custom");
    expect(typeAddress(custom, "kim@corp.example", presets)).toMatchObject({ provider: "custom", imapHost: "imap.gmail.com" });
  });
  it.each([
    ["", "", 993, 465],
    ["abc", "4x5", 993, 465],
    ["0", "0", 993, 465],
    [" 1143 ", "2525", 1143, 2525],
  ])("sends ports %j and %j as %i and %i", (imap, smtp, imapPort, smtpPort) => {
    const form = { ...emptyAccountForm(), imapPort: imap, smtpPort: smtp };
    expect(accountInput(form)).toMatchObject({ imapPort, smtpPort });
  });
  it("trims the address and hosts, drops an empty name and keeps the password as typed", () => {
    const input = accountInput({ ...emptyAccountForm(), email: " a@b.c ", label: "  ", password: " pass word ", imapHost: " h " });
    expect(input).not.toHaveProperty("label");
    expect(input).toMatchObject({ email: "a@b.c", password: " pass word ", imapHost: "h", provider: "gmail" });
    expect(input).not.toHaveProperty("username");
  });
});

describe("hostOf", () => {
  it.each([
    ["HTTPS://User:Pw@Mail.Example.COM:8443/inbox?x=1#top", "mail.example.com"],
    ["http://mail.naver.com", "mail.naver.com"],
    ["mail.example.com/path", "mail.example.com"],
    ["a@b@Host.Example?q", "host.example"],
  ])("%s is %s", (site, host) => expect(hostOf(site)).toBe(host));
});

describe("remindTimes", () => {
  const ids = (d: Date) => remindTimes(d).map((t) => t.id);
  it("offers the evening only when it is more than half an hour away", () => {
    expect(ids(new Date(2026, 11, 29, 17, 29))).toContain("evening");
    expect(ids(new Date(2026, 11, 29, 17, 30))).not.toContain("evening");
  });
  it("on a Sunday offers tomorrow but not the same Monday twice", () => {
    const sunday = new Date(2026, 11, 27, 10, 0);
    expect(sunday.getDay()).toBe(0);
    expect(ids(sunday)).toEqual(["tomorrow", "evening"]);
  });
  it("on a Monday offers the next week's Monday at 9", () => {
    const monday = new Date(2026, 11, 28, 20, 0);
    const next = remindTimes(monday).find((t) => t.id === "monday")!;
    expect([next.at.getDate(), next.at.getDay(), next.at.getHours()]).toEqual([4, 1, 9]);
  });
});

describe("columns", () => {
  it("keep wanted widths within their bounds on a wide page", () => {
    expect(fitColumns(0, { rail: 90, list: 100 })).toEqual({ rail: 150, list: 240 });
    expect(fitColumns(1400, { rail: 400, list: 2000 })).toEqual({ rail: 340, list: 740 });
  });
  it("shrink on a narrow page so the reader keeps its share", () => {
    const fitted = fitColumns(600, { rail: 204, list: 320 });
    expect(fitted).toEqual({ rail: 132, list: 204 });
    expect(600 - fitted.rail - fitted.list).toBeGreaterThanOrEqual(160);
  });
  it("read back the defaults from a damaged entry", () => {
    expect(readColumns("{oops")).toEqual({ rail: 204, list: 320 });
    expect(readColumns('{"rail":180,"list":300}')).toEqual({ rail: 180, list: 300 });
  });
});

describe("rows and senders", () => {
  it("tag rows by domain unless it is a common webmail", () => {
    expect(accountTag("kim@company.co.kr", "Work")).toBe("company");
    expect(accountTag("kim@gmail.com", "Personal account")).toBe("Personal acc");
    expect(accountTag("kim@naver.com", "")).toBe("naver");
  });
  it("colour an account by a wrapping hash of its id", () => {
    expect(accountColor("")).toBe("#0a84ff");
    expect(accountColor("a")).toBe("#30d158"); // 97 % 6 = 1
    // A long id overflows 32 bits; its colour stays one of the six.
    expect(["#0a84ff", "#30d158", "#ff9f0a", "#bf5af2", "#ff375f", "#64d2ff"]).toContain(accountColor("x".repeat(40)));
  });
  it.each([
    ["", "?"],
    ["  bob kim  ", "BK"],
    ["alice@example.com", "AL"],
    ["김 철수", "김철"],
  ])("initials of %j are %s", (name, letters) => expect(initials(name)).toBe(letters));
});

describe("defaultProject", () => {
  const p = (key: string, name: string, path: string) => ({ key, name, path });
  it("prefers the assistant under the program's projects folder", () => {
    const list = [p("a", "assistant", "/w/assistant"), p("b", "assistant", "/home/u/Brindlemor/projects/assistant/"), p("c", "web", "/w/web")];
    expect(defaultProject(list, "c")).toBe("b");
    expect(defaultProject(list.slice(0, 1).concat(list[2]), "c")).toBe("a");
  });
  it("falls back to the page's project, then the first, then none", () => {
    expect(defaultProject([p("x", "x", "/x"), p("y", "y", "/y")], "y")).toBe("y");
    expect(defaultProject([p("x", "x", "/x")], "  ")).toBe("x");
    expect(defaultProject([], "y")).toBe("y");
    expect(defaultProject([], null)).toBe(null);
  });
});

describe("overlayMarks", () => {
  const row = (id: number, more: Partial<MailSummary> = {}): MailSummary => ({
    id, accountId: "a", accountEmail: "a@x.test", folder: "INBOX", role: "inbox", subject: `s${id}`, fromName: "", fromAddr: "b@x.test",
    toAddrs: "", date: 0, snippet: "", unread: true, starred: false, hasAttachments: false, ...more,
  });
  const mark = (over: Partial<PendingMark>): PendingMark => ({ seq: 1, folder: "inbox", patch: {}, gone: false, confirmed: null, ...over });

  it("keeps a star made while the read ran, and a removal unconfirmed, over the rows it brought", () => {
    const pending = new Map([
      [1, mark({ patch: { starred: true } })],
      [2, mark({ gone: true })],
      [3, mark({ patch: { unread: false }, confirmed: 9 })],
    ]);
    const { rows, kept } = overlayMarks([row(1), row(2), row(3)], pending, 5, "inbox");
    expect(rows.map((r) => [r.id, r.starred, r.unread])).toEqual([
      [1, true, true],
      [3, false, false],
    ]);
    expect(kept).toBe(3);
    expect([...pending.keys()]).toEqual([1, 2, 3]);
  });
  it("forgets marks the server confirmed before the read began: the rows hold them", () => {
    const pending = new Map([
      [1, mark({ patch: { starred: true }, confirmed: 4 })],
      [7, mark({ gone: true, confirmed: 2 })],
    ]);
    const { rows, kept } = overlayMarks([row(1, { starred: false })], pending, 5, "inbox");
    expect(rows[0].starred).toBe(false);
    expect(kept).toBe(0);
    expect(pending.size).toBe(0);
  });
  it("hides a removed row only in the folder it left", () => {
    const pending = new Map([[1, mark({ gone: true, folder: "inbox" })]]);
    expect(overlayMarks([row(1)], pending, 5, "archive").rows.map((r) => r.id)).toEqual([1]);
    expect(overlayMarks([row(1)], pending, 5, "inbox").rows).toEqual([]);
  });
});
