// @vitest-environment node
// The production build: the first page's chunk holds what the first page shows, and every
// module loaded on demand is left out of it (one static import anywhere would pull it in).
import { beforeAll, describe, expect, it } from "vitest";
import { build, createLogger, type Rollup } from "vite";
import { fileURLToPath } from "node:url";

const web = fileURLToPath(new URL("../..", import.meta.url));

async function production(): Promise<{ entry: Rollup.OutputChunk; chunks: Rollup.OutputChunk[]; warnings: string[] }> {
  const warnings: string[] = [];
  const logger = createLogger("warn");
  logger.warn = (message) => void warnings.push(message);
  const result = await build({
    root: web,
    configFile: `${web}/vite.config.ts`,
    logLevel: "warn",
    customLogger: logger,
    build: { write: false, reportCompressedSize: false },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  const chunks = outputs.flatMap((o) => o.output).filter((c): c is Rollup.OutputChunk => c.type === "chunk");
  const entry = chunks.find((c) => c.isEntry);
  if (!entry) throw new Error("the build made no entry chunk");
  return { entry, chunks, warnings };
}

const source = (id: string) => id.replace(/\\/g, "/").split("/web/src/")[1] ?? id;

const ON_DEMAND = [
  "changes/Changes.tsx",
  "lib/markdown/markdown.ts",
  "lib/markdown/entities.ts",
  "lib/markdown/diagram.ts",
  "templates/TemplateSheet.tsx",
  "vault/KeyringNotice.tsx",
  "rightpane/Screens.tsx",
  "issue/LimitCard.tsx",
  "i18n/tutorialTexts.ts",
  "i18n/botsTexts.ts",
  "i18n/workflowsTexts.ts",
  "board/Board.tsx",
];

describe("the first page's chunk", () => {
  let built: Awaited<ReturnType<typeof production>>;
  beforeAll(async () => {
    built = await production();
  }, 120_000);

  it("undoes no dynamic import with a static import of the same module", () => {
    // Rolldown names each dynamic import that a static import elsewhere makes useless.
    expect(built.warnings.filter((w) => w.includes("INEFFECTIVE_DYNAMIC_IMPORT"))).toEqual([]);
  });

  it("leaves out the screens and texts the first page does not show, which load from chunks of their own", () => {
    const first = new Set(built.entry.moduleIds.map(source));
    expect(ON_DEMAND.filter((id) => first.has(id))).toEqual([]);
    const elsewhere = new Set(built.chunks.filter((c) => !c.isEntry).flatMap((c) => c.moduleIds.map(source)));
    expect(ON_DEMAND.filter((id) => !elsewhere.has(id))).toEqual([]);
  });

  it("keeps what the first page draws: the frame, the sidebar and the right pane's files", () => {
    const first = new Set(built.entry.moduleIds.map(source));
    for (const id of ["shell/Root.tsx", "sidebar/Sidebar.tsx", "rightpane/RightPane.tsx", "rightpane/FileTree.tsx"])
      expect(first.has(id), id).toBe(true);
  });
});
