#!/usr/bin/env node
// friday13's command on npm: runs the program that FRIDAY13_BINARY_PATH
// names, or else the program of the platform package that npm installed for
// this system, or else (also where that one cannot start) the WebAssembly
// one under node's own WASI. Its status, or the signal that ended it, is the
// program's. Plain require() names: the launcher asks for no newer node
// than any; only the WebAssembly package needs node 18.
"use strict";
const { spawnSync } = require("child_process");
const os = require("os");
const { name: launcher, optionalDependencies } = require("../package.json");

const packages = Object.keys(optionalDependencies);
const webassembly = packages.find((name) => name.endsWith("/wasm32-wasi"));

// The native program that fits this system, if npm installed it: ppc64 is
// npm's name for both byte orders, and only the little-endian one is built.
function native() {
    if (process.arch === "ppc64" && os.endianness() !== "LE") return null;
    const program = process.platform === "win32" ? "friday13.exe" : "bin/friday13";
    const scope = webassembly.slice(0, webassembly.indexOf("/"));
    try {
        return require.resolve(`${scope}/${process.platform}-${process.arch}/${program}`);
    } catch {
        return null;
    }
}

function webassemblyProgram() {
    if (Number(process.versions.node.split(".")[0]) < 18) return null;
    try {
        return require.resolve(`${webassembly}/friday13.wasm`);
    } catch {
        return null;
    }
}

function nothing() {
    const where = `${process.platform} ${process.arch} (${os.endianness()}), node ${process.version}`;
    process.stderr.write(
        `${launcher}: no program of friday13 runs here (${where}).\n` +
        `npm installs the one of these packages that fits this system: ${packages.join(", ")};\n` +
        `${webassembly} runs under node 18 or later on any other. Install ${launcher} again\n` +
        "without --omit=optional (or --no-optional), or build friday13 from its source\n" +
        "(its README: Quick start).\n");
    return 1;
}

// The end of a program that ran: its status, or its signal, which ends
// this process too.
function passedOn(done) {
    if (done.signal) {
        process.kill(process.pid, done.signal);
        return 128 + os.constants.signals[done.signal];
    }
    return done.status;
}

function main(args) {
    const chosen = process.env.FRIDAY13_BINARY_PATH;
    if (chosen) {
        const done = spawnSync(chosen, args, { stdio: "inherit" });
        if (!done.error) return passedOn(done);
        process.stderr.write(`${launcher}: FRIDAY13_BINARY_PATH names ${chosen}, which cannot ` +
                             `be run: ${done.error.message}\n`);
        return 1;
    }
    const program = native();
    const wasm = webassemblyProgram();
    if (program) {
        const done = spawnSync(program, args, { stdio: "inherit" });
        if (!done.error) return passedOn(done);
        const why = `${launcher}: ${program} cannot be run: ${done.error.message}`;
        if (!wasm) {
            process.stderr.write(`${why}\n`);
            return 1;
        }
        process.stderr.write(`${why}; running ${webassembly}'s program under node instead\n`);
    }
    if (wasm) return require(`${webassembly}/wasi.cjs`).run(wasm, args);
    return nothing();
}

process.exitCode = main(process.argv.slice(2));
