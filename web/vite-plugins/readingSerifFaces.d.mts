// Types of the reading serif's build step (readingSerifFaces.mjs).
import type { Plugin } from "vite";

export declare const READING_SERIF_FACES: readonly { fileName: string; woff: string }[];
export declare function sfntFromWoff(woff: Uint8Array): Uint8Array;
export declare function readingSerifFaceBytes(face: { woff: string }): Uint8Array;
export declare function readingSerifFaces(): Plugin;
