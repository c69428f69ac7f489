// The Node declaration the test configurations use. The engine and the web interface are typed for the web view
// only and carry no Node type package; this keeps the configurations checked without one.
declare module "node:os" {
  export function availableParallelism(): number;
}
