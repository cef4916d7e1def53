// The loopback fakes (vorn-sorvel-fakes of the test-hook tree) for a whole-program test:
// started once per test, driven through their control routes, and Jira reached as any
// other client of the same site would reach it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { createInterface } from "node:readline";

/** Starts every fake; resolves the line it prints (ca_file, control, endpoints). */
export async function startFakes(t, binary) {
  const child = spawn(binary, ["--exit-on-stdin-eof"], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => {
    child.stdin.end();
    if (child.exitCode === null) child.kill("SIGTERM");
  });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`vorn-sorvel-fakes exited with ${code}`)));
  });
  return JSON.parse(line);
}

/** A control route of the fakes; fails the test on a refusal. */
export async function control(fakes, method, path, body) {
  const res = await fetch(`${fakes.control}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${text}`);
  return text === "" ? null : JSON.parse(text);
}

// One HTTPS request to a fake, trusting the fakes' throwaway CA.
function httpsJson(fakes, url, method, body, authorization, what) {
  const data = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = request(
      url,
      {
        method,
        ca: readFileSync(fakes.ca_file),
        headers: {
          "content-type": "application/json",
          authorization,
          ...(data === undefined ? {} : { "content-length": Buffer.byteLength(data) }),
        },
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (c) => (text += c));
        res.on("end", () => {
          if (res.statusCode < 200 || res.statusCode >= 300) reject(new Error(`${what}: ${res.statusCode} ${text}`));
          else resolve(text === "" ? null : JSON.parse(text));
        });
      },
    );
    req.on("error", reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}

/**
 * A request to the Jira fake's REST API with a seeded account's Basic credentials: a
 * change made on the tracker's side, by someone else.
 */
export function jiraRequest(fakes, method, path, body, { email, token }) {
  const url = new URL(path, fakes.endpoints.VORN_SORVEL_ATLASSIAN_API_ORIGIN);
  const auth = `Basic ${Buffer.from(`${email}:${token}`).toString("base64")}`;
  return httpsJson(fakes, url, method, body, auth, `Jira ${method} ${path}`);
}
