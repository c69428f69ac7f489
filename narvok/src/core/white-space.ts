// What the engine counts as white space when it folds a block's text: one small module, so that a page searching
// text of its own folds the same white space without loading the engine.
/** The white space the engine's text units fold, one UTF-16 unit: what `\s` matches (every white space is in the BMP). */
export function isFoldedSpace(unit: number): boolean {
  if (unit <= 0x20) return unit === 0x20 || (unit >= 0x09 && unit <= 0x0d);
  if (unit < 0xa0) return false;
  return (
    unit === 0xa0 ||
    unit === 0x1680 ||
    (unit >= 0x2000 && unit <= 0x200a) ||
    unit === 0x2028 ||
    unit === 0x2029 ||
    unit === 0x202f ||
    unit === 0x205f ||
    unit === 0x3000 ||
    unit === 0xfeff
  );
}
