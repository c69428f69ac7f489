// Installs the engine's reader page for the reader window; its code and the engine load on first use.
import { registerReaderPage } from "../readerPages";

registerReaderPage("narvok", async () => {
  const [page, runtime] = await Promise.all([import("./NarvokReaderPage"), import("./engineRuntime")]);
  return { page: page.NarvokReaderPage, preload: runtime.preloadNarvokReaderRuntime };
});
