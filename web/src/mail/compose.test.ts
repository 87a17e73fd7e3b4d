import { describe, expect, it } from "vitest";

import { agentReplyBody, htmlText, prefixedSubject, quotedReplyBody, replyAllCc, replyDate } from "./compose";

const mail = {
  fromName: "Bob Kim",
  fromAddr: "bob@example.test",
  date: Date.UTC(2026, 11, 26, 10, 0),
  bodyText: "Are you free?\nFriday works for me.",
  bodyHtml: "",
  snippet: "Are you free?",
};

describe("reply contents", () => {
  it.each([
    ["Dinner", "Re: ", "Re: Dinner"],
    ["RE: Dinner", "Re: ", "RE: Dinner"],
    ["re: dinner", "Re: ", "re: dinner"],
    ["Fwd: Plan", "Re: ", "Re: Fwd: Plan"],
    ["fwd: Plan", "Fwd: ", "fwd: Plan"],
    ["", "Re: ", "Re: "],
  ] as const)("%j with %j is %j", (subject, prefix, expected) => {
    expect(prefixedSubject(subject, prefix)).toBe(expected);
  });

  it("quotes every line of the original under the date line", () => {
    expect(quotedReplyBody(mail, "en")).toBe(
      `\n\nOn ${replyDate(mail.date, "en")}, Bob Kim wrote:\n> Are you free?\n> Friday works for me.`,
    );
    const nameless = { ...mail, fromName: "", bodyText: " ", bodyHtml: "<p>Hi<script>x()</script></p><style>p{}</style>" };
    expect(quotedReplyBody(nameless, "en").endsWith("bob@example.test wrote:\n> Hi")).toBe(true);
    expect(quotedReplyBody({ ...nameless, bodyHtml: "" }, "en").endsWith("wrote:\n> Are you free?")).toBe(true);
  });

  it("puts the original after an agent's reply, not quoted", () => {
    expect(agentReplyBody("Yes, Friday.", mail, "en")).toBe(
      `Yes, Friday.\n\n--- Bob Kim (${replyDate(mail.date, "en")}) ---\nAre you free?\nFriday works for me.`,
    );
  });

  it("keeps at most two line breaks of an HTML body", () => {
    expect(htmlText("<div>a</div>\n\n\n\n<div>b</div>")).not.toMatch(/\n{3}/);
  });
});

describe("replyAllCc", () => {
  it.each([
    ["Alice <ALICE@example.test>, carol@example.test", "dan@example.test, bob@example.test", "carol@example.test, dan@example.test"],
    ["alice@example.test", "", ""],
    [" , carol@example.test ,", " ", "carol@example.test"],
  ])("%j and %j copy %j", (to, cc, expected) => {
    expect(replyAllCc(to, cc, "alice@example.test", "Bob@example.test")).toBe(expected);
  });
});
