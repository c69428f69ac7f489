// The English texts that hold a count, in the forms their counts' plural categories (Intl.PluralRules) call for;
// the catalogue's own text is the form of every count in "other". `by` names the values that count, in order, and
// each form is keyed by their categories joined with ","; a unit word shown after a number the view writes itself
// ("3 days") is counted by the `count` value its caller passes. Chinese has one form for every count, so only
// English needs this table.
export interface PluralForms {
  by: readonly string[];
  forms: Readonly<Record<string, string>>;
}

export const unit = (one: string): PluralForms => ({ by: ["count"], forms: { one } });
export const single = (by: string, one: string): PluralForms => ({ by: [by], forms: { one } });

const table = new Map<string, PluralForms>();

/** Adds English plural forms (adding the same again changes nothing); they come with their texts' rows. */
export function addEnglishPlurals(forms: Readonly<Record<string, PluralForms>>): void {
  for (const [key, plural] of Object.entries(forms)) table.set(key, plural);
}

/** Every English plural form known, by key. */
export function englishPlurals(): ReadonlyMap<string, PluralForms> {
  return table;
}

let english: Intl.PluralRules | undefined;

/** The English form a key's counts call for, when it is not the catalogue's own; else nothing. */
export function englishPluralForm(
  key: string,
  values: Readonly<Record<string, unknown>> | undefined,
): string | undefined {
  const plural = table.get(key);
  if (!plural || !values) return undefined;
  english ??= new Intl.PluralRules("en-US");
  const rules = english;
  const categories = plural.by.map((name) => {
    const count = values[name];
    return typeof count === "number" ? rules.select(count) : "other";
  });
  return plural.forms[categories.join(",")];
}
