export { timed, record, named, heldBy, afterFrame, type Timing } from "./ring";
export {
  startMotionWatch,
  startInputKindMarker,
  registerCleaner,
  runCleaners,
  cleanUp,
  startIdleCleanup,
  type IdleHooks,
} from "./watches";
