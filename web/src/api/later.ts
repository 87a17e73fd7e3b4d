// The scheduled one-off tasks as the sidebar's later clock reads and changes them.
import { buildMethods, type Method } from "./table";

export const LATER_TABLE = "scheduledTasks:from,to runScheduledTask:id cancelScheduledTask:id updateScheduledTask:id,at,text";

export const later: Record<string, Method> = buildMethods(LATER_TABLE, "null");
