// exit_application ends the real program with status 0. WebDriver only presses the
// button (the page calls the command); the program is started through a small wrapper
// that records how it ended, and nothing else stops it.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { APP_BINARY, openSession, tempDataHome } from "./lib/harness.mjs";

const wrapper = fileURLToPath(new URL("./lib/record-exit.sh", import.meta.url));

test("exit_application ends the program with status 0", { timeout: 90000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const exitFile = join(dataHome, "exit-status");
  const browser = await openSession(t, {
    binary: wrapper,
    env: { XDG_DATA_HOME: dataHome, VS_E2E_REAL_BINARY: APP_BINARY, VS_E2E_EXIT_FILE: exitFile },
  });
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });

  // Its answer is null and arrives although the program ends right after.
  const reply = await browser.executeAsync((done) => {
    window.__VORN_SORVEL__.invoke("exit_application").then(
      (v) => done({ ok: true, value: v }),
      (e) => done({ ok: false, reason: String(e) }),
    );
  });
  assert.deepEqual(reply, { ok: true, value: null });

  const deadline = Date.now() + 15000;
  while (!existsSync(exitFile) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(exitFile), "the program did not end after exit_application");
  assert.equal(readFileSync(exitFile, "utf8").trim(), "0");
  // The start-up it went through made the database in the private data folder.
  assert.ok(existsSync(join(dataHome, "com.vornsorvel.app", "vorn-sorvel.db")));
});
