import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { more } from "../api/apiMore";
import { mountHost, renderInto, unmountHost, waitFor } from "../testing/dom";
import { ConnectPhone } from "./ConnectPhone";

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  ({ host, root } = mountHost());
});
afterEach(async () => {
  vi.restoreAllMocks();
  await unmountHost({ host, root });
});

const answer = { code: "123456", name: "Mac", host: "10.0.0.2", port: 7386, fingerprint: "aaaa bbbb cccc dddd", listening: true };

describe("the Connect Phone dialog", () => {
  it("says when the computer's key was made anew, and only then", async () => {
    for (const keyChanged of [true, false]) {
      vi.spyOn(more, "phoneStatus").mockResolvedValue({ ...answer, keyChanged });
      await renderInto(root, <ConnectPhone key={String(keyChanged)} onClose={() => undefined} />);
      await waitFor(() => document.querySelector("[data-testid=phone-code]"));
      const notice = document.querySelector("[data-testid=phone-key-changed]");
      if (keyChanged) {
        expect(notice?.getAttribute("role")).toBe("alert");
        expect(notice?.textContent).toMatch(/must connect again|다시 연결해야/);
      } else {
        expect(notice).toBeNull();
      }
    }
  });
});
