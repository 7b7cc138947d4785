// SPDX-License-Identifier: MIT
// The speed of the package's calls on examples/testcard.qz1, beside the same
// WebAssembly called alone (an instance of its own, made with emscripten's
// loader, both taken from the package's module, called on bytes already in
// its memory) and the same C calls made natively (web/test/native_timing.c). The machine may be shared: the three
// take turns, round after round, and each figure is the median of all the
// batches of its kind.
//
// Native is the library as the program uses it, with the kernels it picks
// for this processor (the processor's features are printed). With --kernels
// BENCH, the benchmark program of bench/ (SCRNCONV_BENCH=ON) also runs -b
// and -f each round with every table named by --tables (default: sse2,
// what every x86-64 processor has, and the table it picks), so that the
// WebAssembly is measured against a processor without AVX2 or GFNI too.
//
// Use: node bench.mjs --native NATIVE_TIMING [--kernels BENCH [--tables sse2,...]]
//                     [--repository DIR] [--rounds N]
// tools/test-npm runs it from the project the tarball is installed in, so
// that "scrnconv" is the installed package, on one processor (taskset), so
// that the native programs it starts run where it runs.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { bmpToScreen, ready, screenToBmp, unpack } from "scrnconv";

const { values: options } = parseArgs({
  options: {
    native: { type: "string" },
    kernels: { type: "string" },
    tables: { type: "string", default: "sse2," },
    repository: { type: "string", default: join(dirname(fileURLToPath(import.meta.url)), "..") },
    rounds: { type: "string", default: "9" },
  },
});
if (!options.native) {
  console.error("Use: node bench.mjs --native NATIVE_TIMING [--kernels BENCH [--tables sse2,...]] " +
    "[--repository DIR] [--rounds N]");
  process.exit(2);
}
const repository = resolve(options.repository);
const rounds = Number(options.rounds);
const batches = 7;
const calls = 200;
const names = ["screenToBmp", "unpack", "bmpToScreen"];

const examplePath = join(repository, "examples", "testcard.qz1");
const screen = new Uint8Array(readFileSync(examplePath));
await ready;
const bmp = screenToBmp(screen);

// The package's module up to where it makes its interface (npm/src/
// scrnconv.template.js) defines the loader and holds the WebAssembly.
const packaged = readFileSync(createRequire(import.meta.url).resolve("scrnconv"), "utf8");
const interfaceStart = packaged.indexOf("\nconst createScrnconv = (function");
if (interfaceStart < 0) throw new Error("the package's module does not read as npm/src/scrnconv.template.js makes it");
const { createScrnconvModule, wasm } =
  new Function(`${packaged.slice(0, interfaceStart)}\nreturn { createScrnconvModule, wasm: fromBase64(WASM_BASE64) };`)();
const m = await createScrnconvModule({ wasmBinary: wasm });
const screenIn = m._malloc(screen.length);
const bmpIn = m._malloc(bmp.length);
const out = m._malloc(64000);
const size = m._malloc(4);
m.HEAPU8.set(screen, screenIn);
m.HEAPU8.set(bmp, bmpIn);

const sides = {
  alone: {
    screenToBmp: () => m._scrnconv_screen_to_bmp(screenIn, screen.length, out, 32118, size),
    unpack: () => m._scrnconv_unpack(screenIn, screen.length, out),
    bmpToScreen: () => m._scrnconv_bmp_to_screen(bmpIn, bmp.length, out, 32272, size),
  },
  package: {
    screenToBmp: () => screenToBmp(screen),
    unpack: () => unpack(screen),
    bmpToScreen: () => bmpToScreen(bmp),
  },
};
for (const call of Object.values(sides.alone)) {
  if (call() !== 0) throw new Error("a WebAssembly call alone failed on the example");
}

// V8 runs WebAssembly first as its baseline compiler makes it, and optimised
// code only once a function has run for a while: warm up.
for (const side of Object.values(sides)) for (const call of Object.values(side)) for (let i = 0; i < 3000; ++i) call();

