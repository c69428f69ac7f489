// The engine's text helpers that pages share without loading the renderer: the case fold its search compares
// with, which keeps every offset. A page that searches text of its own (PDF, EPUB excerpts) imports only this entry.
export { foldCase } from "./core/case-fold";
