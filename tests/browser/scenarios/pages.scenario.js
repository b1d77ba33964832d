// The login and hub administration pages and the SOAP test page, as an
// operator uses them in a browser.
"use strict";

const kOperator = { id: "operator", password: "op-secret-1" };
const kViewer = { id: "viewer", password: "view-secret" };

// HUB_A validates its users; HUB_DEMO, the hub the operator adds, does not.
const kSetup = {
  hubs: [
    { name: "HUB_A", users: [kOperator, kViewer], validate: true },
    { name: "HUB_DEMO" },
  ],
  hubList: [{ rvnName: "HUB_A", serviceName: "alpha", alias: "HUB_A", query: [kViewer.id], update: [kOperator.id] }],
};

async function logIn(page, url, user) {
  await page.goto(url + "alpha/login.htm");
  await page.fill("#userid", user.id);
  await page.fill("#password", user.password);
  const [response] = await Promise.all([page.waitForNavigation(), page.click("#login button[type=submit]")]);
  return response;
}

// The cells of the hub table, one array per row, the header row left out.
async function hubRows(page) {
  return page.$$eval("#hubs tr", (rows) =>
      rows.slice(1).map((row) => Array.from(row.querySelectorAll("td")).map((td) => td.textContent.trim())));
}

function rowOf(rows, alias) {
  return rows.find((cells) => cells.includes(alias));
}

exports.tests = [
  {
    name: "an operator logs in, adds a hub, sees it served after a restart and removes it",
    async run(t) {
      const { assert } = t;
      const gw = await t.gateway(kSetup);
      const context = await t.newContext();
      const page = await context.newPage();

      // A wrong password: the 401 page, which leads back to the login page.
      await page.goto(gw.url + "alpha/login.htm");
      await t.shot(page, "login", [1280, 400]);
      const refused = await logIn(page, gw.url, { id: kOperator.id, password: "wrong-password" });
      assert.equal(refused.status(), 401);
      assert.match(await page.textContent("body"), /Invalid user ID or password\./);
      await t.shot(page, "login-refused");
      await page.waitForURL(/\/login\.htm$/, { timeout: 15000 });
      assert.ok(await page.$("#login"), "back on the login page");

      // The right password: the hub administration page, and a session
      // cookie that scripts cannot read and other sites do not send.
      const admitted = await logIn(page, gw.url, kOperator);
      assert.equal(admitted.status(), 200);
      assert.match(page.url(), /\/alpha\/hubadmin\.htm$/);
      const cookies = await context.cookies();
      const session = cookies.find((c) => c.name === "XSP_SESSION");
      assert.ok(session, "a session cookie: " + JSON.stringify(cookies));
      assert.match(session.value, /^[0-9a-f]{32}$/);
      assert.equal(session.httpOnly, true);
      assert.equal(session.sameSite, "Strict");
      assert.equal(session.path, "/");
      assert.equal(await page.evaluate(() => document.cookie), "");
      assert.deepEqual((await hubRows(page)).map((r) => r.slice(1)),
                       [["1", "HUB_A", "HUB_A", "alpha", "", "yes"]]);
      await t.shot(page, "hub-admin", [1280, 400]);

      // Add a hub: it is listed and served at once.
      await page.fill("#rvnname", "HUB_DEMO");
      await page.fill("#servicename", "demo");
      await page.fill("#aliasname", "HUB_DEMO");
      const [addAnswer] = await Promise.all([page.waitForNavigation(), page.click("#add button[type=submit]")]);
      assert.equal(addAnswer.status(), 200);
      assert.match(await page.textContent("#notice"), /Hub HUB_DEMO added/);
      assert.deepEqual(rowOf(await hubRows(page), "HUB_DEMO").slice(1), ["2", "HUB_DEMO", "HUB_DEMO", "demo", "", "yes"]);
      await t.shot(page, "hub-added");
      const served = await context.request.get(gw.url + "demo/default.htm");
      assert.equal(served.status(), 200);

      // A restart serves the file's hubs: the new one among them.
      const url = await gw.restart();
      assert.equal((await logIn(page, url, kOperator)).status(), 200, "a new login after the restart");
      assert.deepEqual(rowOf(await hubRows(page), "HUB_DEMO").slice(1), ["2", "HUB_DEMO", "HUB_DEMO", "demo", "", "yes"]);

      // The SOAP test page of the new hub sends a QX_Get and shows its rows.
      const soap = await context.newPage();
      await soap.goto(url + "demo/xsphsoap.htm");
      await soap.selectOption("#method", { label: "QX_Get (rows of a table)" });
      await soap.click("#request button[type=submit]");
      await soap.waitForSelector("#table table tr td", { timeout: 15000 });
      assert.match(await soap.textContent("#status"), /^HTTP 200/);
      const rows = await soap.$$eval("#table table tr", (trs) => trs.length);
      assert.ok(rows > 1, "rows of Current_Situation_Status shown as a table: " + rows);
      await t.shot(soap, "soap-test-page", [1280, 400]);

      // Remove it: the file no longer lists it; it runs until the next restart.
      await page.reload();
      await page.check('input[name=DelHubList][value="#2"]');
      const [removeAnswer] = await Promise.all([page.waitForNavigation(),
                                                page.click("#remove button[type=submit]")]);
      assert.equal(removeAnswer.status(), 200);
      assert.match(await page.textContent("#notice"), /served until the gateway restarts/);
      assert.equal(rowOf(await hubRows(page), "HUB_DEMO"), undefined);
      await t.shot(page, "hub-removed");

      // No password reached the trace, whatever the mask.
      const trace = gw.trace();
      assert.ok(trace.length > 0, "the gateway traced");
      for (const secret of [kOperator.password, "wrong-password"])
        assert.ok(!trace.includes(secret), "the password " + secret + " is in the trace");
    },
  },
  {
    name: "the hub list is not changed without a session or by a user with query rights only",
    async run(t) {
      const { assert } = t;
      const gw = await t.gateway(kSetup);
      const before = require("node:fs").readFileSync(gw.hubListFile(), "utf8");

      // A fresh browser without the session: refused, and the page shows no forms.
      const stranger = await t.newContext();
      const refused = await stranger.request.post(gw.url + "alpha/hubadmin.htm", {
        form: { action: "addhub", rvnname: "HUB_DEMO", servicename: "demo", aliasname: "HUB_DEMO" },
      });
      assert.equal(refused.status(), 401);
      const page = await stranger.newPage();
      await page.goto(gw.url + "alpha/hubadmin.htm");
      assert.equal(await page.$("#add"), null);
      assert.match(await page.textContent("body"), /Log in to see and change the hubs/);
      await t.shot(page, "hub-admin-without-login");

      // A viewer sees the list but has no forms to change it.
      await logIn(page, gw.url, kViewer);
      assert.ok(rowOf(await hubRows(page), "HUB_A"));
      assert.equal(await page.$("#add"), null);
      assert.match(await page.textContent("body"), /Update rights at this hub are required/);
      await t.shot(page, "hub-admin-viewer");

      assert.equal(require("node:fs").readFileSync(gw.hubListFile(), "utf8"), before);
    },
  },
];
