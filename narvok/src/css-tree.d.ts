// The few css-tree entry points the engine uses. css-tree ships no type declarations; the engine imports its
// subpaths so that the large lexer data stays out of the bundle.
declare module "css-tree/parser" {
  export interface CssNode {
    type: string;
    [key: string]: unknown;
  }
  export interface ParseOptions {
    context?: string;
    parseValue?: boolean;
    parseRulePrelude?: boolean;
    parseAtrulePrelude?: boolean;
    positions?: boolean;
    onParseError?: (error: Error) => void;
  }
  export default function parse(text: string, options?: ParseOptions): CssNode;
}

declare module "css-tree/walker" {
  import type { CssNode } from "css-tree/parser";
  export interface WalkOptions {
    visit?: string;
    enter?: (node: CssNode) => void;
  }
  export default function walk(ast: CssNode, options: WalkOptions | ((node: CssNode) => void)): void;
}

declare module "css-tree/generator" {
  import type { CssNode } from "css-tree/parser";
  export default function generate(ast: CssNode): string;
}
