// A database the programs cannot use is told in words the user can act on. On a small
// tmpfs filled to the last byte, and with a file that is no database in the database's
// place, the desktop program shows the text in an error dialog, prints it and ends with
// 101, and the MCP program answers with the same text; neither changes a byte. Once the
// space is freed and the database is back, both start again on the data kept.
// Mounting needs root (CI runs as root); elsewhere the test is skipped.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  closeSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  renameSync,
  rmSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { APP_BINARY, endSessions, invokeInPage, must, openSession } from "./lib/harness.mjs";

const MCP_BINARY = process.env.VS_MCP_BINARY;
const SHOTS = join(process.env.VS_BINARY_DIR ?? "/tmp", "e2e-screenshots");

function sh(cmd, args) {
  return spawnSync(cmd, args, { encoding: "utf8" });
}

/** A 4 MiB tmpfs of the test's own, or null when this machine does not let us mount. */
function mountSmallDisk(t) {
  const dir = mkdtempSync(join(tmpdir(), "vs-disk-"));
  const r = sh("mount", ["-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", dir]);
  if (r.status !== 0) {
    rmSync(dir, { recursive: true, force: true });
    return null;
  }
  t.after(async () => {
    await endSessions(t);
    sh("umount", ["-l", dir]);
    rmSync(dir, { recursive: true, force: true });
  });
  return dir;
}

/** Fills the disk of `dir` until the file system refuses another byte. */
function fill(dir) {
  const path = join(dir, "filler.bin");
  const fd = openSync(path, "w");
  const chunk = Buffer.alloc(64 * 1024, 0x5a);
  try {
    for (;;) writeSync(fd, chunk);
  } catch (e) {
    assert.equal(e.code, "ENOSPC", String(e));
  }
  for (const size of [4096, 512, 1]) {
    try {
      for (;;) writeSync(fd, chunk, 0, size);
    } catch {
      // the next smaller piece
    }
  }
  closeSync(fd);
  return path;
}

/** Every file in the data folder with its digest, but the window's own (the web view's
 * storage, the window state written at every exit). */
function snapshot(appDir) {
  const out = {};
  for (const name of readdirSync(appDir).sort()) {
    if (name === "webview" || name === ".window-state.json") continue;
    out[name] = createHash("sha256").update(readFileSync(join(appDir, name))).digest("hex");
  }
  return out;
}

/** Starts the desktop program without a driver, waits for its error dialog, photographs
 * it, closes it, and returns how the program ended. */
