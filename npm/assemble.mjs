// SPDX-License-Identifier: MIT
// Puts the package's one module together: npm/src/scrnconv.template.js with
// emscripten's loader, the library's interface in JavaScript
// (web/src/core.js, the same file the page inlines) and the WebAssembly in
// base64 written into it. Refuses to build when npm/package.json's version
// is not the library's (include/scrnconv/scrnconv.h).
//
// Use: node npm/assemble.mjs LOADER.js MODULE.wasm OUT.js
// The output is written whole or not at all (a temporary file renamed), and
// the same inputs give the same bytes.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [loaderPath, wasmPath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error("Use: node npm/assemble.mjs LOADER.js MODULE.wasm OUT.js");
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const repository = join(here, "..");

const header = readFileSync(join(repository, "include", "scrnconv", "scrnconv.h"), "utf8");
const version = ["MAJOR", "MINOR", "PATCH"]
  .map((part) => new RegExp(`#define SCRNCONV_VERSION_${part} (\\d+)`).exec(header)[1])
  .join(".");
const packageVersion = JSON.parse(readFileSync(join(here, "package.json"), "utf8")).version;
if (packageVersion !== version) {
  console.error(`npm/assemble.mjs: npm/package.json says version ${packageVersion}, the library ` +
    `(include/scrnconv/scrnconv.h) is ${version}: set npm/package.json's version to ${version}`);
  process.exit(1);
}

const parts = {
  VERSION: version,
  GLUE: readFileSync(loaderPath, "utf8").trim(),
  CORE: readFileSync(join(repository, "web", "src", "core.js"), "utf8").trim(),
  WASM: readFileSync(wasmPath).toString("base64"),
};
let module = readFileSync(join(here, "src", "scrnconv.template.js"), "utf8");
for (const [name, text] of Object.entries(parts)) {
  const marker = `@${name}@`;
  if (name !== "VERSION" && module.split(marker).length !== 2) {
    throw new Error(`scrnconv.template.js must hold ${marker} exactly once`);
  }
  module = module.replaceAll(marker, () => text);
}
mkdirSync(dirname(outPath), { recursive: true });
const temporary = `${outPath}.tmp-${process.pid}`;
writeFileSync(temporary, module);
renameSync(temporary, outPath);
