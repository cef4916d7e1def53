// Another program holding the database's write lock for 30 s never freezes the window:
// the window's writes wait on the blocking pool and are refused after the busy timeout,
// the main loop keeps answering (a call every 10 ms, answered by the loop itself, shows
// no gap over 50 ms), a read is answered at once, and the writes one page sends after
// the lock is gone land in the order it sent them.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { invokeInPage, must, openSession, tempDataHome } from "./lib/harness.mjs";

const BUSY = "SQLite is busy. Please retry in a moment.";
const HOLD_MS = 30000;

/** A sqlite3 shell that holds BEGIN IMMEDIATE on `dbPath` until release() is called. */
async function holdWriteLock(t, dbPath) {
  const child = spawn("sqlite3", [dbPath], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => process.stderr.write(d));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  t.after(async () => {
    if (child.exitCode === null) child.kill("SIGKILL");
    await exited;
  });
  child.stdin.write(".timeout 5000\nBEGIN IMMEDIATE;\nSELECT 'held';\n");
  const deadline = Date.now() + 10000;
  while (!out.includes("held")) {
    if (Date.now() > deadline) throw new Error("sqlite3 did not take the write lock");
    await new Promise((r) => setTimeout(r, 20));
  }
  return async () => {
    child.stdin.end("COMMIT;\n.quit\n");
    await exited;
  };
}

function sql(dbPath, query) {
  const r = spawnSync("sqlite3", ["-cmd", ".timeout 5000", dbPath, query], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
}

test("a write lock held by another program for 30 s does not freeze the window", { timeout: 120000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const dbPath = join(dataHome, "com.vornsorvel.app", "vorn-sorvel.db");
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });

  const ws = await must(
    invokeInPage(browser, "create_workspace", {
      args: { name: "Locks", providerType: "local", config: { domain: "", email: "", api_token: "" } },
    }),
    "create workspace",
  );
  const ticket = await must(
    invokeInPage(browser, "create_local_ticket", { args: { workspaceId: ws.id, title: "Before", description: null } }),
    "create ticket",
  );

  // The page has built its first screen before the clock starts: its own script thread
  // being busy is no stall of the program's loop.
  await browser.waitUntil(() => browser.execute(() => document.readyState === "complete"), { timeout: 20000 });
  await browser.pause(1500);

  const release = await holdWriteLock(t, dbPath);
  const heldAt = Date.now();

  // In the page: a call every 10 ms that the main loop answers itself, two writes of the
  // window, and a read once the first write has been waiting for a second.
  const probe = await browser.executeAsync(
    (ticketId, workspaceId, done) => {
      const host = window.__VORN_SORVEL__;
      const answers = [];
      const sends = [];
      const ticker = setInterval(() => {
        const at = performance.now();
        sends.push(at);
        host.invoke("app|version").then(() => answers.push([at, performance.now()]));
      }, 10);
      const started = performance.now();
      const write = (title) =>
        host.invoke("update_ticket", { args: { ticketId, title, status: "todo" } }).then(
          () => ({ ok: true, ms: performance.now() - started }),
          (reason) => ({ ok: false, reason, ms: performance.now() - started }),
        );
      const writes = Promise.all([write("During 1"), write("During 2")]);
      const read = new Promise((resolve) => setTimeout(resolve, 1000)).then(() => {
        const asked = performance.now();
        return host.invoke("get_workspace_tickets", { args: { workspaceId } }).then(
          (rows) => ({ ok: true, rows: rows.length, ms: performance.now() - asked }),
          (reason) => ({ ok: false, reason, ms: performance.now() - asked }),
        );
      });
      Promise.all([writes, read]).then(([w, r]) => {
        clearInterval(ticker);
        let gap = 0;
        let gapAt = 0;
        for (let i = 1; i < answers.length; i++) {
          const g = answers[i][1] - answers[i - 1][1];
          if (g > gap) [gap, gapAt] = [g, answers[i][0] - started];
        }
        let sendGap = 0;
        for (let i = 1; i < sends.length; i++) sendGap = Math.max(sendGap, sends[i] - sends[i - 1]);
        const latency = Math.max(...answers.map(([a, b]) => b - a));
        done({ writes: w, read: r, ticks: answers.length, gap, gapAt, sendGap, latency, span: performance.now() - started });
      });
    },
    ticket.id,
    ws.id,
  );

  await t.test("the window's writes are refused after the busy timeout", () => {
    for (const w of probe.writes) {
      assert.equal(w.ok, false, JSON.stringify(w));
      assert.equal(w.reason, BUSY);
    }
    // One after the other: the second waited for the first, then for its own timeout.
    assert.ok(probe.writes[0].ms >= 4500, JSON.stringify(probe.writes));
    assert.ok(probe.writes[1].ms >= 9000, JSON.stringify(probe.writes));
  });

  await t.test("the main loop keeps turning and a read is answered meanwhile", () => {
    assert.ok(probe.ticks > probe.span / 20, `only ${probe.ticks} answers in ${probe.span} ms`);
    assert.ok(probe.gap <= 50, `the main loop stalled for ${probe.gap.toFixed(1)} ms: ${JSON.stringify(probe)}`);
    assert.equal(probe.read.ok, true, JSON.stringify(probe.read));
    assert.equal(probe.read.rows, 1);
    assert.ok(probe.read.ms <= 50, `the read took ${probe.read.ms.toFixed(1)} ms`);
  });

  await t.test("after the release, one page's writes land in the order it sent them", async () => {
    assert.equal(sql(dbPath, `SELECT title FROM tickets WHERE id = '${ticket.id}'`), "Before");
    await new Promise((r) => setTimeout(r, Math.max(0, HOLD_MS - (Date.now() - heldAt))));
    await release();
    const sent = await browser.executeAsync(
      (ticketId, done) => {
        const host = window.__VORN_SORVEL__;
        const calls = [];
        for (let i = 1; i <= 6; i++) {
          calls.push(host.invoke("add_comment", { ticketId, body: `note ${i}` }));
          calls.push(host.invoke("update_ticket", { args: { ticketId, title: `After ${i}`, status: i % 2 ? "in_progress" : "todo" } }));
        }
        Promise.allSettled(calls).then((all) => done(all.map((s) => s.status)));
      },
      ticket.id,
    );
    assert.deepEqual(sent, Array(12).fill("fulfilled"));
    assert.equal(sql(dbPath, `SELECT title || '|' || status FROM tickets WHERE id = '${ticket.id}'`), "After 6|todo");
    const bodies = sql(dbPath, `SELECT group_concat(body, ',') FROM (SELECT body FROM comments WHERE ticket_id = '${ticket.id}' ORDER BY rowid)`);
    assert.equal(bodies, "note 1,note 2,note 3,note 4,note 5,note 6");
    // Each status change starts from the one before it.
    const chain = sql(
      dbPath,
      `SELECT group_concat(json_extract(payload_json, '$.previous_status') || '>' || json_extract(payload_json, '$.next_status'), ',')
         FROM (SELECT payload_json FROM ticket_events WHERE ticket_id = '${ticket.id}' AND event_type = 'ticket.updated' ORDER BY rowid)`,
    );
    assert.equal(
      chain,
      "todo>in_progress,in_progress>todo,todo>in_progress,in_progress>todo,todo>in_progress,in_progress>todo",
    );
  });
});
