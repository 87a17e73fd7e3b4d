// The template sheet, loaded when it first opens: the add-project menu, the project menu
// and a template link open it, none of them with the first page.
import { lazyScreen } from "../shell/chunks";
import type { TemplateSheetProps } from "./TemplateSheet";

export const LazyTemplateSheet = lazyScreen<TemplateSheetProps & Record<string, unknown>>(
  "template sheet",
  () => import("./TemplateSheet").then((m) => m.TemplateSheet as never),
  "plain",
);
