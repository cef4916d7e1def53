// The real vorn-sorvel-mcp driven by the official MCP TypeScript client over stdio.
// Environment: VS_MCP_BINARY (the program), VS_MCP_MAKE_DB (makes a seeded database).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { APP_VERSION } from "../lib/version.mjs";

const binary = process.env.VS_MCP_BINARY;
const makeDb = process.env.VS_MCP_MAKE_DB;
assert.ok(binary, "VS_MCP_BINARY is not set");
assert.ok(makeDb, "VS_MCP_MAKE_DB is not set");

let dir;
let client;

// The stdio transport hands the child a reduced environment, so the database is
// named on the command line.
async function connect(dbPath, extraEnv = {}) {
  const transport = new StdioClientTransport({
    command: binary,
    args: ["--db-path", dbPath],
    env: extraEnv,
    stderr: "pipe",
  });
  const c = new Client({ name: "vorn-sorvel-e2e", version: "1.0.0" });
  await c.connect(transport);
  return c;
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

function valueOf(result) {
  assert.notEqual(result.isError, true, textOf(result));
  return JSON.parse(textOf(result));
}

before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), "vs-mcp-e2e-"));
  execFileSync(makeDb, [path.join(dir, "vorn-sorvel.db")]);
  client = await connect(path.join(dir, "vorn-sorvel.db"), { HOME: dir });
});

