import { describe, expect, it } from "vitest";
import { addressLine, readPhoneStatus, shownCode } from "./status";

const words = { phoneKey: "Key", phoneAway: "Reachable away from Wi-Fi", phoneUnreachable: (f: string) => `Phones cannot reach this computer: ${f}` };

describe("the phone status as the dialog shows it", () => {
  it("splits a six-character code and leaves any other as it is", () => {
    expect(shownCode("123456")).toBe("123 456");
    expect(shownCode("12345")).toBe("12345");
    expect(shownCode("")).toBe("");
  });

  it("says where phones reach the computer, or why they cannot", () => {
    const base = readPhoneStatus({ name: "Mac", host: "10.0.0.2", port: 7386, fingerprint: "AAAA BBBB CCCC DDDD", listening: true });
    expect(addressLine(base, words)).toBe("Mac  10.0.0.2:7386  Key AAAA BBBB CCCC DDDD");
    expect(addressLine({ ...base, relayOnline: true }, words)).toBe("Mac  10.0.0.2:7386  Key AAAA BBBB CCCC DDDD, Reachable away from Wi-Fi");
    expect(addressLine({ ...base, listening: false, failure: "port taken" }, words)).toBe("Phones cannot reach this computer: port taken");
    expect(addressLine({ ...base, listening: false }, words)).toBe("");
  });

  it("reads odd answers without throwing", () => {
    const s = readPhoneStatus({ accounts: [null, { provider: "apple", subject: 5 }], devices: "x", port: "7" });
    expect(s.accounts).toEqual([{ provider: "apple", subject: "", shown: "", label: "" }]);
    expect(s.devices).toEqual([]);
    expect(s.port).toBe(0);
    expect(readPhoneStatus(null).code).toBe("");
    expect(readPhoneStatus({ keyChanged: "yes" }).keyChanged).toBe(false);
    expect(readPhoneStatus({ keyChanged: true }).keyChanged).toBe(true);
  });
});
