// What the screen benches share: the tickets seeded at scale into the program's own
// database, and the statistics they print.
import { execFileSync } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { invokeInPage, must } from "../../e2e/lib/harness.mjs";

export const WORDS = ["alpha", "budget", "review", "login", "docs", "release", "offsite", "monitor", "design", "api"];
export const titleOf = (i) => `${WORDS[i % WORDS.length]} ${WORDS[(i * 7) % WORDS.length]} ${i % 50 === 0 ? "sprint" : "task"} ${i}`;
const LOCAL_CONFIG = { domain: "", email: "", api_token: "" };

export const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  const at = (s.length - 1) * q;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return s[lo] + (s[hi] - s[lo]) * (at - lo);
};
export const median = (xs) => quantile(xs, 0.5);

export function findFile(dir, name) {
  for (const entry of readdirSync(dir)) {
    const p = join(dir, entry);
    if (entry === name) return p;
    if (statSync(p).isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    }
  }
  return null;
}

// Tickets 2..n-1 in one transaction: the program's own insert (same columns, same
// defaults), the workspace alternating and the key numbered as the command would.
// With one workspace every ticket goes to the first, numbered on from its first ticket.
function seedSql(ids, n, oneWorkspace) {
  const key = oneWorkspace ? "i" : "(i / 2 + 1)";
  const second = oneWorkspace ? ids[0] : ids[1];
  const words = WORDS.map((w, i) => `(${i}, '${w}')`).join(", ");
  return `.timeout 30000
BEGIN IMMEDIATE;
WITH RECURSIVE seq(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM seq WHERE i < ${n - 1}),
words(k, w) AS (VALUES ${words})
INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description,
  status, sync_status, created_at, updated_at)
SELECT tid, ws.id, 'local', ws.key_prefix || '-' || ${key}, tid, title, NULL, 'todo', 'synced',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
FROM (SELECT i, 'c' || substr(lower(hex(randomblob(12))), 1, 23) AS tid,
        (SELECT w FROM words WHERE k = i % 10) || ' ' || (SELECT w FROM words WHERE k = (i * 7) % 10) || ' ' ||
        CASE WHEN i % 50 = 0 THEN 'sprint' ELSE 'task' END || ' ' || i AS title FROM seq) AS t
JOIN workspaces ws ON ws.id = CASE WHEN t.i % 2 = 0 THEN '${ids[0]}' ELSE '${second}' END;
UPDATE workspaces SET next_local_seq = (SELECT COUNT(*) FROM tickets WHERE workspace_id = workspaces.id) + 1
  WHERE id IN ('${ids[0]}', '${ids[1]}');
COMMIT;
SELECT COUNT(*) FROM tickets WHERE workspace_id IN ('${ids[0]}', '${ids[1]}');
`;
}

/**
 * Two local workspaces ("North", "South") holding `tickets` tickets between them, in the
 * program that `browser` drives with its data under `dataHome`. The first two go through
 * the real command (they set each workspace's key prefix), the rest in one transaction,
 * alternating between the two or, with `oneWorkspace`, all in "North".
 * Returns the workspace ids and the database file.
 */
export async function seedTickets(browser, dataHome, tickets, { oneWorkspace = false } = {}) {
  const ids = [];
  for (const name of ["North", "South"]) {
    const ws = await must(invokeInPage(browser, "create_workspace", { args: { name, providerType: "local", config: LOCAL_CONFIG } }), "create_workspace");
    ids.push(ws.id);
  }
  for (let i = 0; i < 2; i++) {
    await must(invokeInPage(browser, "create_local_ticket", { args: { workspaceId: ids[i], title: titleOf(i), description: null } }), "create_local_ticket");
  }
  const dbFile = findFile(dataHome, "vorn-sorvel.db");
  if (!dbFile) throw new Error("the program's database file was not found");
  const seedStart = performance.now();
  const count = execFileSync("sqlite3", [dbFile], { input: seedSql(ids, tickets, oneWorkspace), encoding: "utf8" }).trim().split("\n").at(-1);
  if (Number(count) !== tickets) throw new Error(`seeding wrote ${count} tickets, not ${tickets}`);
  console.log(`  seeded ${tickets} tickets in one transaction: ${((performance.now() - seedStart) / 1000).toFixed(2)} s`);
  return { ids, dbFile };
}
