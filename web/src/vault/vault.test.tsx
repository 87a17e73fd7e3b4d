import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, stage, type, type Stage } from "../board/pageTest";
import type { VaultForm, VaultItemView } from "../api/vault";
import { Vault, VAULT_LOCK_MS } from "./Vault";
import { buildDraft, codeText } from "./vaultModel";

const card: VaultItemView = {
  id: "c1", name: "Visa 1111", kind: "card", summary: "Visa •••• 1111", secret: true, projects: 2,
  projectNames: ["alpha", "beta"],
};
const login: VaultItemView = { id: "l1", name: "Site", kind: "login", summary: "me", secret: false, projects: 0 };
const cardForm: VaultForm = {
  id: "c1", kind: "card", fields: { name: "Visa 1111", expiry: "12/25", username: "" }, kept: ["password", "cvc"],
  projects: [], allProjects: true, fileName: "", updated: "2026-01-01T00:00:00Z",
};

// The words name the keyring after the system the test runs on.
const OPEN_KEYRING = /Open (keyring|Keychain|Credential Manager)/;

describe("the Info tab", () => {
  let s: Stage;
  let unlocked: boolean;
  const text = () => s.host.textContent ?? "";
  const byLabel = (label: string) => s.host.querySelector(`[aria-label="${label}"]`) as HTMLElement;
  const input = (label: string) =>
    [...s.host.querySelectorAll("label")].find((l) => l.querySelector("span")?.textContent === label)!
      .querySelector("input, textarea") as HTMLInputElement;

  beforeEach(async () => {
    s = await stage();
    unlocked = false;
    s.fw.answers.set("vault_items", () => {
      if (!unlocked) throw "The 'Info' tab is locked.";
      return [card, login];
    });
    s.fw.answers.set("vault_unlock", () => {
      unlocked = true;
      return [card, login];
    });
    s.fw.answers.set("vault_lock", () => {
      unlocked = false;
      return null;
    });
    s.fw.answers.set("info_auto_sign_in", () => true);
    s.fw.answers.set("vault_reveal", () => "4111111111111111 · CVC 987");
    s.fw.answers.set("projects", () => [
      { key: "a", name: "alpha", path: "/p/alpha" },
      { key: "x", name: "no path", path: null },
    ]);
  });
  afterEach(() => {
    s.done();
    vi.useRealTimers();
  });

  it("stays locked until the owner confirms and says a cancelled check in its own words", async () => {
    s.fw.answers.set("vault_unlock", () => {
      throw "Authentication was cancelled";
    });
    await s.render(<Vault insideMainWindow />);
    expect(text()).toContain("Saved info is locked");
    expect(s.calls("vault_items")).toHaveLength(1); // asked once whether the tab is still open
    await click(s.button("Unlock"));
    await s.settle();
    expect(text()).toContain("Authentication was cancelled. Saved info stays locked.");
    s.fw.answers.set("vault_unlock", () => {
      throw "The Keychain is locked: open it to use the saved info (stand-in lock file).";
    });
    await click(s.button("Unlock"));
    await s.settle();
    expect(text()).toContain("The Keychain is locked: open it to use the saved info (stand-in lock file).");
  });

  it("opens a locked keyring from the locked face and unlocks again", async () => {
    document.documentElement.setAttribute("data-platform", "linux");
    let keyringOpen = false;
    s.fw.answers.set("vault_unlock", () => {
      if (!keyringOpen) throw "The Keychain is locked: open it to use the saved info (the keyring is locked).";
      unlocked = true;
      return [card, login];
    });
    s.fw.answers.set("mail_unlock_key_store", () => {
      throw "The keyring stayed locked (the unlock window was dismissed); the key stays in vault.key.";
    });
    try {
      await s.render(<Vault insideMainWindow />);
      expect(text()).not.toMatch(OPEN_KEYRING);
      await click(s.button("Unlock"));
      await s.waitFor(() => OPEN_KEYRING.test(text()));
      await click(s.button(OPEN_KEYRING));
      await s.waitFor(() => text().includes("The keyring stayed locked (the unlock window was dismissed)"));
      expect(s.calls("vault_unlock")).toHaveLength(1);
      s.fw.answers.set("mail_unlock_key_store", () => {
        keyringOpen = true;
        return { place: "Secret Service", inFile: false, needsFile: false, reason: "", canMove: false, locked: false };
      });
      await click(s.button(OPEN_KEYRING));
      await s.waitFor(() => text().includes("2 items"));
      expect(s.calls("vault_unlock")).toHaveLength(2);
      expect(s.calls("mail_unlock_key_store")).toHaveLength(2);
    } finally {
      document.documentElement.removeAttribute("data-platform");
    }
  });

  it("lists the items after the unlock and shows one value on request", async () => {
    await s.render(<Vault insideMainWindow />);
    await click(s.button("Unlock"));
    await s.waitFor(() => text().includes("2 items"));
    expect(s.calls("info_auto_sign_in")).toHaveLength(1);
    expect(text()).toContain("alpha, beta");
    expect(text()).toContain("All projects");
    expect(text()).not.toContain("4111111111111111");
    expect(s.host.querySelectorAll(".vault-value")).toHaveLength(1); // the login has nothing to show
    await click(s.button("Show"));
    await s.waitFor(() => text().includes("4111111111111111 · CVC 987"));
    expect(s.calls("vault_reveal")).toEqual([{ id: "c1" }]);
    await click(s.button("Hide"));
    expect(text()).not.toContain("4111111111111111");
  });

  it("opens on a tab the command side still holds open, and locks after 300 seconds", async () => {
    unlocked = true;
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await s.render(<Vault insideMainWindow />);
    await s.waitFor(() => text().includes("2 items"));
    expect(s.calls("vault_unlock")).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(VAULT_LOCK_MS - 5000);
    });
    expect(s.calls("vault_lock")).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(s.calls("vault_lock")).toHaveLength(1);
    expect(text()).toContain("Saved info is locked");
  });

  it("edits a card without ever showing its stored secrets and sends only what was typed", async () => {
    s.fw.answers.set("vault_form", () => cardForm);
    let saved: unknown = null;
    s.fw.answers.set("vault_save", (args) => {
      saved = args.draft;
      throw "changed";
    });
    unlocked = true;
    await s.render(<Vault insideMainWindow />);
    await click(byLabel("Edit Visa 1111"));
    await s.waitFor(() => text().includes("Card number"));
    const number = input("Card number");
    expect(number.value).toBe("");
    expect(number.type).toBe("password");
    expect(number.placeholder).toBe("Type only to change it");
    expect(input("CVC").placeholder).toBe("Type only to change it");
    expect(input("Expiry").value).toBe("12/25");
    await type(input("Expiry"), "01/27");
    await click(s.button("Save"));
    await s.settle();
    expect(saved).toEqual({
      kind: "card", fields: { expiry: "01/27" }, projects: [], allProjects: true, id: "c1", updated: cardForm.updated,
    });
    expect(text()).toContain("This item was changed somewhere else. Close it and open it again.");
    expect(input("Expiry").value).toBe("01/27"); // the form stays with what was typed
  });

  it("refuses a document over 25 MiB before asking the vault", async () => {
    unlocked = true;
    s.fw.answers.set("vault_save", () => "new-id");
    await s.render(<Vault insideMainWindow />);
    await click(s.button("Add info"));
    await click(s.button("Document"));
    const picker = s.host.querySelector('[data-testid="vault-file"]') as HTMLInputElement;
    const big = new File(["x"], "scan.pdf");
    Object.defineProperty(big, "size", { value: 26_214_401 });
    await act(async () => {
      Object.defineProperty(picker, "files", { value: [big], configurable: true });
      picker.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(text()).toContain("scan.pdf");
    await click(s.button("Save"));
    await s.settle();
    expect(text()).toContain("The file is too large to open.");
    expect(s.calls("vault_save")).toHaveLength(0);
  });

  it("deletes only on the second press and reloads", async () => {
    unlocked = true;
    s.fw.answers.set("vault_form", () => cardForm);
    s.fw.answers.set("vault_delete", () => null);
    await s.render(<Vault insideMainWindow />);
    await click(byLabel("Edit Visa 1111"));
    await s.waitFor(() => text().includes("Card number"));
    await click(s.button("Delete"));
    expect(s.calls("vault_delete")).toHaveLength(0);
    await click(s.button("Press again to delete"));
    await s.settle();
    expect(s.calls("vault_delete")).toEqual([{ id: "c1" }]);
    expect(s.calls("vault_items").length).toBeGreaterThanOrEqual(2);
  });
});

describe("the form's rules", () => {
  it("sends a chosen file only for the kinds that keep one", () => {
    const file = { name: "k.pem", data: "a2V5" };
    const base = { form: null, typed: { name: "K" }, projects: ["/p"], allProjects: false, file };
    expect(buildDraft({ ...base, kind: "file" }).file).toEqual(file);
    expect(buildDraft({ ...base, kind: "note" }).file).toBeUndefined();
    expect(buildDraft({ ...base, kind: "note", allProjects: true }).projects).toEqual([]);
  });

  it.each([
    ["luhn", "Check the card number."],
    ["number", "Check the card number."],
    ["reserved", "The app uses this variable itself. Choose another name."],
    ["The saved info could not be opened: x", "The saved info could not be opened: x"],
  ])("says %s as %s", async (code, sentence) => {
    const s = await stage();
    const { useWords } = await import("../i18n");
    let said = "";
    function Probe() {
      said = codeText(useWords(), code);
      return null;
    }
    await import("../i18n/vaultTexts");
    await s.render(<Probe />);
    expect(said).toBe(sentence);
    s.done();
  });
});
