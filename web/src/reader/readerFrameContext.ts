// The reader window frame's mode as the reader pages and the reading-time tracker see it. Outside the reader
// window (no frame) the context says: not compact, no text strip, ready, expanded.
import { createContext, useContext } from "react";

export interface ReaderFrameContextValue {
  compact: boolean;
  textStrip: boolean;
  ready: boolean;
  collapsed: boolean;
}

export const NO_FRAME_CONTEXT: ReaderFrameContextValue = Object.freeze({
  compact: false,
  textStrip: false,
  ready: true,
  collapsed: false,
});

export const ReaderFrameContext = createContext<ReaderFrameContextValue>(NO_FRAME_CONTEXT);

export function useReaderFrame(): ReaderFrameContextValue {
  return useContext(ReaderFrameContext);
}
