export { Symbol, AgentTile, Chevron, FoldMark, PlayMark, HelmetGlyph, HELMET_PICTURE, SYMBOL_CELLS, symbolCell, symbolMaskPosition, type SymbolName } from "./Symbol";
