import { describe, expect, it } from "vitest";
import { shownAddress, webhookExamples } from "./WebhookPart";

describe("the webhook part", () => {
  it("gives out the relay address when there is one", () => {
    const local = { url: "http://10.0.0.2:7386/hook/v1/shop-1a2b/tok", curl: "", listening: true, allowPrivileged: false };
    expect(shownAddress(local)).toBe(local.url);
    expect(shownAddress({ ...local, relayUrl: "https://relay.test/v1/to/r1/hook/v1/shop-1a2b/tok" })).toBe(
      "https://relay.test/v1/to/r1/hook/v1/shop-1a2b/tok",
    );
  });

  it("lists the calls under the address and the deep links with its token", () => {
    const lines = webhookExamples("http://h:1/hook/v1/my shop/t+k", "my shop");
    expect(lines).toEqual([
      "POST http://h:1/hook/v1/my shop/t+k/ask",
      "POST http://h:1/hook/v1/my shop/t+k/ask/<bot>",
      "GET http://h:1/hook/v1/my shop/t+k/bots",
      "GET http://h:1/hook/v1/my shop/t+k/bots/<bot>",
      "POST http://h:1/hook/v1/my shop/t+k/bots/<bot>/check",
      "GET http://h:1/hook/v1/my shop/t+k/events",
      "brindlemor://bot/ask?project=my%20shop&bot=<bot>&request=...&token=t%2Bk",
      "brindlemor://bot/open?project=my%20shop&bot=<bot>&token=t%2Bk",
    ]);
    expect(webhookExamples("http://h:1/", "p")[7]).toBe("brindlemor://bot/open?project=p&bot=<bot>&token=<token>");
  });
});
