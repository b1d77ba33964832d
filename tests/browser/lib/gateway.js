// A real gateway for a browser test: hub databases made by the hub tool, a
// file directory with the shipped pages and a hub list file, and xspd run
// on a free loopback port (it prints the port it took).
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const { spawn, execFileSync } = require("node:child_process");

class Gateway {
  // options.hubs: [{ name, users: [{ id, password }], validate }]
  // options.hubList: [{ rvnName, serviceName, alias, query: [ids], update: [ids] }]
  constructor(programs, workDir, options) {
    this.programs = programs;
    this.workDir = workDir;
    this.store = path.join(workDir, "hubs");
    this.htmlDir = path.join(workDir, "html");
    this.traceFile = path.join(workDir, "trace.log");
    this.options = options;
    this.process = null;
    this.url = "";
  }

  // Makes the store and the file directory; call once before start().
  prepare() {
    fs.mkdirSync(this.store, { recursive: true });
    fs.mkdirSync(this.htmlDir, { recursive: true });
    const attr = path.join(this.programs.source, "share", "attr");
    for (const hub of this.options.hubs || []) {
      this.hubTool(["init", this.store, "--hub", hub.name, "--demo", "--attr", attr]);
      for (const user of hub.users || [])
        this.hubTool(["user", this.store, "--hub", hub.name, "--add", user.id], user.password + "\n");
      if (hub.validate) this.hubTool(["user", this.store, "--hub", hub.name, "--validate", "on"]);
    }
    const pages = path.join(this.programs.source, "share", "html");
    for (const name of fs.readdirSync(pages)) fs.copyFileSync(path.join(pages, name), path.join(this.htmlDir, name));
    if (this.options.hubList) fs.writeFileSync(this.hubListFile(), hubListText(this.options.hubList));
  }

  hubTool(args, input) {
    execFileSync(this.programs.xsphub, args, { input: input || "", stdio: ["pipe", "pipe", "pipe"] });
  }

  hubListFile() { return path.join(this.htmlDir, "xspxhubs.xml"); }
  trace() { return fs.existsSync(this.traceFile) ? fs.readFileSync(this.traceFile, "utf8") : ""; }

  // Starts xspd and resolves once it listens; this.url ends with "/".
  start() {
    const env = {};
    for (const [k, v] of Object.entries(process.env)) if (!k.startsWith("XSP_")) env[k] = v;
    Object.assign(env, { XSP_TRACE: "0xff", XSP_TRACE_FILE: this.traceFile }, this.options.env || {});
    const args = ["--dir", this.htmlDir, "--hub-store", this.store, "--port", "0"];
    const child = spawn(this.programs.xspd, args, { cwd: this.workDir, env, stdio: ["ignore", "pipe", "pipe"] });
    this.process = child;
    let out = "", err = "";
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("xspd did not listen within 30 s: " + out + err)), 30000);
      child.stdout.on("data", (d) => {
        out += d;
        const m = /listening on (http:\/\/[^\s]+\/)/.exec(out);
        if (m && !this.url) {
          clearTimeout(timer);
          this.url = m[1];
          resolve(this.url);
        }
      });
      child.stderr.on("data", (d) => { err += d; });
      child.on("error", (e) => {
        clearTimeout(timer);
        reject(new Error("xspd could not be run: " + e.message));
      });
      child.on("exit", (code) => {
        if (!this.url) {
          clearTimeout(timer);
          reject(new Error("xspd exited with " + code + ": " + out + err));
        }
      });
    });
  }

  // Stops xspd with SIGTERM and resolves with its exit code.
  stop() {
    const child = this.process;
    this.process = null;
    this.url = "";
    if (!child || child.exitCode !== null) return Promise.resolve(child ? child.exitCode : 0);
    return new Promise((resolve) => {
      const timer = setTimeout(() => child.kill("SIGKILL"), 30000);
      child.on("exit", (code) => {
        clearTimeout(timer);
        resolve(code);
      });
      child.kill("SIGTERM");
    });
  }

  async restart() {
    const code = await this.stop();
    if (code !== 0) throw new Error("xspd stopped with " + code);
    return this.start();
  }
}

function escapeXml(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// The hub list file in the layout the gateway's editors expect.
function hubListText(hubs) {
  let text = "<ENTERPRISE>\n";
  for (const h of hubs) {
    text += "\n<HUB>\n<RVN_Name>" + escapeXml(h.rvnName) + "</RVN_Name>\n";
    text += "<Service_Name>" + escapeXml(h.serviceName) + "</Service_Name>\n";
    text += "<Alias>" + escapeXml(h.alias) + "</Alias>\n";
    if (h.query || h.update) {
      text += "<Access>\n";
      for (const [list, users] of [["Query", h.query], ["Update", h.update]])
        if (users) text += "<" + list + ">\n" + users.map((u) => "<User>" + escapeXml(u) + "</User>\n").join("") +
                           "</" + list + ">\n";
      text += "</Access>\n";
    }
    text += "</HUB>\n\n";
  }
  return text + "</ENTERPRISE>\n";
}

module.exports = { Gateway, hubListText };
