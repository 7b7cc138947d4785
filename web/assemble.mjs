// SPDX-License-Identifier: MIT
// Puts the page together as one self-contained file: web/src/page.html with
// the style sheet, the WebAssembly (base64), emscripten's loader, the
// library's interface in JavaScript (core.js), the scripting interface and
// the page's module written into it.
//
// Use: node web/assemble.mjs LOADER.js MODULE.wasm OUT.html
// The output is written whole or not at all (a temporary file renamed).
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [loaderPath, wasmPath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error("Use: node web/assemble.mjs LOADER.js MODULE.wasm OUT.html");
  process.exit(2);
}
const source = join(dirname(fileURLToPath(import.meta.url)), "src");
const read = (name) => readFileSync(join(source, name), "utf8").trimEnd();

// Inline scripts end at the first "</script": none may contain one.
function inlineScript(name, text) {
  if (/<\/script/i.test(text)) throw new Error(`${name} contains "</script", which would end its inline script`);
  return text;
}

const header = readFileSync(join(source, "..", "..", "include", "scrnconv", "scrnconv.h"), "utf8");
const version = ["MAJOR", "MINOR", "PATCH"]
  .map((part) => new RegExp(`#define SCRNCONV_VERSION_${part} (\\d+)`).exec(header)[1])
  .join(".");

// fflate (from web/package-lock.json) makes the ZIP file of "Download all".
const fflateFolder = join(source, "..", "node_modules", "fflate");
const fflateLicence = readFileSync(join(fflateFolder, "LICENSE"), "utf8").trim();
const fflateVersion = JSON.parse(readFileSync(join(fflateFolder, "package.json"), "utf8")).version;

const parts = {
  GENERATOR: `scrnconv ${version} (tools/build-web)`,
  STYLE: read("page.css"),
  WASM: readFileSync(wasmPath).toString("base64").replace(/.{1,100}/g, "$&\n").trimEnd(),
  GLUE: inlineScript(loaderPath, readFileSync(loaderPath, "utf8").trim()),
  ZIP: inlineScript("fflate", `/* fflate ${fflateVersion}\n${fflateLicence}\n*/\n` +
    readFileSync(join(fflateFolder, "umd", "index.js"), "utf8").trim()),
  CORE: inlineScript("core.js", read("core.js")),
  API: inlineScript("api.js", read("api.js")),
  PAGE: inlineScript("page.js", read("page.js")),
};

let page = read("page.html") + "\n";
for (const [name, text] of Object.entries(parts)) {
  const marker = `@${name}@`;
  if (page.split(marker).length !== 2) throw new Error(`page.html must hold ${marker} exactly once`);
  page = page.replace(marker, () => text);
}
const temporary = `${outPath}.tmp-${process.pid}`;
writeFileSync(temporary, page);
renameSync(temporary, outPath);