after(async () => {
  await client?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test("handshake names the server and lists the fifteen tools", async () => {
  assert.deepEqual(client.getServerVersion(), { name: "vorn-sorvel-mcp", version: APP_VERSION });
  const { tools } = await client.listTools();
  assert.equal(tools.length, 15);
  assert.deepEqual(tools.map((t) => t.name).slice(0, 3), ["list_workspaces", "get_active_workspace", "list_tickets"]);
  const upsert = tools.find((t) => t.name === "upsert_brimel_note");
  assert.deepEqual(upsert.inputSchema.required, ["title", "content"]);
});

test("workspaces and tickets can be listed, searched and read", async () => {
  const workspaces = valueOf(await client.callTool({ name: "list_workspaces", arguments: {} }));
  assert.deepEqual(workspaces.map((w) => w.id), ["ws-e2e"]);
  const active = valueOf(await client.callTool({ name: "get_active_workspace", arguments: {} }));
  assert.equal(active.slug, "e2e-jira");
  const hits = valueOf(await client.callTool({ name: "search_tickets", arguments: { query: "login" } }));
  assert.deepEqual(hits.map((t) => t.external_key), ["E2E-1"]);
  const ticket = valueOf(await client.callTool({ name: "get_ticket", arguments: { external_key: "e2e-2" } }));
  assert.equal(ticket.id, "tk-2");
  assert.equal(ticket.description, null);
});

test("status, lane, comment and work log writes are visible to the next calls", async () => {
  const search = async () =>
    valueOf(await client.callTool({ name: "search_tickets", arguments: { query: "release notes" } })).map((t) => [
      t.id,
      t.status,
    ]);
  assert.deepEqual(await search(), [["tk-2", "in_progress"]]);
  const status = valueOf(
    await client.callTool({ name: "update_ticket_status", arguments: { ticket_id: "tk-2", status: "done" } }),
  );
  assert.deepEqual(status, {
    previous_status: "in_progress",
    status: "done",
    success: true,
    ticket_id: "tk-2",
    title: "Write release notes",
  });
  assert.deepEqual(await search(), [["tk-2", "done"]]);
  const track = valueOf(
    await client.callTool({ name: "update_ticket_track", arguments: { ticket_id: "tk-1", track: "active", note: "now" } }),
  );
  assert.equal(track.local_track, "active");
  const board = valueOf(await client.callTool({ name: "list_today_board", arguments: {} }));
  assert.deepEqual(board.active.map((t) => t.id), ["tk-1"]);
  assert.deepEqual(board.done.map((t) => t.id), ["tk-2"]);

  const comment = valueOf(
    await client.callTool({ name: "add_comment", arguments: { ticket_id: "tk-1", comment_text: "  On it  " } }),
  );
  const comments = valueOf(await client.callTool({ name: "list_ticket_comments", arguments: { ticket_id: "tk-1" } }));
  assert.deepEqual(comments.map((c) => [c.id, c.body, c.author_name]), [[comment.comment_id, "On it", "Me"]]);

  const log = valueOf(
    await client.callTool({
      name: "add_work_log",
      arguments: { ticket_id: "tk-1", time_spent_seconds: 1800, started_at: "2025-03-04T05:00:00+02:00" },
    }),
  );
  assert.equal(log.sync_status, "pending_push");
  const logs = valueOf(await client.callTool({ name: "list_work_logs", arguments: { ticket_id: "tk-1" } }));
  assert.equal(logs[0].started_at, "2025-03-04T03:00:00+00:00");
});

test("notes round-trip through the embedded store", async () => {
  const saved = valueOf(
    await client.callTool({
      name: "upsert_brimel_note",
      arguments: { title: "Release #ops", content: "Checklist", metas: { ticket: "E2E-2" } },
    }),
  );
  assert.equal(saved.storage_mode, "embedded");
  const note = valueOf(await client.callTool({ name: "get_brimel_note", arguments: { id: saved.id } }));
  assert.equal(note.tags_json, '["ops"]');
  const found = valueOf(await client.callTool({ name: "search_brimel", arguments: { query: "check" } }));
  assert.deepEqual(found.map((n) => n.id), [saved.id]);
});

test("notes go to the vault folder the settings select", async () => {
  const vaultDir = path.join(dir, "vault");
  const dbPath = path.join(dir, "vault.db");
  execFileSync(makeDb, [dbPath, `vault=${vaultDir}`]);
  const c = await connect(dbPath);
  try {
    // Reading never creates the vault; the first upsert does.
    assert.deepEqual(valueOf(await c.callTool({ name: "search_brimel", arguments: { query: "" } })), []);
    assert.equal(existsSync(vaultDir), false);
    const saved = valueOf(
      await c.callTool({ name: "upsert_brimel_note", arguments: { title: "Runbook #ops", content: "Step one" } }),
    );
    assert.equal(saved.storage_mode, "standalone");
    assert.equal(saved.created, true);
    const meta = JSON.parse(readFileSync(path.join(vaultDir, ".vorn-brimel", "meta.json"), "utf8"));
    assert.equal(meta.vault_version, 1);
    const note = valueOf(await c.callTool({ name: "get_brimel_note", arguments: { id: saved.id } }));
    assert.deepEqual([note.title, note.content, note.tags], ["Runbook #ops", "Step one", ["ops"]]);
    const hits = valueOf(await c.callTool({ name: "search_brimel", arguments: { query: "step" } }));
    assert.deepEqual(hits.map((n) => n.id), [saved.id]);
  } finally {
    await c.close();
  }
});

test("tool failures come back as error results, not protocol errors", async () => {
  const bad = await client.callTool({ name: "add_work_log", arguments: { ticket_id: "tk-1", time_spent_seconds: 0 } });
  assert.equal(bad.isError, true);
  assert.equal(textOf(bad), "Error executing tool: Work log duration must be > 0 and <= 86400 seconds");
  const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(textOf(unknown), "Error executing tool: Unknown tool name: no_such_tool");
});

test("the handshake is refused while the switch is off or the file cannot be opened", async () => {
  const off = path.join(dir, "off.db");
  execFileSync(makeDb, [off, "off"]);
  await assert.rejects(connect(off), /MCP server is disabled in Vorn Sorvel settings\./);
  await assert.rejects(connect(path.join(dir, "missing", "vorn-sorvel.db")), /Failed to open DB/);
});
