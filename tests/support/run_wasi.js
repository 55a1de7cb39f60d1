// Runs a WebAssembly program built for WASI (wasm32-wasi) in node, with
// the arguments given after it, and exits with its status.
//
//   node run_wasi.js PROGRAM.wasm [ARGUMENT...]
'use strict';

const fs = require('node:fs');
const { WASI } = require('node:wasi');

async function main() {
  const [program, ...args] = process.argv.slice(2);
  const wasi = new WASI({ version: 'preview1', args: [program, ...args], env: {}, returnOnExit: true });
  const imports = wasi.getImportObject ? wasi.getImportObject() : { wasi_snapshot_preview1: wasi.wasiImport };
  const module = await WebAssembly.compile(fs.readFileSync(program));
  const instance = await WebAssembly.instantiate(module, imports);
  process.exitCode = wasi.start(instance);
}

main().catch((err) => {
  process.stderr.write('run_wasi.js: ' + (err && err.stack ? err.stack : err) + '\n');
  process.exitCode = 1;
});
