// The fuzz loop: makes inputs from a target's seeds, runs each one under a time limit and with guards on the
// platform (no entity declaration may reach the XML parser, nothing may be fetched), and sorts the outcome into
// opened, refused (the parser's own error) or a finding: another exception, a hang, heap growth or a guard hit.
// Inputs that opened join a small pool that later inputs are mutated from, so runs get past the first checks.
import { isXmlMediaType } from "../core/xml-subset";
import { writeZip } from "../parsers/zip-fixture";
import { mutateBytes, mutateZip, type MutationContext } from "./mutate";
import { Prng } from "./prng";
import { isRefusal, openAndWalk, type FuzzTarget } from "./targets";

export type FindingKind = "exception" | "hang" | "memory" | "entity" | "fetch";

export interface Finding {
  kind: FindingKind;
  message: string;
  input: Uint8Array;
}

export type Outcome = { kind: "opened" } | { kind: "refused" } | Omit<Finding, "input">;

// ---- Guards on the platform --------------------------------------------------------------------------------

const guardHits: Omit<Finding, "input">[] = [];

/** True when the document type declaration still declares an entity. The declaration counts only where an XML
 * parser reads one: after white space, processing instructions and comments, so text that merely contains one (a
 * damaged archive read as text, a declaration inside an unclosed instruction) is no finding. */
function declaresEntity(text: string): boolean {
  let i = 0;
  for (;;) {
    while (i < text.length && " \t\r\n\uFEFF".includes(text[i]!)) i++;
    const close = text.startsWith("<?", i) ? "?>" : text.startsWith("<!--", i) ? "-->" : undefined;
    if (!close) break;
    const end = text.indexOf(close, i + 2);
    if (end < 0) return false;
    i = end + close.length;
  }
  if (text.slice(i, i + 9).toUpperCase() !== "<!DOCTYPE") return false;
  // The name and external identifier (whose literals may hold "[" or ">"), then "[" opens an internal subset.
  let j = i + 9;
  while (j < text.length && text[j] !== "[" && text[j] !== ">") {
    const quote = text[j] === '"' || text[j] === "'" ? text.indexOf(text[j]!, j + 1) : j;
    if (quote < 0) return false;
    j = quote + 1;
  }
  if (text[j] !== "[") return false;
  const rest = text.slice(j);
  const root = rest.search(/<[A-Za-z_]/);
  return /<!ENTITY/i.test(root < 0 ? rest : rest.slice(0, root));
}

const PATCHED = Symbol("fuzz guard");
let networkGuarded = false;

/** Wraps the platform's parser and network entries; every hit is reported against the running input. Called
 * before each input, since a fresh DOM window brings a fresh parser prototype. */
export function installGuards(): void {
  const proto = (globalThis as { DOMParser?: { prototype: DOMParser & { [PATCHED]?: true } } }).DOMParser?.prototype;
  if (proto && !proto[PATCHED]) {
    proto[PATCHED] = true;
    const parse = proto.parseFromString;
    proto.parseFromString = function (this: DOMParser, text: string, type: DOMParserSupportedType) {
      if (isXmlMediaType(type) && declaresEntity(String(text))) {
        const caller = new Error().stack?.split("\n").find((line) => /parsers|core/.test(line) && !/fuzz/.test(line));
        guardHits.push({
          kind: "entity",
          message: `an entity declaration reached the ${type} parser ${caller?.trim() ?? ""}`.trim(),
        });
      }
      return parse.call(this, text, type);
    } as typeof proto.parseFromString;
  }
  if (networkGuarded) return;
  networkGuarded = true;
  const refuse = (what: string) => () => {
    guardHits.push({ kind: "fetch", message: `${what} was called` });
    throw new Error(`${what} is not allowed while fuzzing`);
  };
  (globalThis as { fetch?: unknown }).fetch = refuse("fetch");
  (globalThis as { XMLHttpRequest?: unknown }).XMLHttpRequest = refuse("XMLHttpRequest");
}

// ---- One input ---------------------------------------------------------------------------------------------

export interface RunLimits {
  /** Time allowed for one input, opening and walking the book. */
  perInputMs: number;
  /** Heap in use after an input beyond which the input counts as unbounded memory. */
  heapLimitBytes: number;
  /** Drops what the platform keeps on its own (a DOM window holding its parsed documents) before the heap is
   * measured again. */
  release?: () => void;
}

export const DEFAULT_LIMITS: RunLimits = { perInputMs: 3000, heapLimitBytes: 768 * 1024 * 1024 };

