// A fatal setup step stops start-up: the program prints "Failed to setup app: " with the
// step's own error text and ends with status 101, and nothing after the step runs.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { APP_BINARY, tempDataHome } from "./lib/harness.mjs";

function runProgram(env, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const child = spawn(APP_BINARY, [], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    child.stdout.on("data", () => {});
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the program did not end within ${timeoutMs} ms; stderr:\n${stderr}`));
    }, timeoutMs);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

test("an unusable data directory ends start-up with status 101", { timeout: 60000 }, async (t) => {
  const home = tempDataHome(t);
  // XDG_DATA_HOME names a file, so the data directory cannot be created under it.
  const blocker = join(home, "not-a-folder");
  writeFileSync(blocker, "x");
  const { code, stderr } = await runProgram({ XDG_DATA_HOME: blocker });
  assert.equal(code, 101, stderr);
  const line = stderr.split("\n").find((l) => l.startsWith("Failed to setup app: "));
  assert.ok(line, `no setup failure line in:\n${stderr}`);
  assert.ok(line.length > "Failed to setup app: ".length, "the step's error text is shown");
  assert.ok(!stderr.includes("sync engine"), "nothing after the failing step runs");
  assert.ok(!existsSync(join(blocker, "com.vornsorvel.app")));
});
