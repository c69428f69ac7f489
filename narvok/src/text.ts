// The engine's text helpers that pages share without loading the renderer: the case fold its search compares
// with, which keeps every offset, and the white space its search folds. A page that searches text of its own (PDF,
// EPUB excerpts, the TXT probe) imports only this entry.
export { foldCase } from "./core/case-fold";
export { isFoldedSpace } from "./core/white-space";
