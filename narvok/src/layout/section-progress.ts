// Book progress measured by section sizes: a position inside a section becomes a fraction of the whole book
// and a location number, and a book fraction maps back to a section. Auxiliary (non-linear) sections count 0.
import type { Section } from "../core/model";

export interface BookProgress {
  fraction: number;
  section: { current: number; total: number };
  location: { current: number; total: number };
  remaining: { section: number; total: number };
}

export class SectionProgress {
  readonly sizes: number[];
  readonly sizeTotal: number;
  readonly cumulativeSizes: number[];
  readonly sectionFractions: number[];

  constructor(
    sections: readonly Pick<Section, "size" | "linear">[],
    readonly sizePerLoc = 1500,
  ) {
    this.sizes = sections.map((s) => (s.linear !== "no" && (s.size ?? 0) > 0 ? s.size! : 0));
    this.cumulativeSizes = [0];
    for (const size of this.sizes)
      this.cumulativeSizes.push(this.cumulativeSizes[this.cumulativeSizes.length - 1]! + size);
    this.sizeTotal = this.cumulativeSizes[this.cumulativeSizes.length - 1]!;
    this.sectionFractions = this.cumulativeSizes.map((c) => (this.sizeTotal > 0 ? c / this.sizeTotal : 0));
  }

  getProgress(sectionIndex: number, fractionInSection: number): BookProgress {
    const size = this.sizes[sectionIndex] ?? 0;
    const d = (this.cumulativeSizes[sectionIndex] ?? 0) + fractionInSection * size;
    return {
      fraction: this.sizeTotal > 0 ? d / this.sizeTotal : 0,
      section: { current: sectionIndex, total: this.sizes.length },
      location: { current: Math.floor(d / this.sizePerLoc), total: Math.ceil(this.sizeTotal / this.sizePerLoc) },
      remaining: { section: (1 - fractionInSection) * size, total: this.sizeTotal - d },
    };
  }

  getSection(fraction: number): [number, number] {
    const last = Math.max(0, this.sizes.length - 1);
    if (fraction <= 0 || this.sizes.length === 0) return [0, 0];
    if (fraction >= 1) return [last, 1];
    const f = fraction + Number.EPSILON;
    // The last section whose start fraction is at most f; the search never goes past the last section.
    let lo = 0;
    let hi = last;
    let t = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (this.sectionFractions[mid]! <= f) {
        t = mid;
        lo = mid + 1;
      } else hi = mid - 1;
    }
    if (t < 0) return [0, 0];
    while (t < last && this.sizes[t] === 0) t++;
    const size = this.sizes[t]!;
    if (size === 0 || this.sizeTotal === 0) return [t, 0];
    return [t, Math.min(1, Math.max(0, (f - this.sectionFractions[t]!) / (size / this.sizeTotal)))];
  }

  getFractions(): number[] {
    return this.sectionFractions.map((f) => f + Number.EPSILON);
  }
}
