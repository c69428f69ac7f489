// The content renderer of scrolled reading: instead of the viewport's lines it renders a band from 1.5 viewports
// above to 1.5 below, and hands the same surface back while the viewport moves inside it, so scrolling within the
// band renders nothing. A band is dropped when the lines, styles, section or sizes change, when the continuous
// book's window moved (its epoch), and when it would hold more than 520 lines (kept small for the DOM's sake).
// An opening's first band may reach less far (`firstBandMargin`): each line drawn there is drawn and laid out by
// WebKit before the first content; once widened, the next band the viewport leaves it for is a whole one.
import type { RenderSurface, ReflowableRenderContext } from "narvok/renderer";
import { BrowserReflowableContentRenderer } from "narvok/renderer";

export const BAND_MAX_LINES = 520;
const BAND_MARGIN_VIEWPORTS = 1.5;

interface Band {
  top: number;
  bottom: number;
  surface: RenderSurface;
  exposed: RenderSurface;
  lines: ReflowableRenderContext["lines"];
  styles: ReflowableRenderContext["styles"];
  sectionIndex: number;
  surfaceWidth: number;
  surfaceHeight: number;
  markLayerEnabled: boolean;
  windowEpoch: number;
}

const linesOf = (surface: RenderSurface) => (surface.metadata["lines"] as unknown[] | undefined) ?? [];

export class BandedContentRenderer extends BrowserReflowableContentRenderer {
  band: Band | null = null;
  markLayerEnabled = false;
  windowEpoch = 0;
  /** Viewports drawn above and below the viewport in the bands from now on. */
  private margin: number;

  constructor(options: { firstBandMargin?: number } = {}) {
    super();
    this.margin = Math.min(BAND_MARGIN_VIEWPORTS, Math.max(0, options.firstBandMargin ?? BAND_MARGIN_VIEWPORTS));
  }

  /** Later bands reach the whole margin; the band drawn stays while the viewport is inside it. */
  widen(): void {
    this.margin = BAND_MARGIN_VIEWPORTS;
  }

  invalidate(): void {
    this.band = null;
  }

  /** The engine's mark layer draws only while a search target is shown. */
  setMarkLayerEnabled(enabled: boolean): void {
    if (enabled === this.markLayerEnabled) return;
    this.markLayerEnabled = enabled;
    if (this.band) {
      this.band.markLayerEnabled = enabled;
      this.band.exposed = this.expose(this.band.surface);
    }
  }

  setWindowEpoch(epoch: number): void {
    if (epoch === this.windowEpoch) return;
    this.windowEpoch = epoch;
    this.band = null;
  }

  /** What the engine gets: the surface itself with the mark layer on, else a copy listing no lines to mark. */
  private expose(surface: RenderSurface): RenderSurface {
    return this.markLayerEnabled ? surface : { ...surface, metadata: { ...surface.metadata, lines: [] } };
  }

  override renderSurface(context: ReflowableRenderContext): RenderSurface {
    if (context.layoutMode !== "scrolled") {
      this.band = null;
      return super.renderSurface(context);
    }
    const viewport = Math.max(1, context.sourceViewportHeight);
    const top = context.sourceScrollTop;
    const band = this.band;
    if (
      band &&
      band.lines === context.lines &&
      band.styles === context.styles &&
      band.sectionIndex === context.sectionIndex &&
      band.surfaceWidth === context.surfaceWidth &&
      band.surfaceHeight === context.surfaceHeight &&
      band.markLayerEnabled === this.markLayerEnabled &&
      band.windowEpoch === this.windowEpoch &&
      band.top <= top + 0.5 &&
      band.bottom >= top + viewport - 0.5
    ) {
      for (const layer of band.surface.layers) {
        if (layer.content instanceof HTMLElement) layer.content.style.transform = "";
      }
      return band.exposed;
    }
    const bandTop = Math.max(0, top - this.margin * viewport);
    const bandBottom = top + viewport + this.margin * viewport;
    const surface = super.renderSurface({
      ...context,
      sourceScrollTop: bandTop,
      sourceViewportHeight: bandBottom - bandTop,
    });
    if (linesOf(surface).length > BAND_MAX_LINES) {
      surface.destroy?.();
      this.band = null;
      return this.expose(super.renderSurface(context));
    }
    this.band = {
      top: bandTop,
      bottom: bandBottom,
      surface,
      exposed: this.expose(surface),
      lines: context.lines,
      styles: context.styles,
      sectionIndex: context.sectionIndex,
      surfaceWidth: context.surfaceWidth,
      surfaceHeight: context.surfaceHeight,
      markLayerEnabled: this.markLayerEnabled,
      windowEpoch: this.windowEpoch,
    };
    return this.band.exposed;
  }
}
