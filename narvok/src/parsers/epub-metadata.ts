// EPUB metadata and rendition properties from the package document: Dublin Core elements with their EPUB 3
// refinements, EPUB 2 name/content metas and opf: attributes, vocabulary prefixes, creator roles by relator
// code, and language maps where a value comes in several languages or scripts.
import { languageMapText } from "../core/metadata";
import type { BookMetadata, Contributor, DOMDocumentLike, LanguageMapText, Rendition } from "../core/model";
import { NS, attr, attrNS, attributesOf, childElements, textOf, type XmlElement } from "./epub-paths";

const DEFAULT_PREFIXES: Record<string, string> = {
  a11y: "http://www.idpf.org/epub/vocab/package/a11y/#",
  dcterms: "http://purl.org/dc/terms/",
  marc: "http://id.loc.gov/vocabulary/",
  media: "http://www.idpf.org/epub/vocab/overlays/#",
  onix: "http://www.editeur.org/ONIX/book/codelists/current.html#",
  rendition: "http://www.idpf.org/vocab/rendition/#",
  schema: "http://schema.org/",
  xsd: "http://www.w3.org/2001/XMLSchema#",
};
const RELATORS = "http://id.loc.gov/vocabulary/relators";
const RENDITION = DEFAULT_PREFIXES["rendition"]!;
const MODIFIED = `${DEFAULT_PREFIXES["dcterms"]}modified`;

const ROLE_KEYS: Record<string, string> = {
  art: "artist",
  aut: "author",
  clr: "colorist",
  edt: "editor",
  ill: "illustrator",
  nrt: "narrator",
  trl: "translator",
  pbl: "publisher",
};

interface Entry {
  property: string;
  scheme?: string;
  lang?: string;
  value: string;
  attrs: Record<string, string>;
  props: Record<string, Entry[]>;
}

function prefixesOf(pkg: XmlElement | undefined): Record<string, string> {
  const map = { ...DEFAULT_PREFIXES };
  const text = pkg ? (attrNS(pkg, NS.epub, "prefix", "epub") ?? attr(pkg, "prefix")) : undefined;
  for (const m of (text ?? "").matchAll(/([\w.-]+):\s+(\S+)/g)) map[m[1]!] = m[2]!;
  return map;
}

function expand(value: string | undefined, prefixes: Record<string, string>): string | undefined {
  if (!value) return undefined;
  const colon = value.indexOf(":");
  if (colon <= 0) return value;
  const vocab = prefixes[value.slice(0, colon)];
  return vocab ? vocab + value.slice(colon + 1) : value;
}

function langOf(el: XmlElement): string | undefined {
  return attributesOf(el).find((a) => a.localName === "lang")?.value || undefined;
}

class MetadataReader {
  private readonly refinements = new Map<string, XmlElement[]>();

  constructor(
    private readonly children: XmlElement[],
    private readonly prefixes: Record<string, string>,
    private readonly defaultLang: string,
  ) {
    for (const el of children) {
      const refines = attr(el, "refines");
      if (!refines?.startsWith("#")) continue;
      const id = refines.slice(1);
      this.refinements.set(id, [...(this.refinements.get(id) ?? []), el]);
    }
  }

  entry(el: XmlElement, property: string): Entry {
    const attrs: Record<string, string> = {};
    for (const a of attributesOf(el)) if (a.namespaceURI === NS.opf) attrs[a.localName] = a.value;
    const props: Record<string, Entry[]> = {};
    const id = attr(el, "id");
    for (const r of id ? (this.refinements.get(id) ?? []) : []) {
      const key = expand(attr(r, "property"), this.prefixes) ?? "";
      (props[key] ??= []).push(this.entry(r, key));
    }
    const entry: Entry = { property, value: textOf(el), attrs, props };
    const scheme = expand(attr(el, "scheme"), this.prefixes);
    if (scheme) entry.scheme = scheme;
    const lang = langOf(el);
    if (lang) entry.lang = lang;
    return entry;
  }

  dc(name: string): Entry[] {
    return this.children
      .filter((el) => el.namespaceURI === NS.dc && el.localName === name)
      .map((el) => this.entry(el, name));
  }

  metas(): Entry[] {
    return this.children
      .filter((el) => el.localName === "meta" && attr(el, "name") === undefined && attr(el, "property"))
      .map((el) => this.entry(el, expand(attr(el, "property"), this.prefixes)!));
  }

