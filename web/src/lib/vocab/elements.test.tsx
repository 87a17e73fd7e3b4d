import { afterEach, describe, expect, it } from "vitest";
import { isEditable, isHidden, mayTakeFocus } from "./elements";

function html(markup: string): void {
  document.body.innerHTML = markup;
}
const byId = (id: string) => document.getElementById(id)!;

afterEach(() => {
  document.body.innerHTML = "";
});

describe("elements", () => {
  it("tells hidden elements", () => {
    html(`
      <div id="shown">a</div>
      <div hidden><span id="inHidden">b</span></div>
      <div style="display:none"><span id="inNone">c</span></div>
      <span id="invisible" style="visibility:hidden">d</span>
      <div style="visibility:hidden"><span id="inInvisible">e</span></div>
    `);
    const detached = document.createElement("div");
    expect(["shown", "inHidden", "inNone", "invisible", "inInvisible"].map((id) => isHidden(byId(id)))).toEqual([false, true, true, true, true]);
    expect(isHidden(detached)).toBe(true);
  });

  it("tells the elements that take typing", () => {
    html(`
      <input id="i"><textarea id="t"></textarea><select id="s"></select>
      <div id="ce" contenteditable=""></div><div id="ct" contenteditable="true"></div>
      <div id="cp" contenteditable="plaintext-only"></div><div id="cf" contenteditable="false"></div><button id="b"></button>
    `);
    expect(["i", "t", "s", "ce", "ct", "cp", "cf", "b"].map((id) => isEditable(byId(id)))).toEqual([true, true, true, true, true, true, false, false]);
  });

  it("lets the focus move only where it takes nothing from the user", () => {
    html(`
      <input id="field"><input id="other"><button id="button">b</button>
      <div role="dialog"><button id="inDialog">x</button><input id="dialogField"></div>
      <input id="hiddenField" hidden>
    `);
    expect(mayTakeFocus(byId("field"))).toBe(true); // nothing focused
    expect(mayTakeFocus(byId("hiddenField"))).toBe(false);
    expect(mayTakeFocus(null)).toBe(false);
    byId("field").focus();
    expect(mayTakeFocus(byId("field"))).toBe(true); // already there
    expect(mayTakeFocus(byId("other"))).toBe(false); // the user types elsewhere
    byId("button").focus();
    expect(mayTakeFocus(byId("other"))).toBe(true);
    byId("inDialog").focus();
    expect(mayTakeFocus(byId("other"))).toBe(false); // a dialog is open without it
    expect(mayTakeFocus(byId("dialogField"))).toBe(true);
  });
});
