// Writes one parse cache document's stored text off the page's main thread: {blocks, more} for each piece of each
// section, in order, then {head, publicationId}; out goes {arguments, sizeBytes} (the arguments' buffer
// transferred) or {error}.
import { ParseCacheTextWriter } from "./parseCacheText";

type Message = { blocks: object[]; more: boolean } | { head: { sections: object[] }; publicationId: string };

const writer = new ParseCacheTextWriter();
const reply = self as unknown as Worker;

self.onmessage = (event: MessageEvent<Message>) => {
  try {
    const message = event.data;
    if ("blocks" in message) {
      writer.addBlocks(message.blocks, message.more);
      return;
    }
    const encoded = writer.finish(message.head, message.publicationId);
    reply.postMessage(encoded, [encoded.arguments]);
  } catch (error) {
    reply.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
