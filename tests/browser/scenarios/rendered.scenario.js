// Result pages without XSLT in the browser: a query-string answer with a
// style sheet, asked for by a browser, comes rendered by the gateway; the
// SOAP test page builds its result table itself. Neither page leaves the
// browser an XSLT job, so Chromium has no XSLT warning to show.
"use strict";

const kSetup = {
  hubs: [{ name: "HUB_DEMO" }],
  hubList: [{ rvnName: "HUB_DEMO", serviceName: "demo", alias: "HUB_DEMO" }],
};

// Every console message and page error of the page, as text.
function watchConsole(page) {
  const seen = [];
  page.on("console", (message) => seen.push(message.type() + ": " + message.text()));
  page.on("pageerror", (error) => seen.push("pageerror: " + error.message));
  return seen;
}

// Chromium warns of XSLT on the console and, for an XML page with a style
// sheet reference, with a banner element of its own above the page.
async function assertNoXsltWarning(assert, page, seen) {
  const xslt = seen.filter((line) => /xslt/i.test(line));
  assert.deepEqual(xslt, [], "console messages about XSLT: " + JSON.stringify(seen));
  assert.equal(await page.$("xslt-warning-banner"), null, "Chromium's XSLT banner is shown");
  const text = await page.innerText("body");
  assert.ok(!/xslt/i.test(text), "the page mentions XSLT: " + text.slice(0, 300));
}

exports.tests = [
  {
    name: "an xsl= answer opens in the browser as a table rendered by the gateway",
    async run(t) {
      const { assert } = t;
      const gw = await t.gateway(kSetup);
      const context = await t.newContext();
      const page = await context.newPage();
      const seen = watchConsole(page);

      const response = await page.goto(gw.url + "demo/?action=start&table=XLZ.CPU&xsl=xspresult.xsl");
      assert.equal(response.status(), 200);
      assert.match(response.headers()["content-type"], /^text\/html/);
      await page.waitForSelector("table.result tr td", { timeout: 15000 });
      const cells = await page.$$eval("table.result tr", (trs) =>
          trs.map((tr) => Array.from(tr.children).map((cell) => cell.textContent.trim())));
      assert.deepEqual(cells[0].slice(0, 3), ["System_Name", "Timestamp", "CPU_Id"]);
      assert.ok(cells.length > 2, "rows of XLZ.CPU: " + cells.length);
      assert.equal(cells[1][0], "WEB01:LZ");
      // The gateway's style sheet reached the page too.
      const styled = await page.$eval("table.result", (table) => getComputedStyle(table).borderCollapse);
      assert.equal(styled, "collapse");
      await assertNoXsltWarning(assert, page, seen);
      await t.shot(page, "rendered-answer", [1280, 400]);

      // A client that does not ask for HTML still gets the XML with its
      // style sheet reference.
      const xml = await context.request.get(gw.url + "demo/?action=start&table=XLZ.CPU&xsl=xspresult.xsl",
                                            { headers: { Accept: "application/xml" } });
      assert.match(xml.headers()["content-type"], /^text\/xml/);
      assert.match(await xml.text(), /<\?xml-stylesheet type="text\/xsl" href="xspresult.xsl" \?>/);
    },
  },
  {
    name: "a stylesheet that fails shows an error page, not half a table",
    async run(t) {
      const { assert } = t;
      const gw = await t.gateway(kSetup);
      require("node:fs").writeFileSync(require("node:path").join(gw.htmlDir, "broken.xsl"), "<xsl:stylesheet");
      const page = await (await t.newContext()).newPage();
      const response = await page.goto(gw.url + "demo/?action=start&table=XLZ.CPU&xsl=broken.xsl");
      assert.equal(response.status(), 500);
      assert.equal(await page.textContent("h1"), "Rendering failed");
      assert.equal(await page.$("table"), null);
      await t.shot(page, "rendering-failed", [1280]);
    },
  },
  {
    name: "the SOAP test page shows its result table without XSLT",
    async run(t) {
      const { assert } = t;
      const gw = await t.gateway(kSetup);
      const page = await (await t.newContext()).newPage();
      const seen = watchConsole(page);
      await page.goto(gw.url + "demo/xsphsoap.htm");
      await page.waitForSelector("#method option", { state: "attached", timeout: 15000 });
      await page.selectOption("#method", { label: "QX_Get (rows of a table)" });
      await page.click("#request button[type=submit]");
      await page.waitForSelector("#table table.result tr td", { timeout: 15000 });
      assert.match(await page.textContent("#status"), /^HTTP 200/);
      const rows = await page.$$eval("#table table.result tr", (trs) => trs.length);
      assert.ok(rows > 1, "rows shown: " + rows);
      assert.match(await page.textContent("#table h2"), /Current_Situation_Status|ISITSTSH/);
      assert.match(await page.textContent("#table p.status"), /row\(s\)$/);

      // A fault shows its faultstring; markup in it stays text.
      await page.fill("#envelope", '<?xml version="1.0"?><SOAP-ENV:Envelope ' +
                      'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>' +
                      "<QX_Get><object>No_Such_Object_&lt;b&gt;</object></QX_Get></SOAP-ENV:Body></SOAP-ENV:Envelope>");
      await page.click("#request button[type=submit]");
      await page.waitForSelector("#table h2.fault", { timeout: 15000 });
      assert.equal(await page.$("#table b"), null);
      await assertNoXsltWarning(assert, page, seen);
      await t.shot(page, "soap-test-page-table", [1280]);
    },
  },
];
