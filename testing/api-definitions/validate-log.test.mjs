// The check of logged exchanges against the published definitions: it refuses what the
// trackers refuse and lets pass what they document. Run with `node --test`.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { validateFolder } from "./validate-log.mjs";

function problemsOf(exchanges) {
  const dir = mkdtempSync(join(tmpdir(), "vs-log-"));
  try {
    const lines = [JSON.stringify({ process: "test" }), ...exchanges.map((e) => JSON.stringify(e))];
    writeFileSync(join(dir, "x-1.jsonl"), lines.join("\n") + "\n");
    const r = validateFolder(dir);
    return r.failures.map((f) => f.problems.join("; "));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const linear = (query, variables, response, status = 200) => ({
  service: "linear", route: "linear.Q", method: "POST", path: "/graphql", query, variables, status, response, fault: null,
});
const jira = (method, path, body, status, response, query = {}) => ({
  service: "jira", route: "jira.x", method, path, query, body, status, response, fault: null,
});

test("a Linear query the schema refuses fails, the same lookup through the schema's filter passes", () => {
  const old = linear(
    "query IssuesByIdentifierImport($ident: String!) { issues(filter: { identifier: { eq: $ident } }, first: 1) { nodes { id } } }",
    { ident: "ENG-1" },
    { data: { issues: { nodes: [{ id: "a" }] } } },
  );
  assert.match(problemsOf([old]).join(), /Field "identifier" is not defined by type "IssueFilter"/);
  const now = linear(
    "query IssuesByIdentifierImport($teamKey: String!, $number: Float!) { issues(filter: { team: { key: { eq: $teamKey } }, number: { eq: $number } }, first: 1) { nodes { id } } }",
    { teamKey: "ENG", number: 1 },
    { data: { issues: { nodes: [{ id: "a" }] } } },
  );
  assert.deepEqual(problemsOf([now]), []);
});

test("a Linear answer with an unselected field, a null for a non-null one or a wrong type fails", () => {
  const q = "query V { viewer { id name } }";
  assert.deepEqual(problemsOf([linear(q, {}, { data: { viewer: { id: "u", name: "N" } } })]), []);
  assert.match(problemsOf([linear(q, {}, { data: { viewer: { id: "u", name: "N", email: "e" } } })]).join(), /did not select/);
  assert.match(problemsOf([linear(q, {}, { data: { viewer: { id: "u", name: null } } })]).join(), /non-nullable/);
  assert.match(problemsOf([linear("query V { viewer { active } }", {}, { data: { viewer: { active: "yes" } } })]).join(), /Boolean/);
});

test("a Linear answer is checked through the fragments its query spreads", () => {
  const q = "query V { viewer { ...Who } } fragment Who on User { id name }";
  assert.deepEqual(problemsOf([linear(q, {}, { data: { viewer: { id: "u", name: "N" } } })]), []);
  assert.match(problemsOf([linear(q, {}, { data: { viewer: { id: "u", name: "N", email: "e" } } })]).join(), /did not select/);
});

test("a refusal the fake made is the test's own case; a fault still has its request checked", () => {
  const bad = "query Q { viewer { shoeSize } }";
  assert.deepEqual(problemsOf([linear(bad, {}, { errors: [{ message: "x" }] }, 400)]), []);
  assert.match(problemsOf([{ ...linear(bad, {}, "<html>", 200), fault: "non_json" }]).join(), /shoeSize/);
});

test("Jira: a mistyped body member or an undocumented parameter fails; the documented request and answer pass", () => {
  const put = (body) => jira("PUT", "/ex/jira/c1/rest/api/3/issue/ENG-1", body, 204, null);
  assert.deepEqual(problemsOf([put({ fields: { summary: "x" } })]), []);
  assert.match(problemsOf([put({ fields: "summary" })]).join(), /body.fields: string/);
  const get = (query, response) => jira("GET", "/rest/api/3/issue/ENG-1", null, 200, response, query);
  assert.deepEqual(problemsOf([get({ fields: ["summary,status"] }, { id: "10001", key: "ENG-1", fields: {} })]), []);
  assert.match(problemsOf([get({ feilds: ["summary"] }, { id: "10001", key: "ENG-1" })]).join(), /feilds is not a parameter/);
  assert.match(problemsOf([jira("PUT", "/rest/api/3/issue/ENG-1", { fields: {} }, 201, {})]).join(), /status 201 is not an answer/);
});

test("Jira's search/jql comes from jira.js; startAt is gone there", () => {
  const search = (body) => jira("POST", "/rest/api/3/search/jql", body, 200, { issues: [], isLast: true });
  assert.deepEqual(problemsOf([search({ jql: "x", maxResults: 200, fields: ["summary"] })]), []);
  assert.match(problemsOf([search({ jql: "x", startAt: 0 })]).join(), /startAt/);
});

test("the requests the program's rules prescribe pass by name, and only in their own form", () => {
  const v2 = (body) => jira("POST", "/rest/api/2/issue/ENG-1/comment", body, 201, { id: "1" });
  assert.deepEqual(problemsOf([v2({ body: "plain" })]), []);
  assert.match(problemsOf([v2({ body: { type: "doc" } })]).join(), /string body/);
  assert.deepEqual(problemsOf([jira("PUT", "/rest/api/3/issue/ENG-1/assignee", { accountId: null }, 204, null)]), []);
});

test("GitHub: an issue answer without the documented members fails", () => {
  const get = (response) => ({
    service: "github", route: "github.issue.get", method: "GET", path: "/repos/o/r/issues/1", query: {},
    body: null, status: 200, response, fault: null,
  });
  assert.match(problemsOf([get({ id: 1, number: 1, title: "t", state: "open" })]).join(), /lacks the required member/);
});
