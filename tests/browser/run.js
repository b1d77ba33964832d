#!/usr/bin/env node
// Runs the browser tests: every scenarios/*.scenario.js (or the scenario files named on
// the command line) against real gateways, in headless Chromium.
//
//   node run.js --xspd PATH --xsphub PATH --source DIR --out DIR
//               [--chromium PATH] [NAME.scenario.js ...]
//
// A scenario file exports `tests`, a list of { name, run(t) }. Each test gets
// a fresh t (see Harness below): t.browser, t.newContext(), t.gateway(),
// t.shot(), t.assert. Screenshots go to DIR/<scenario>/<name>.png. The run ends
// with the line "N passed, N failed"; the exit code is 0 when none failed,
// 77 (a skip) when Chromium cannot start, 1 otherwise.
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const assert = require("node:assert/strict");

const kSkip = 77;

function parseArgs(argv) {
  const args = { scenarios: [], chromium: "/usr/bin/chromium" };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    if (a.startsWith("--")) args[a.slice(2)] = argv[++i];
    else args.scenarios.push(path.resolve(a));
  }
  for (const required of ["xspd", "xsphub", "source", "out"]) {
    if (!args[required]) throw new Error("run.js: --" + required + " is required");
    args[required] = path.resolve(args[required]);
  }
  if (args.scenarios.length === 0) {
    const dir = path.join(__dirname, "scenarios");
    args.scenarios = fs.readdirSync(dir).filter((f) => f.endsWith(".scenario.js")).sort().map((f) => path.join(dir, f));
  }
  return args;
}

let playwright;
try {
  playwright = require("playwright-core");
} catch (e) {
  console.error("run.js: playwright-core is not installed in tests/browser: run scripts/install-deps.sh " +
                "(npm ci there): " + e.message);
  process.exit(1);
}
const { Gateway } = require("./lib/gateway");

// What one test works with; everything it starts is ended by finish().
class Harness {
  constructor(args, browser, scenarioName, testName) {
    this.browser = browser;
    this.assert = assert;
    this.args = args;
    const slug = testName.replace(/[^A-Za-z0-9_-]+/g, "-");
    this.shotDir = path.join(args.out, scenarioName, slug);
    // Hub stores and file directories live in a temporary directory,
    // removed when the test passes and kept (and named) when it fails.
    this.workRoot = fs.mkdtempSync(path.join(os.tmpdir(), "xsp-browser-"));
    fs.mkdirSync(this.shotDir, { recursive: true });
    this.contexts = [];
    this.gateways = [];
    this.shots = 0;
  }

  // A fresh browser context: its own cookies, as a second browser has.
  async newContext(options = {}) {
    const context = await this.browser.newContext({ viewport: { width: 1280, height: 900 }, ...options });
    this.contexts.push(context);
    return context;
  }

  // A prepared and started gateway (see lib/gateway.js for the options).
  async gateway(options) {
    const gateway = new Gateway(
        { xspd: this.args.xspd, xsphub: this.args.xsphub, source: this.args.source },
        fs.mkdtempSync(path.join(this.workRoot, "gw-")), options);
    this.gateways.push(gateway);
    gateway.prepare();
    await gateway.start();
    return gateway;
  }

  // A screenshot of the whole page, at each width given (the page's own
  // width when none is), named in the order taken.
  async shot(page, name, widths) {
    const size = page.viewportSize();
    for (const width of widths || [size.width]) {
      if (width !== page.viewportSize().width) await page.setViewportSize({ width, height: size.height });
      const file = path.join(this.shotDir, String(++this.shots).padStart(2, "0") + "-" + name + "-" + width + ".png");
      await page.screenshot({ path: file, fullPage: true });
    }
    if (page.viewportSize().width !== size.width) await page.setViewportSize(size);
  }

  async finish(passed) {
    for (const context of this.contexts) await context.close().catch(() => {});
    for (const gateway of this.gateways) await gateway.stop().catch(() => {});
    if (passed) fs.rmSync(this.workRoot, { recursive: true, force: true });
    else console.log("work directory kept: " + this.workRoot);
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  fs.mkdirSync(args.out, { recursive: true });
  let browser;
  try {
    browser = await playwright.chromium.launch({
      executablePath: args.chromium,
      headless: true,
      // Root (CI) cannot use Chromium's sandbox; the pages are our own.
      args: ["--no-sandbox", "--disable-dev-shm-usage"],
    });
  } catch (e) {
    console.log("SKIP: chromium cannot start (" + args.chromium + "): " + e.message.split("\n")[0]);
    return kSkip;
  }
  let passed = 0, failed = 0;
  try {
    for (const scenarioFile of args.scenarios) {
      const scenarioName = path.basename(scenarioFile, ".scenario.js");
      const { tests } = require(scenarioFile);
      for (const test of tests) {
        const t = new Harness(args, browser, scenarioName, test.name);
        const label = scenarioName + " > " + test.name;
        let ok = false;
        try {
          await test.run(t);
          ok = true;
          ++passed;
          console.log("PASS " + label);
        } catch (e) {
          ++failed;
          console.log("FAIL " + label + "\n" + (e && e.stack ? e.stack : e));
          for (const gateway of t.gateways)
            if (gateway.trace()) console.log("--- last trace lines of " + gateway.workDir + "\n" +
                                             gateway.trace().split("\n").slice(-30).join("\n"));
        } finally {
          await t.finish(ok);
        }
      }
    }
  } finally {
    await browser.close();
  }
  console.log(passed + " passed, " + failed + " failed");
  return failed === 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
