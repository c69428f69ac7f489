import { describe, expect, it } from "vitest";
import { stripInternalSubset } from "./xmlSubset";

describe("stripInternalSubset", () => {
  it.each([
    ["no doctype", "<html><p>x</p></html>", "<html><p>x</p></html>"],
    ["doctype without subset", '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd"><html/>', '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd"><html/>'],
    ["simple subset", '<?xml version="1.0"?><!DOCTYPE html [<!ENTITY a "b">]><html>&a;</html>', '<?xml version="1.0"?><!DOCTYPE html ><html>&a;</html>'],
    ["brackets inside literals and comments", '<!DOCTYPE r [<!ENTITY a "]>"><!-- ] --><?pi ]?>]><r/>', "<!DOCTYPE r ><r/>"],
    ["a bracket in the system id is not a subset", '<!DOCTYPE r SYSTEM "a[b].dtd"><r/>', '<!DOCTYPE r SYSTEM "a[b].dtd"><r/>'],
    ["comment before the doctype", '<!-- c --><!doctype r [<!ENTITY x "y">]><r/>', "<!-- c --><!doctype r ><r/>"],
    ["unclosed subset", '<!DOCTYPE r [<!ENTITY a "b">', "<!DOCTYPE r >"],
    ["a DOCTYPE in the body is only text", "<r><![CDATA[<!DOCTYPE r [x]>]]></r>", "<r><![CDATA[<!DOCTYPE r [x]>]]></r>"],
  ])("%s", (_name, input, expected) => {
    expect(stripInternalSubset(input)).toBe(expected);
  });

  it("leaves no entity to expand: the billion-laughs document parses to its bare text", () => {
    const laughs =
      '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;">]>' +
      '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>safe</p></body></html>';
    const doc = new DOMParser().parseFromString(stripInternalSubset(laughs), "application/xhtml+xml");
    expect(doc.querySelector("parsererror")).toBeNull();
    expect(doc.body?.textContent ?? doc.documentElement.textContent).toBe("safe");
  });
});
