// SPDX-License-Identifier: MIT
// Puts the package together in a folder, as npm pack takes it:
//   package.json   npm/package.json with the library's version, which is
//                  written in include/scrnconv/scrnconv.h alone
//   README.md      npm/README.md
//   LICENSE        the repository's
//   dist/scrnconv.js  the one module: npm/src/scrnconv.template.js with
//                  emscripten's loader, npm/src/core.js, what npm/header.mjs
//                  reads from the header and the WebAssembly in base64
//   dist/index.d.ts   npm/src/index.template.d.ts with the header's numbers
//
// Use: node npm/assemble.mjs LOADER.js MODULE.wasm PACKAGE_DIR
// PACKAGE_DIR must not exist: it is made beside itself and renamed into
// place, whole or not at all. The same inputs give the same bytes.
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bindingHeader, fillTypes, readHeader } from "./header.mjs";

const [loaderPath, wasmPath, packageDir] = process.argv.slice(2);
if (!packageDir) {
  console.error("Use: node npm/assemble.mjs LOADER.js MODULE.wasm PACKAGE_DIR");
  process.exit(2);
}
if (existsSync(packageDir)) {
  console.error(`npm/assemble.mjs: ${packageDir} exists already`);
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const header = readHeader();

// Each marker of a template is replaced once, by text taken as it is.
function filled(templateName, parts) {
  let text = readFileSync(join(here, "src", templateName), "utf8");
  for (const [name, part] of Object.entries(parts)) {
    const marker = `@${name}@`;
    if (text.split(marker).length !== 2) throw new Error(`${templateName} must hold ${marker} exactly once`);
    text = text.replace(marker, () => part);
  }
  return text;
}

const module = filled("scrnconv.template.js", {
  VERSION: header.version,
  GLUE: readFileSync(loaderPath, "utf8").trim(),
  WASM: readFileSync(wasmPath).toString("base64"),
  CORE: readFileSync(join(here, "src", "core.js"), "utf8").trim(),
  HEADER: bindingHeader(header),
});
const types = fillTypes(readFileSync(join(here, "src", "index.template.d.ts"), "utf8"), header);

const manifest = JSON.parse(readFileSync(join(here, "package.json"), "utf8"));
if ("version" in manifest) {
  console.error("npm/assemble.mjs: npm/package.json has a version; the package's is the library's, " +
    "from include/scrnconv/scrnconv.h: take it out");
  process.exit(1);
}
const { name, ...rest } = manifest;

const building = `${packageDir}.tmp-${process.pid}`;
rmSync(building, { recursive: true, force: true });
try {
  mkdirSync(join(building, "dist"), { recursive: true });
  writeFileSync(join(building, "package.json"), `${JSON.stringify({ name, version: header.version, ...rest }, null, 2)}\n`);
  copyFileSync(join(here, "README.md"), join(building, "README.md"));
  copyFileSync(join(here, "..", "LICENSE"), join(building, "LICENSE"));
  writeFileSync(join(building, "dist", "scrnconv.js"), module);
  writeFileSync(join(building, "dist", "index.d.ts"), types);
  renameSync(building, packageDir);
} catch (error) {
  rmSync(building, { recursive: true, force: true });
  throw error;
}
