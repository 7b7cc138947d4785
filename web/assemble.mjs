// SPDX-License-Identifier: MIT
// Puts the page together as one self-contained file from the npm package
// that tools/build-npm makes: web/src/page.html with the style sheet, fflate,
// the package's module (dist/scrnconv.js as the tarball holds it, the
// WebAssembly inside it) with the scripting interface, and the page's module
// written into it. The page holds no JavaScript binding of its own.
//
// Use: node web/assemble.mjs PACKAGE_DIR OUT.html
// PACKAGE_DIR is the package unpacked (the tarball's package/ folder). The
// output is written whole or not at all (a temporary file renamed).
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [packageDir, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error("Use: node web/assemble.mjs PACKAGE_DIR OUT.html");
  process.exit(2);
}
const source = join(dirname(fileURLToPath(import.meta.url)), "src");
const read = (name) => readFileSync(join(source, name), "utf8").trimEnd();

// Inline scripts end at the first "</script": none may contain one.
function inlineScript(name, text) {
  if (/<\/script/i.test(text)) throw new Error(`${name} contains "</script", which would end its inline script`);
  return text;
}

const { version } = JSON.parse(readFileSync(join(packageDir, "package.json"), "utf8"));
const packageModule = readFileSync(join(packageDir, "dist", "scrnconv.js"), "utf8").trim();
// The scripting interface (api.js) is the module's interface object, which
// the package's template names scrnconv.
if (!packageModule.includes("\nconst scrnconv = createScrnconv(")) {
  throw new Error(`${packageDir}/dist/scrnconv.js makes no "const scrnconv": is it the package npm/ builds?`);
}

// fflate (from web/package-lock.json) makes the ZIP file of "Download all".
const fflateFolder = join(source, "..", "node_modules", "fflate");
const fflateLicence = readFileSync(join(fflateFolder, "LICENSE"), "utf8").trim();
const fflateVersion = JSON.parse(readFileSync(join(fflateFolder, "package.json"), "utf8")).version;

const parts = {
  GENERATOR: `scrnconv ${version} (tools/build-web)`,
  STYLE: read("page.css"),
  ZIP: inlineScript("fflate", `/* fflate ${fflateVersion}\n${fflateLicence}\n*/\n` +
    readFileSync(join(fflateFolder, "umd", "index.js"), "utf8").trim()),
  PACKAGE: inlineScript("the package's module", packageModule),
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
