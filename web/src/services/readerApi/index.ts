// The service layer: the one module through which views reach the host. Views import `readerApi` (or the single
// operations) from here.
import * as account from "./account";
import * as accountCloud from "./accountCloud";
import * as library from "./library";
import * as managedFiles from "./managedFiles";
import * as notes from "./notes";
import * as onlineImport from "./onlineImport";
import * as reader from "./reader";
import * as saveQueues from "./saveQueues";
import * as settings from "./settings";

export { WEB_COMMANDS, type WebCommand } from "./commandNames";
export * from "./account";
export * from "./accountCloud";
export * from "./library";
export * from "./libraryItems";
export * from "./managedFiles";
export * from "./notes";
export * from "./onlineImport";
export * from "./reader";
export * from "./saveQueues";
export * from "./settings";
export type * from "./records";

export const readerApi = {
  ...library,
  ...reader,
  ...notes,
  ...settings,
  ...account,
  ...accountCloud,
  ...onlineImport,
  ...managedFiles,
  ...saveQueues,
};