const samples = { native: {}, alone: {}, package: {} };
for (const side of Object.values(samples)) for (const name of names) side[name] = [];

// The benchmark program's -b and -f on the example, with one table of
// kernels ("" for the one it picks): the median of its repetitions, in µs,
// and the table's name.
const benchmarked = { screen_to_bmp: "screenToBmp", bmp_to_screen: "bmpToScreen" };
const tables = options.kernels ? options.tables.split(",") : [];
const kernelSamples = Object.fromEntries(tables.map((table) => [table, { screenToBmp: [], bmpToScreen: [] }]));
const tableNames = {};
const runKernels = (table) => {
  const report = JSON.parse(execFileSync(options.kernels, [
    "--benchmark_filter=^(screen_to_bmp|bmp_to_screen)/example/", `--benchmark_repetitions=${batches}`,
    "--benchmark_min_time=0.02", "--benchmark_format=json",
  ], { encoding: "utf8", env: { ...process.env, SCRNCONV_SIMD: table } }));
  tableNames[table] = report.context.simd;
  for (const run of report.benchmarks) {
    if (run.run_type !== "iteration" || run.time_unit !== "ns") continue;
    kernelSamples[table][benchmarked[run.name.split("/")[0]]].push(run.real_time / 1000);
  }
};
const batch = (call) => {
  const start = performance.now();
  for (let i = 0; i < calls; ++i) call();
  return ((performance.now() - start) * 1000) / calls;
};
for (let round = 0; round < rounds; ++round) {
  const native = JSON.parse(execFileSync(options.native, [examplePath, String(batches), String(calls)], { encoding: "utf8" }));
  for (const name of names) samples.native[name].push(...native[name]);
  for (const table of tables) runKernels(table);
  for (let b = 0; b < batches; ++b) {
    for (const name of names) for (const side of ["alone", "package"]) samples[side][name].push(batch(sides[side][name]));
  }
}

const cpuFlags = (() => {
  try {
    const line = readFileSync("/proc/cpuinfo", "utf8").split("\n").find((l) => l.startsWith("flags"));
    const flags = new Set(line.split(":")[1].trim().split(/\s+/));
    return ["sse2", "avx2", "gfni"].filter((flag) => flags.has(flag)).join(", ");
  } catch {
    return "unknown";
  }
})();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const us = (value) => `${value.toFixed(1)} µs`.padStart(10);
const times = (value, target) => `${value.toFixed(2)} x (target ≤ ${target})`.padStart(22);
console.log(`Speed on examples/testcard.qz1, medians of ${rounds * batches} batches of ${calls} calls ` +
  `(${rounds} rounds, native and JavaScript in turn):`);
console.log(`${"".padEnd(28)}${"native C".padStart(10)}${"wasm alone".padStart(12)}${"package".padStart(10)}` +
  `${"package / wasm".padStart(22)}${"wasm / native".padStart(22)}`);
for (const [name, what] of [["screenToBmp", "screenToBmp (-b)"], ["unpack", "unpack"], ["bmpToScreen", "bmpToScreen (-f)"]]) {
  const [native, alone, packaged] = ["native", "alone", "package"].map((side) => median(samples[side][name]));
  console.log(`  ${what.padEnd(26)}${us(native)}  ${us(alone)}${us(packaged)}${times(packaged / alone, 2)}${times(alone / native, 2.5)}`);
}
console.log(`Native: the library's kernels for this processor (${cpuFlags}).`);
for (const table of tables) {
  const row = ["screenToBmp", "bmpToScreen"].map((name) => {
    const kernel = median(kernelSamples[table][name]);
    return `${name} ${kernel.toFixed(1)} µs, wasm ${(median(samples.alone[name]) / kernel).toFixed(2)} x`;
  });
  console.log(`  benchmark program, kernels ${tableNames[table]}: ${row.join("; ")}`);
}
