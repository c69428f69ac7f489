// How many worker threads the engine's and the web interface's test runs use.
import { availableParallelism } from "node:os";

/**
 * A worker per core the run may use, and two at least. Vitest's default leaves one core to itself, which on two
 * cores means one worker. And Vitest hands a VM pool of one worker all of a project's files in one VM context,
 * where one file's modules, globals, timers and listeners reach the files after it (see own-context.ts).
 */
export const TEST_WORKERS = Math.max(2, availableParallelism());
