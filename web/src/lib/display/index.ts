export { clampMenuPosition, menuBelowAnchor, type AnchorBox } from "./menuPosition";
export { chatFontFloor, chatFontChoices, setChatFontSize, storedChatFont, useChatFontSize } from "./chatFont";
export {
  parseColour,
  contrastRatio,
  ensureContrast,
  paletteFor,
  cellColours,
  paletteStyle,
  paletteClass,
  forcedPalette,
  useForcedPalette,
  type ForcedPalette,
} from "./forcedColors";
export { useMacImages } from "./macImages";
