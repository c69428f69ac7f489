// Decompresses a MOBI 6 book's text stream off the page's main thread: in goes {file} (the book file's bytes, a
// copy of them transferred), out goes {stream, startRecord, textRecords} (the stream's buffer transferred) or {}
// for a book the parser opens another way or will report on itself.
import { ArrayBufferBlob, decodeMobi6TextStream } from "narvok/mobi-text";

const reply = self as unknown as Worker;

self.onmessage = async (event: MessageEvent<{ file: ArrayBuffer }>) => {
  const decoded = await decodeMobi6TextStream(new ArrayBufferBlob(event.data.file));
  if (!decoded) {
    reply.postMessage({});
    return;
  }
  const { stream } = decoded;
  // The stream is a buffer of its own (the records' concatenation), so it goes over without a copy.
  const whole = stream.byteOffset === 0 && stream.byteLength === stream.buffer.byteLength;
  reply.postMessage(decoded, whole ? [stream.buffer] : []);
};