async function startExpectingDialog(dataHome, shotName) {
  const child = spawn(APP_BINARY, [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stdout.on("data", () => {});
  const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  try {
    let win = "";
    const deadline = Date.now() + 30000;
    while (!win) {
      if (child.exitCode !== null) throw new Error(`the program ended without a dialog:\n${stderr}`);
      if (Date.now() > deadline) throw new Error(`no dialog appeared:\n${stderr}`);
      const found = sh("xdotool", ["search", "--onlyvisible", "--name", "^Vorn Sorvel$"]);
      win = found.stdout.trim().split("\n").filter(Boolean)[0] ?? "";
      if (!win) await new Promise((r) => setTimeout(r, 100));
    }
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(child.exitCode, null, "the program waits for the user to close the dialog");
    mkdirSync(SHOTS, { recursive: true });
    sh("import", ["-window", "root", join(SHOTS, `${shotName}.png`)]);
    const closed = sh("xdotool", ["windowfocus", "--sync", win, "key", "Escape"]);
    assert.equal(closed.status, 0, closed.stderr);
    const end = await Promise.race([ended, new Promise((r) => setTimeout(() => r(null), 15000))]);
    assert.ok(end, `the program did not end once the dialog was closed:\n${stderr}`);
    return { ...end, stderr };
  } finally {
    if (child.exitCode === null) child.kill("SIGKILL");
  }
}

/** One JSON-RPC request to a fresh vorn-sorvel-mcp; returns the answer object. */
async function mcpRequest(dbPath, method, params) {
  const child = spawn(MCP_BINARY, ["--db-path", dbPath], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", () => {});
  const ended = new Promise((resolve) => child.once("exit", resolve));
  child.stdin.end(JSON.stringify({ jsonrpc: "2.0", id: 1, method, params }) + "\n");
  const code = await ended;
  assert.equal(code, 0);
  const line = out.split("\n").find(Boolean);
  assert.ok(line, "no answer");
  return JSON.parse(line);
}

test("a full disk and a file that is no database", { timeout: 170000 }, async (t) => {
  assert.ok(MCP_BINARY, "VS_MCP_BINARY must name the built vorn-sorvel-mcp");
  const disk = mountSmallDisk(t);
  if (!disk) {
    t.skip("mounting a tmpfs needs root");
    return;
  }
  const appDir = join(disk, "com.vornsorvel.app");
  const dbPath = join(appDir, "vorn-sorvel.db");

  await t.test("a first start makes the database and keeps a workspace", async (tt) => {
    const browser = await openSession(tt, { env: { XDG_DATA_HOME: disk } });
    await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
    await must(
      invokeInPage(browser, "create_workspace", {
        args: { name: "Kept", providerType: "local", config: { domain: "", email: "", api_token: "" } },
      }),
      "create workspace",
    );
    await must(invokeInPage(browser, "set_mcp_server_enabled", { enabled: true }), "MCP switch");
  });
  // As after a clean end of both programs: the log folded back, no companion files. The
  // program may still be ending when the driver has gone.
  const deadline = Date.now() + 15000;
  for (;;) {
    const closed = sh("sqlite3", [dbPath, "SELECT COUNT(*) FROM workspaces"]);
    assert.equal(closed.stdout.trim(), "1", closed.stderr);
    if (!existsSync(`${dbPath}-wal`) && !existsSync(`${dbPath}-shm`)) break;
    assert.ok(Date.now() < deadline, readdirSync(appDir).join(" "));
    await new Promise((r) => setTimeout(r, 200));
  }

  await t.test("on a full disk both programs say so and change nothing", async () => {
    const before = snapshot(appDir);
    fill(disk);
    const free = `\\d+ bytes?|\\d+ KiB`;
    const text = new RegExp(
      `^The disk holding ${appDir.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")} is full \\((${free}) free\\)\\. ` +
        "Free some space and start Vorn Sorvel again\\.$",
    );

    const desktop = await startExpectingDialog(disk, "disk-full-dialog");
    assert.equal(desktop.code, 101, desktop.stderr);
    const line = desktop.stderr.split("\n").find((l) => l.startsWith("Failed to setup app: "));
    assert.ok(line, desktop.stderr);
    assert.match(line.slice("Failed to setup app: ".length), text);

    const answer = await mcpRequest(dbPath, "initialize", { protocolVersion: "2024-11-05" });
    assert.ok(answer.error, JSON.stringify(answer));
    assert.ok(answer.error.message.startsWith("Failed to open DB: "), answer.error.message);
    assert.match(answer.error.message.slice("Failed to open DB: ".length), text);

    assert.deepEqual(snapshot(appDir), before, "the data folder was changed");
  });
  rmSync(join(disk, "filler.bin"), { force: true });

  await t.test("a file that is no database is named and left as it is", async () => {
    const kept = `${dbPath}.kept`;
    renameSync(dbPath, kept);
    writeFileSync(dbPath, Buffer.alloc(8192, 0x42));
    const before = snapshot(appDir);
    const text =
      `${dbPath} is not a Vorn Sorvel database (it may be damaged). ` +
      "Move it aside to start with an empty one; nothing was changed.";

    const desktop = await startExpectingDialog(disk, "not-a-database-dialog");
    assert.equal(desktop.code, 101, desktop.stderr);
    assert.ok(desktop.stderr.includes(`Failed to setup app: ${text}\n`), desktop.stderr);

    const answer = await mcpRequest(dbPath, "initialize", { protocolVersion: "2024-11-05" });
    assert.equal(answer.error?.message, `Failed to open DB: ${text}`, JSON.stringify(answer));

    assert.deepEqual(snapshot(appDir), before, "the data folder was changed");
    renameSync(kept, dbPath);
  });

  await t.test("with the space freed and the database back, both start on the data kept", async (tt) => {
    const answer = await mcpRequest(dbPath, "tools/call", { name: "list_workspaces", arguments: {} });
    assert.ok(answer.result && !answer.result.isError, JSON.stringify(answer));
    assert.ok(answer.result.content[0].text.includes('"name": "Kept"'), answer.result.content[0].text);

    const browser = await openSession(tt, { env: { XDG_DATA_HOME: disk } });
    await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
    const all = await must(invokeInPage(browser, "get_all_workspaces", {}), "workspaces");
    assert.deepEqual(
      all.map((w) => w.name),
      ["Kept"],
    );

    // A disk that fills while both run: their writes say so too, and the rows stay as they were.
    const ticket = await must(
      invokeInPage(browser, "create_local_ticket", { args: { workspaceId: all[0].id, title: "Room", description: null } }),
      "ticket",
    );
    fill(disk);
    const big = "x".repeat(256 * 1024);
    const refused = await invokeInPage(browser, "add_comment", { ticketId: ticket.id, body: big });
    assert.equal(refused.ok, false, JSON.stringify(refused).slice(0, 300));
    assert.match(refused.reason, /^The disk holding .* is full \(.* free\)\. Free some space and start Vorn Sorvel again\.$/);
    const tool = await mcpRequest(dbPath, "tools/call", {
      name: "add_comment",
      arguments: { ticket_id: ticket.id, comment_text: big },
    });
    assert.equal(tool.result?.isError, true, JSON.stringify(tool).slice(0, 300));
    assert.match(tool.result.content[0].text, /^Error executing tool: The disk holding .* is full \(/);
    rmSync(join(disk, "filler.bin"), { force: true });
    const comments = await must(invokeInPage(browser, "get_ticket_comments", { ticketId: ticket.id }), "comments");
    assert.deepEqual(comments, []);
  });
  assert.ok(existsSync(dbPath));
});
