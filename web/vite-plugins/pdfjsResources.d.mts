// Types of the pdf.js resource build step (pdfjsResources.mjs).
import type { Plugin } from "vite";

export function pdfjsResourceFiles(root?: string): { name: string; source: string }[];
export function pdfjsResources(): Plugin;