function describe(error: unknown): string {
  if (error instanceof Error) {
    const frame = error.stack?.split("\n").find((line) => line.trim().startsWith("at ")) ?? "";
    return `${error.name}: ${error.message} ${frame.trim()}`.trim();
  }
  return `non-error thrown: ${String(error)}`;
}

export async function runOne(target: FuzzTarget, input: Uint8Array, limits = DEFAULT_LIMITS): Promise<Outcome> {
  installGuards();
  guardHits.length = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<"hang">((resolve) => {
    timer = setTimeout(() => resolve("hang"), limits.perInputMs);
  });
  let outcome: Outcome;
  try {
    const result = await Promise.race([openAndWalk(target, input), timeout]);
    outcome =
      result === "hang" ? { kind: "hang", message: `no answer within ${limits.perInputMs} ms` } : { kind: result };
  } catch (error) {
    // A refusal thrown past the walk (for example from an unexpected place) is still the parser's own error.
    outcome = isRefusal(error) ? { kind: "refused" } : { kind: "exception", message: describe(error) };
  } finally {
    clearTimeout(timer);
  }
  if (guardHits.length > 0) return guardHits[0]!;
  if (outcome.kind === "opened" || outcome.kind === "refused") {
    let heap = process.memoryUsage().heapUsed;
    // Garbage not yet collected is no growth: measure again after a full collection where one can be forced.
    const gc = (globalThis as { gc?: () => void }).gc;
    if (heap > limits.heapLimitBytes && gc) {
      limits.release?.();
      gc();
      heap = process.memoryUsage().heapUsed;
    }
    if (heap > limits.heapLimitBytes) {
      return { kind: "memory", message: `heap at ${Math.round(heap / 1048576)} MiB after the input` };
    }
  }
  return outcome;
}

// ---- Input generation --------------------------------------------------------------------------------------

const POOL_SIZE = 64;

export class InputSource {
  private readonly rng: Prng;
  private readonly seeds: Uint8Array[];
  private readonly pool: Uint8Array[] = [];
  private readonly ctx: MutationContext;

  constructor(
    private readonly target: FuzzTarget,
    seed: number,
  ) {
    this.rng = new Prng(seed);
    this.seeds = [...target.byteSeeds(), ...target.zipSeeds().map((z) => writeZip(z.members, z.options))];
    this.ctx = { tokens: target.tokens, donors: this.seeds };
  }

  /** The unmutated seeds, run first so a broken seed shows at once. */
  get seedInputs(): readonly Uint8Array[] {
    return this.seeds;
  }

  next(): Uint8Array {
    const zips = this.target.zipSeeds();
    if (zips.length > 0 && this.rng.chance(0.6)) return mutateZip(this.rng.pick(zips), this.rng, this.ctx);
    const base = this.pool.length > 0 && this.rng.chance(0.5) ? this.rng.pick(this.pool) : this.rng.pick(this.seeds);
    return mutateBytes(base, this.rng, this.ctx);
  }

  /** Keeps an input that the parser opened, replacing an older one when the pool is full. */
  keep(input: Uint8Array): void {
    if (input.length > 1 << 20) return;
    if (this.pool.length < POOL_SIZE) this.pool.push(input);
    else this.pool[this.rng.below(POOL_SIZE)] = input;
  }
}

export interface LoopStats {
  executions: number;
  opened: number;
  refused: number;
  findings: Finding[];
}

/** Runs a target in this thread for `ms`, calling `onFinding` for each finding (the loop goes on after it). */
export async function fuzzFor(
  target: FuzzTarget,
  options: { ms: number; seed: number; minExecutions?: number; limits?: RunLimits; onFinding?: (f: Finding) => void },
): Promise<LoopStats> {
  const source = new InputSource(target, options.seed);
  const stats: LoopStats = { executions: 0, opened: 0, refused: 0, findings: [] };
  const deadline = Date.now() + options.ms;
  const queue = [...source.seedInputs];
  // The seeds always run, and at least `minExecutions` inputs in all: on a busy machine the seeds alone can outlast
  // the time given, and a smoke run that made no input of its own would have tried nothing.
  const least = options.minExecutions ?? 0;
  while (Date.now() < deadline || queue.length > 0 || stats.executions < least) {
    const input = queue.shift() ?? source.next();
    const outcome = await runOne(target, input, options.limits);
    stats.executions++;
    if (outcome.kind === "opened") {
      stats.opened++;
      source.keep(input);
    } else if (outcome.kind === "refused") stats.refused++;
    else {
      const finding: Finding = { ...outcome, input };
      stats.findings.push(finding);
      options.onFinding?.(finding);
    }
  }
  return stats;
}
