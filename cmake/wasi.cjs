// Runs a WebAssembly program for WASI (preview 1) under node, with its
// arguments, the standard streams and no files or environment; its status
// is the program's:  node wasi.cjs PROGRAM.wasm ARGUMENT...
"use strict";

// node calls WASI experimental on stderr, where only the program's own
// messages belong.
const warn = process.emitWarning;
process.emitWarning = (warning, ...rest) => {
    if (!String(warning).startsWith("WASI")) warn.call(process, warning, ...rest);
};
const fs = require("node:fs");
const { WASI } = require("node:wasi");

function run(program, args) {
    const wasi = new WASI({ version: "preview1", args: [program, ...args], env: {},
                            returnOnExit: true });
    const module = new WebAssembly.Module(fs.readFileSync(program));
    const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: wasi.wasiImport });
    return wasi.start(instance);
}

module.exports = { run };
if (require.main === module) {
    const program = process.argv[2];
    if (!program) {
        process.stderr.write("usage: node wasi.cjs PROGRAM.wasm [ARGUMENT...]\n");
        process.exitCode = 2;
    } else if (!fs.existsSync(program)) {
        process.stderr.write(`wasi.cjs: ${program}: no such file\n`);
        process.exitCode = 1;
    } else {
        process.exitCode = run(program, process.argv.slice(3));
    }
}
