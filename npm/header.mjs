// SPDX-License-Identifier: MIT
// What the binding takes from the C header (include/scrnconv/scrnconv.h), read
// at build time so that no number of the library is copied by hand into the
// package: the version, the integer macros (the sizes, the limits), the
// enumerations (statuses, BMP refusals, file kinds, the picture options) and
// the layout of the structures the binding reads and writes in the
// WebAssembly's memory. npm/assemble.mjs puts them into the module and the
// types; `node npm/header.mjs [version]` prints them (or the version alone).
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const HEADER_PATH = join(dirname(fileURLToPath(import.meta.url)), "..", "include", "scrnconv", "scrnconv.h");

// The C types of the structures' fields in WebAssembly (wasm32: int, long and
// size_t are 32 bits), as the binding reads them from the memory.
const WASM32_TYPES = {
  int: { bytes: 4, view: "i32" },
  long: { bytes: 4, view: "i32" },
  "unsigned int": { bytes: 4, view: "u32" },
  "unsigned long": { bytes: 4, view: "u32" },
  size_t: { bytes: 4, view: "u32" },
};

const COMMENT = /\/\*([\s\S]*?)\*\//g;
const commentText = (text) => text.replace(/\s*\n\s*\*?\s*/g, " ").trim();

// A C comment's words on one line, or "" when there is none.
function trailingComment(text) {
  const match = /^[ \t]*\/\*([\s\S]*?)\*\//.exec(text);
  return match ? commentText(match[1]) : "";
}

// #define SCRNCONV_NAME 123 /* comment */
function readMacros(header) {
  const macros = {};
  for (const match of header.matchAll(/^#define (SCRNCONV_[A-Z0-9_]+) (\d+)(.*)$/gm)) {
    macros[match[1]] = { value: Number(match[2]), comment: trailingComment(match[3]) };
  }
  return macros;
}

// typedef enum scrnconv_NAME { SCRNCONV_A = 0, /* comment */ ... } scrnconv_NAME;
// Each enumerator's value is written in the header ("the values are fixed");
// one ending in "_" marks the type's range and is no member. A member's
// comment is the one after it on its line, or the one on the lines before it.
function readEnums(header) {
  const enums = {};
  for (const [, name, body] of header.matchAll(/typedef enum (scrnconv_\w+) \{([\s\S]*?)\} \1;/g)) {
    const members = [];
    let before = "";
    const pattern = /\/\*([\s\S]*?)\*\/|(SCRNCONV_\w+)(\s*=\s*(-?(?:0x[0-9a-fA-F]+|\d+)))?\s*,?/g;
    for (let match; (match = pattern.exec(body)) !== null;) {
      if (match[1] !== undefined) {
        before = commentText(match[1]);
        continue;
      }
      const [, , enumerator, assigned, value] = match;
      if (assigned === undefined) throw new Error(`${HEADER_PATH}: ${enumerator} has no value written`);
      // A comment that starts on the enumerator's line is its own.
      const rest = body.slice(pattern.lastIndex);
      const after = trailingComment(rest);
      if (after) pattern.lastIndex += rest.indexOf("*/") + 2;
      if (!enumerator.endsWith("_")) members.push({ enumerator, value: Number(value), comment: after || before });
      before = "";
    }
    // The members' names without what they all begin with (SCRNCONV_BMP_...).
    const prefix = members.map((m) => m.enumerator).reduce((common, enumerator) => {
      while (!enumerator.startsWith(common)) common = common.slice(0, common.lastIndexOf("_", common.length - 2) + 1);
      return common;
    });
    enums[name] = members.map((m) => ({ ...m, name: members.length > 1 ? m.enumerator.slice(prefix.length) : m.enumerator }));
  }
  return enums;
}

// typedef struct scrnconv_NAME { type field; ... } scrnconv_NAME; laid out as
// in wasm32: each field at the next multiple of its size.
function readStructs(header) {
  const structs = {};
  for (const [, name, body] of header.matchAll(/typedef struct (scrnconv_\w+) \{([\s\S]*?)\} \1;/g)) {
    const fields = {};
    let offset = 0;
    for (const [, type, field] of body.replace(COMMENT, "").matchAll(/([a-z][a-z_ ]*?)\s+(\w+);/g)) {
      const known = WASM32_TYPES[type];
      if (!known) throw new Error(`${HEADER_PATH}: ${name}.${field} is a ${type}, which npm/header.mjs can't lay out`);
      offset = Math.ceil(offset / known.bytes) * known.bytes;
      fields[field] = { offset, view: known.view };
      offset += known.bytes;
    }
    structs[name] = { size: Math.ceil(offset / 4) * 4, fields };
  }
  return structs;
}

// The header as the binding uses it.
export function readHeader(header = readFileSync(HEADER_PATH, "utf8")) {
  const macros = readMacros(header);
  const enums = readEnums(header);
  const version = ["MAJOR", "MINOR", "PATCH"].map((part) => {
    const macro = macros[`SCRNCONV_VERSION_${part}`];
    if (!macro) throw new Error(`${HEADER_PATH}: no SCRNCONV_VERSION_${part}`);
    return macro.value;
  }).join(".");
  return { version, macros, enums, structs: readStructs(header) };
}

// The words of a picture option (pictureToPixels), from its enumeration in
// the order of the values, so that a word's place is its value and the first
// the default: SCRNCONV_DITHER_FLOYD_STEINBERG is "floyd-steinberg".
export const optionWords = (members) =>
  [...members].sort((a, b) => a.value - b.value).map((m) => m.name.toLowerCase().replaceAll("_", "-"));

// What the binding's code is given (npm/src/core.js, createScrnconv's third
// argument), as a JavaScript expression.
export function bindingHeader({ version, macros, enums, structs }) {
  const values = (members) => Object.fromEntries(members.map((m) => [m.name, m.value]));
  return JSON.stringify({
    version,
    macros: Object.fromEntries(Object.entries(macros).map(([name, { value }]) => [name, value])),
    enums: Object.fromEntries(Object.entries(enums).map(([name, members]) => [name, values(members)])),
    words: Object.fromEntries(["scrnconv_fit", "scrnconv_dither", "scrnconv_light"].map((name) => [name, optionWords(enums[name])])),
    structs,
  });
}

// The types' text for the placeholders of npm/src/index.template.d.ts:
//   @SCRNCONV_NAME@         the value of a macro or an enumerator
//   @enum scrnconv_NAME@    the enumeration as a readonly object type, each
//                           member with the header's comment
//   @words scrnconv_NAME@   a picture option's words as a union of strings
export function fillTypes(template, { macros, enums }) {
  const enumerators = Object.fromEntries(Object.values(enums).flat().map((m) => [m.enumerator, m.value]));
  const missing = (what) => {
    throw new Error(`npm/src/index.template.d.ts names ${what}, which ${HEADER_PATH} doesn't have`);
  };
  return template.replace(/@(SCRNCONV_\w+|enum \w+|words \w+)@/g, (_, placeholder) => {
    const [kind, name] = placeholder.split(" ");
    if (name === undefined) return String(macros[kind]?.value ?? enumerators[kind] ?? missing(kind));
    const members = enums[name] ?? missing(name);
    if (kind === "words") return optionWords(members).map((word) => JSON.stringify(word)).join(" | ");
    const lines = members.map((m) => `${m.comment ? `  /** ${m.comment} */\n` : ""}  ${m.name}: ${m.value};`);
    return `Readonly<{\n${lines.join("\n")}\n}>`;
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const header = readHeader();
  console.log(process.argv[2] === "version" ? header.version : JSON.stringify(header, null, 2));
}
