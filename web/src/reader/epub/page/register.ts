// Installs the EPUB reader page for the reader window; its code and epub.js load on first use.
import { registerReaderPage } from "../../readerPages";

registerReaderPage("epub", async () => {
  const page = await import("./EbookReaderPage");
  return { page: page.EbookReaderPage };
});
