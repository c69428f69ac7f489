// @vitest-environment jsdom
// The browser DOM adapter and URL factory over a real DOM implementation.
import { describe, expect, it, vi } from "vitest";
import { BrowserDOMAdapter, BrowserURLFactory, ElementWrapper } from "./browser-adapter";

describe("BrowserDOMAdapter", () => {
  const adapter = new BrowserDOMAdapter();

  it("refuses malformed XML with an adapter parse error and returns wrapped documents otherwise", () => {
    expect(() => adapter.parseXML("<a><b></a>")).toThrow(
      expect.objectContaining({ code: "ADAPTER_PARSE_ERROR", message: expect.stringMatching(/^XML parsing error: /) }),
    );
    const doc = adapter.parseXML(`<root xmlns:l="urn:l"><item l:href="#x">t</item></root>`);
    const item = doc.documentElement!.children[0]!;
    expect(item.localName).toBe("item");
    expect(item.getAttributeNS("urn:l", "href")).toBe("#x");
    expect(item.attributes).toEqual([{ localName: "href", namespaceURI: "urn:l", value: "#x" }]);
    expect(item.parentNode?.localName).toBe("root");
  });

  it("never expands an entity that the document declares, whoever parses through it", () => {
    const text = `<!DOCTYPE a [<!ENTITY x "ha"><!ENTITY y "&x;&x;">]><a xmlns="http://www.w3.org/1999/xhtml">&y;</a>`;
    expect(adapter.parseXML(text).documentElement!.textContent).toBe("&y;");
    expect(adapter.parseHTML(text, "application/xhtml+xml").documentElement!.textContent).toBe("&y;");
  });

  it("leaves XHTML errors for the caller to find", () => {
    const doc = adapter.parseHTML("<a><b></a>", "application/xhtml+xml");
    expect(doc.getElementsByTagName("parsererror").length).toBeGreaterThan(0);
  });

  it("lists element children only in children, and text too in getChildNodes", () => {
    const doc = adapter.parseHTML("<p id='p'>one <b>two</b> three<!--c--></p>");
    const p = doc.getElementById("p")!;
    expect(p.children.map((c) => c.localName)).toEqual(["b"]);
    expect(adapter.getChildNodes(p).map((n) => [n.nodeType, n.textContent])).toEqual([
      [3, "one "],
      [1, "two"],
      [3, " three"],
      [8, "c"],
    ]);
  });

  it("builds and serialises a document in XML syntax, and refuses wrappers without a native document", () => {
    const doc = adapter.createDocument();
    const body = doc.querySelector("body")!;
    const br = adapter.createElement(doc, "br");
    adapter.appendChild(body, adapter.createTextNode(doc, "a<b"));
    adapter.appendChild(body, br);
    expect(adapter.serialize(doc)).toContain("<body>a&lt;b<br /></body>");
    const foreign = { nodeType: 9, textContent: null, documentElement: null };
    expect(() => adapter.serialize(foreign)).toThrow(
      expect.objectContaining({ code: "ADAPTER_ERROR", message: "XMLDocument does not support toNative()" }),
    );
    expect(new ElementWrapper(br.toNativeNode() as Element).ownerDocument?.toNative()).toBe(doc.toNative());
  });
});

describe("BrowserURLFactory", () => {
  it("records the blob and type of each URL until it is revoked", () => {
    let next = 0;
    const create = vi.fn(() => `blob:test/${next++}`);
    const revoke = vi.fn();
    Object.assign(URL, { createObjectURL: create, revokeObjectURL: revoke });
    const factory = new BrowserURLFactory();

    const bytes = factory.createURL(new Uint8Array([1, 2, 3]), "");
    expect(factory.getData(bytes)?.mimeType).toBe("application/octet-stream");
    const typed = new Blob(["x"], { type: "image/png" });
    const png = factory.createURL(typed, "image/jpeg");
    expect(factory.getData(png)).toEqual({ data: typed, mimeType: "image/png" });

    factory.revokeURL(bytes);
    expect(factory.getData(bytes)).toBeUndefined();
    expect(revoke).toHaveBeenCalledWith(bytes);
    expect(factory.getData("blob:elsewhere")).toBeUndefined();
  });
});
