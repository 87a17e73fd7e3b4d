import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startBrowser, startHost } from "./host.mjs";

describe("front end over the loopback transport", () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost();
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it("shows the data folder that home_info answers", async () => {
    const page = await browser.newPage();
    await page.goto(`${host.origin}/?bmToken=${host.token}`);
    const dataDir = page.getByTestId("data-dir");
    await dataDir.waitFor({ timeout: 15000 });
    assert.equal(await dataDir.textContent(), process.env.BRINDLEMOR_HOME);
    assert.equal(await page.getByTestId("platform").textContent(), "linux");
    await page.close();
  });

  it("delivers a window event to the page", async () => {
    const page = await browser.newPage();
    await page.goto(`${host.origin}/?bmToken=${host.token}`);
    await page.getByTestId("data-dir").waitFor({ timeout: 15000 });
    // The event stream may open a moment after the page; send until it is seen.
    const link = "brindlemor://bot/ask?name=scout";
    const seen = page.getByTestId("deep-link");
    for (let i = 0; i < 50 && !(await seen.count()); i++) {
      host.emit("deep-link", link);
      await page.waitForTimeout(100);
    }
    assert.equal(await seen.textContent(), link);
    await page.close();
  });

  it("shows the refusal when the page holds a wrong token", async () => {
    const page = await browser.newPage();
    await page.goto(`${host.origin}/?bmToken=wrong`);
    const error = page.getByRole("alert");
    await error.waitFor({ timeout: 15000 });
    assert.ok((await error.textContent()).length > 0);
    assert.equal(await page.getByTestId("data-dir").count(), 0);
    await page.close();
  });
});
