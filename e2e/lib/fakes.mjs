// The loopback fakes (vorn-sorvel-fakes of the test-hook tree) for a whole-program test:
// started once per test, driven through their control routes, and Jira reached as any
// other client of the same site would reach it; the test-hook program started on them,
// and a Jira workspace of the fake's site made in it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { invokeInPage, must, openSession } from "./harness.mjs";
import { find } from "./page_roles.mjs";

// The test-hook tree (make build-hooks): its program reads the outside addresses from the
// environment, and its fakes answer there.
const HOOKS = process.env.VS_HOOKS_DIR;
export const HOOKS_BINARY = HOOKS && join(HOOKS, "desktop", "vorn-sorvel");
export const FAKES_BINARY = HOOKS && join(HOOKS, "testing", "vorn-sorvel-fakes");

/** Fails the test at once, naming the file, when a program it needs was not built. */
export function requireBuilt(...files) {
  for (const f of files) assert.ok(f && existsSync(f), `${f} is missing: run make build-normal build-hooks`);
}

/** Starts every fake; resolves the line it prints (ca_file, control, endpoints). */
export async function startFakes(t, binary = FAKES_BINARY) {
  requireBuilt(binary);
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

/**
 * The test-hook program in a session, sent to the fakes for every outside address and
 * trusting their CA; `env` adds to (or overrides) that.
 */
export function openOnFakes(t, fakes, env, { binary = HOOKS_BINARY, args } = {}) {
  requireBuilt(binary);
  return openSession(t, {
    env: { ...fakes.endpoints, VORN_SORVEL_TEST_EXTRA_CA: fakes.ca_file, ...env },
    binary,
    ...(args ? { args } : {}),
  });
}

/** The Jira fake's account of the user, with the API token it signs in with. */
export const JIRA_ACCOUNT = { email: "dev@example.com", token: "jira-api-token-1", account: "5b10ac8d82e05b22cc7d4ef5" };

/**
 * A Jira workspace made on the fake's site and made active: `issues` seeded, one sync run
 * until `key` (the first issue's) is stored, and the main screen loaded again on it. `connect` makes the
 * workspace (by default one signed in with the user's API token, whose account is
 * seeded); resolves { workspace, ticket }.
 */
export async function jiraWorkspaceOnFake(browser, fakes, { issues, key = issues[0].key, connect }) {
  const { account, email, token } = JIRA_ACCOUNT;
  const user = { accountId: account, displayName: "Dev Person", emailAddress: email, api_token: token };
  await control(fakes, "POST", "/control/seed/jira", connect ? { issues } : { accounts: [user], issues });
  const site = new URL(fakes.endpoints.VORN_SORVEL_ATLASSIAN_API_ORIGIN).host;
  const workspace = connect
    ? await connect()
    : await must(
        invokeInPage(browser, "create_workspace", {
          args: { name: "Ops Jira", providerType: "jira", config: { domain: site, email, api_token: token } },
        }),
        "create the Jira workspace",
      );
  await must(invokeInPage(browser, "set_active_workspace", { args: { workspaceId: workspace.id } }), "activate Jira");
  await must(invokeInPage(browser, "request_sync_now"), "sync now");
  let ticket = null;
  await browser.waitUntil(
    async () => {
      const rows = (await invokeInPage(browser, "get_workspace_tickets", { args: { workspaceId: workspace.id } })).value ?? [];
      ticket = rows.find((r) => r.external_key === key) ?? null;
      return ticket !== null;
    },
    { timeout: 30000, timeoutMsg: `${key} never reached the database` },
  );
  await browser.execute(() => window.location.assign("/app"));
  await find(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 });
  return { workspace, ticket };
}
