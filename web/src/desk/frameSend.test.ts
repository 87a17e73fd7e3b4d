import { describe, expect, it } from "vitest";
import { samePath } from "../lib/vocab/paths";
import { framesMessage, pickFrameSession, reachedSession, sendMarkedFrames, type FrameSession } from "./frameSend";

const session = (id: string, extra: Partial<FrameSession> = {}): FrameSession => ({
  id, project: "/src/shop", directory: "/src/shop", kind: "Claude", author: `Claude ${id}`, ...extra,
});

describe("where marked frames go", () => {
  const sessions = [
    session("s1", { kind: "Shell", author: "Terminal 1", directory: "/src/shop/.worktrees/a" }),
    session("s2", { project: "/src/other", directory: "/src/shop/.worktrees/a" }),
    session("s3"),
    session("s4", { kind: "Codex", directory: "/SRC/shop/.worktrees/a/" }),
  ];

  it("takes the project's agent in the worktree, else its first agent, never a shell or another project's", () => {
    expect(pickFrameSession(sessions, "/src/shop", "/src/shop/.worktrees/a", samePath)?.id).toBe("s4");
    expect(pickFrameSession(sessions, "/src/shop", "/src/shop/.worktrees/b", samePath)?.id).toBe("s3");
    expect(pickFrameSession(sessions, "/src/shop", null, samePath)?.id).toBe("s3");
    expect(pickFrameSession(sessions.slice(0, 2), "/src/shop", null, samePath)).toBeNull();
  });

  it("saves each picture and sends their paths with the notes to the session's direct channel", async () => {
    const saved: { name: string; bytes: number[] }[] = [];
    const posted: [string, string][] = [];
    await sendMarkedFrames(
      {
        pictures: [
          { seconds: 1.5, png: new Blob([new Uint8Array([1, 2])]) },
          { seconds: 12, png: new Blob([new Uint8Array([3])]) },
        ],
        notes: "1. the button is cut off\n",
      },
      "demo.mp4",
      session("s3"),
      async (name, bytes) => {
        saved.push({ name, bytes });
        return `/drops/${name}`;
      },
      async (channel, text) => void posted.push([channel, text]),
    );
    expect(saved.map((s) => s.bytes)).toEqual([[1, 2], [3]]);
    expect(posted).toHaveLength(1);
    expect(posted[0][0]).toBe("@Claude s3");
    const lines = posted[0][1].split("\n");
    expect(lines.slice(0, 2)).toEqual(saved.map((s) => `/drops/${s.name}`));
    expect(lines.at(-1)).toBe("1. the button is cut off");
    expect(framesMessage(["/a.png"], "  ")).toBe("/a.png");
    // A direct message that no session took is no send.
    expect(reachedSession({ delivery: "delivered" })).toBe(true);
    expect(reachedSession({ delivery: "woken" })).toBe(true);
    expect(reachedSession({ delivery: "ended" })).toBe(false);
    expect(reachedSession({ delivery: "failed" })).toBe(false);
  });
});
