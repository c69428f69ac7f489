// The engine page's styles: the reading preferences turned into engine styles, with the reading serif once it has
// loaded and the text strip's line height from the render host's height. A configuration change asks for the
// styles of now, which take the serif as soon as it loaded, before the render that recomputes them with it.
import { useCallback, useMemo, useRef, useState } from "react";
import type { ReaderStyles } from "narvok/renderer";
import type { PagePreferences } from "../usePreferences";
import { engineStyles, stripLineHeight } from "./engineStyles";
import type { NarvokPageRefs } from "./narvokPageRefs";

export interface NarvokStyles {
  styles: ReaderStyles;
  /** The styles of the last render, for a renderer made between renders. */
  stylesRef: { readonly current: ReaderStyles };
  /** Set as soon as the reading serif has loaded. */
  serifRef: { current: boolean };
  /** Records the serif's load: at once for `currentStyles`, and for the styles of the next render. */
  setSerifLoaded: (loaded: boolean) => void;
  /** The styles a configuration change applies now: with the serif when it loaded since the last render. */
  currentStyles: () => ReaderStyles;
}

export function useNarvokStyles(refs: NarvokPageRefs, prefs: PagePreferences, windowLines: number): NarvokStyles {
  const [serifLoaded, setSerifState] = useState(false);
  const stripHeight = prefs.textStrip ? refs.host.current?.clientHeight : undefined;
  const styles = useMemo(
    () =>
      engineStyles(
        prefs,
        serifLoaded,
        stripHeight ? stripLineHeight(stripHeight, windowLines, prefs.fontSize) : undefined,
      ),
    [prefs, serifLoaded, stripHeight, windowLines],
  );
  const stylesRef = useRef(styles);
  stylesRef.current = styles;
  const serifRef = useRef(serifLoaded);
  serifRef.current ||= serifLoaded;
  // The opening lays its first screen out before the render that follows the serif's load: what it applies and
  // records must already be the styles with the serif, or that render's styles differ from them and the whole
  // section is laid out again (twice, with the sentence put back) before the first frame.
  const setSerifLoaded = useCallback((loaded: boolean) => {
    if (loaded) serifRef.current = true;
    setSerifState(loaded);
  }, []);
  const stripLineRef = useRef<number | undefined>(undefined);
  stripLineRef.current = stripHeight ? stripLineHeight(stripHeight, windowLines, prefs.fontSize) : undefined;
  const currentStyles = () =>
    serifRef.current && !serifLoaded ? engineStyles(refs.prefs.current, true, stripLineRef.current) : stylesRef.current;
  return { styles, stylesRef, serifRef, setSerifLoaded, currentStyles };
}
