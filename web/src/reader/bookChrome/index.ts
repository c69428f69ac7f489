// The shared chrome of the book pages (engine, EPUB and PDF): toolbar, contents drawer, settings panel, location
// bar and the highlight and note overlays. Nothing here depends on the engine that shows the book.
export { BookToolbar, type BookToolbarProps } from "./BookToolbar";
export { BookSettingsPanel, type BookSettingsPanelProps, type SettingsPreferences } from "./BookSettingsPanel";
export { BookLocationBar, type BookLocationBarProps } from "./BookLocationBar";
export { TocDrawer, type TocDrawerProps } from "./TocDrawer";
export { VirtualTocList, type TocEntry, tocWindow, TOC_ROW_HEIGHT } from "./VirtualTocList";
export { useBookAnnotations, type BookAnnotationOptions } from "./useBookAnnotations";
export { useBookChrome, type BookChromeOptions, type PlaceChange } from "./useBookChrome";
export { BookPageEdges, type BookPageEdgesProps, BookStatus } from "./BookStage";
export {
  FONT_FAMILIES,
  FONT_SIZE_MAX,
  FONT_SIZE_MIN,
  type FontFamily,
  type ReadingModeValue,
  THEME_SWATCHES,
  readingModeChange,
  readingModeOf,
  stepFontSize,
} from "./bookOptions";
