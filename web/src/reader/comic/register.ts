// Installs the comic reader page for the reader window; the page's code loads on first use.
import { registerReaderPage } from "../readerPages";

registerReaderPage("comic", async () => {
  const module = await import("./ComicReaderPage");
  return { page: module.ComicReaderPage };
});