  localized(entry: Entry): LanguageMapText {
    const alternates = entry.props["alternate-script"] ?? [];
    if (alternates.length === 0 && (!entry.lang || entry.lang === this.defaultLang)) return entry.value;
    const map: Record<string, string> = { [entry.lang ?? this.defaultLang]: entry.value };
    for (const alt of alternates) map[alt.lang ?? this.defaultLang] = alt.value;
    return map;
  }

  contributor(entry: Entry): Contributor {
    const contributor: Contributor = { name: languageMapText(this.localized(entry)) ?? entry.value };
    const fileAs = entry.props["file-as"]?.[0];
    const sortAs = fileAs ? languageMapText(this.localized(fileAs)) : entry.attrs["file-as"];
    if (sortAs) contributor.sortAs = sortAs;
    const roles = (entry.props["role"] ?? []).filter((r) => r.scheme === RELATORS).map((r) => r.value);
    if (roles.length > 0) contributor.role = roles;
    else if (entry.attrs["role"]) contributor.role = [entry.attrs["role"]];
    return contributor;
  }
}

function roleKeys(contributor: Contributor): string[] {
  const roles = Array.isArray(contributor.role) ? contributor.role : contributor.role ? [contributor.role] : [];
  const keys = [...new Set(roles.map((r) => ROLE_KEYS[r.trim().toLowerCase()] ?? "author"))];
  return keys.length > 0 ? keys : ["author"];
}

const camel = (name: string) => name.toLowerCase().replace(/[-:](.)/g, (_, c: string) => c.toUpperCase());

export function readPackageMetadata(opf: DOMDocumentLike): { metadata: BookMetadata; rendition: Rendition } {
  const pkg = opf.documentElement as XmlElement | null;
  const metadataEl = childElements(pkg).find((c) => c.localName === "metadata");
  if (!pkg || !metadataEl) return { metadata: {}, rendition: {} };
  const defaultLang = langOf(metadataEl) ?? langOf(pkg) ?? "und";
  const reader = new MetadataReader(childElements(metadataEl), prefixesOf(pkg), defaultLang);
  const metadata: BookMetadata = {};
  const set = (key: string, value: unknown) => {
    if (value !== undefined && value !== "" && !(Array.isArray(value) && value.length === 0)) metadata[key] = value;
  };

  const uniqueId = attr(pkg, "unique-identifier");
  const identifiers = reader.dc("identifier");
  const byId = uniqueId ? childElements(metadataEl).find((el) => attr(el, "id") === uniqueId) : undefined;
  set("identifier", byId ? textOf(byId) : identifiers[0]?.value);

  const titles = reader.dc("title");
  const titleType = (t: Entry) => t.props["title-type"]?.[0]?.value;
  const main = titles.find((t) => titleType(t) === "main") ?? titles[0];
  if (main) set("title", languageMapText(reader.localized(main)));
  const subtitle = titles.find((t) => titleType(t) === "subtitle");
  if (subtitle) set("subtitle", languageMapText(reader.localized(subtitle)));

  set("language", reader.dc("language").find((l) => l.value)?.value);
  set("description", reader.dc("description")[0]?.value);
  set("rights", reader.dc("rights")[0]?.value);
  const publisher = reader.dc("publisher")[0];
  if (publisher) set("publisher", reader.contributor(publisher).name);

  const dates = reader.dc("date");
  const dateOf = (event: string) => dates.find((d) => d.attrs["event"] === event)?.value;
  set("published", dateOf("publication") ?? dates[0]?.value);
  const metas = reader.metas();
  set("modified", metas.find((m) => m.property === MODIFIED)?.value ?? dateOf("modification"));
  set(
    "subject",
    reader.dc("subject").map((s) => s.value),
  );

  for (const creator of reader.dc("creator")) {
    const person = reader.contributor(creator);
    for (const key of roleKeys(person)) ((metadata[key] ??= []) as Contributor[]).push(person);
  }
  set(
    "contributor",
    reader.dc("contributor").map((c) => reader.contributor(c)),
  );

  const rendition: Rendition = {};
  for (const meta of metas) {
    if (meta.property.startsWith(RENDITION)) rendition[camel(meta.property.slice(RENDITION.length))] = meta.value;
  }
  return { metadata, rendition };
}
