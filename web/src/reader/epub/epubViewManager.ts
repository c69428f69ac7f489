// The view managers the EPUB page renders with: epub.js's own, with two changes to what a new size of the reading
// area does. epub.js empties its stage on a resize and loads every shown section anew, so the reading area stays
// blank for as long as the section takes to load and lay out (a fifth of a second and more after each resize of the
// window). For reflowable sections, paginated or scrolled, the shown sections are laid out again in their own frames
// instead: the old page stays until the new layout is there, and the page's restore then shows the anchored
// character in it (fixed layouts resize as epub.js does). And epub.js's own listener on the window is not used: the
// page observes the reading area itself and resizes once the area settles (epub.js's listener emptied the stage at
// the first step of every resize, besides).

/** A shown section's view, as far as a resize reaches it. */
interface ViewLike {
  size(width: number, height: number): void;
}

/** The part of epub.js's default and continuous view managers a resize uses. */
export interface ViewManagerLike {
  isPaginated?: boolean;
  layout?: { name?: string; width: number; height: number };
  stage?: { size(width?: number, height?: number): { width: number; height: number } };
  views?: { all(): ViewLike[] };
  viewSettings?: { width?: number; height?: number };
  _stageSize?: { width: number; height: number };
  _bounds?: unknown;
  bounds(): unknown;
  updateLayout(): void;
  resize(width?: number, height?: number, epubcfi?: string): void;
  onResized(event?: Event): void;
}

export type ViewManagerClass = new (options: unknown) => ViewManagerLike;

/** epub.js's view manager class of that name, as its rendition resolves it. */
export function epubViewManager(module: unknown, name: "default" | "continuous"): ViewManagerClass | undefined {
  const rendition = (module as { Rendition?: { prototype?: { requireManager?: (manager: string) => unknown } } })
    .Rendition;
  const manager = rendition?.prototype?.requireManager?.(name);
  return typeof manager === "function" ? (manager as ViewManagerClass) : undefined;
}

/** Whether a resize can lay the shown sections out again where they are: reflowable sections. */
function relaysInPlace(manager: ViewManagerLike): boolean {
  return manager.layout?.name !== "pre-paginated" && !!manager.stage && !!manager.views;
}

/** A view manager class over one of epub.js's (see the file's opening note). */
export function viewManagerClass(Base: ViewManagerClass): ViewManagerClass {
  return class ResizingViewManager extends Base {
    override onResized(): void {
      // The page's observer of the reading area resizes the rendition.
    }

    override resize(width?: number, height?: number, epubcfi?: string): void {
      if (!relaysInPlace(this)) return super.resize(width, height, epubcfi);
      const size = this.stage!.size(width, height);
      if (this._stageSize && this._stageSize.width === size.width && this._stageSize.height === size.height) return;
      this._stageSize = size;
      this._bounds = this.bounds();
      if (this.viewSettings) {
        this.viewSettings.width = size.width;
        this.viewSettings.height = size.height;
      }
      // The new layout is given to every shown view, which sets its columns again; each frame then takes the
      // page height and the width its columns now fill.
      this.updateLayout();
      const layout = this.layout!;
      for (const view of this.views!.all()) view.size(layout.width, layout.height);
    }
  };
}
