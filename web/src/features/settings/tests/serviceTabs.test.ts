import { describe, expect, it } from "vitest";
import { bridgeUrl, isResetConfirmed, mcpSnippets, parseBridgePort } from "../tabs/ServiceTabs";
import { addMapping, fieldSuggestions, initialFieldInputs } from "../tabs/ConnectionTabs";

describe("MCP snippets", () => {
  it("carry a path with spaces and quotes as one JSON string", () => {
    const path = '/opt/Vorn "Sorvel"/bin/vorn-sorvel-mcp';
    const s = mcpSnippets(path)!;
    expect(JSON.parse(s.native)).toEqual({ mcpServers: { "vorn-sorvel": { command: path, args: [] } } });
    expect(JSON.parse(s.wsl)).toEqual({ mcpServers: { "vorn-sorvel-wsl": { command: "wsl", args: [path] } } });
    expect(s.native).toContain('"args": []');
    expect(s.native.split("\n")[1]).toBe('  "mcpServers": {');
    expect(mcpSnippets(null)).toBeNull();
    expect(mcpSnippets("")).toBeNull();
  });
});

describe("bridge port and reset confirmation", () => {
  it.each([
    ["17847", 17847],
    ["1024", 1024],
    ["65535", 65535],
    ["80", null],
    ["65536", null],
    ["12.5", null],
    ["", null],
    ["abc", null],
  ])("port %s -> %s", (text, port) => expect(parseBridgePort(text)).toBe(port));

  it("builds the URL with the default port", () => {
    expect(bridgeUrl(null)).toBe("http://127.0.0.1:17847");
    expect(bridgeUrl(18000)).toBe("http://127.0.0.1:18000");
  });

  it.each([
    ["RESET", true],
    ["  RESET ", true],
    ["reset", false],
    ["RESETS", false],
    ["xRESET", false],
  ])("%j confirms: %s", (text, ok) => expect(isResetConfirmed(text)).toBe(ok));
});

describe("Jira field mapping", () => {
  const fields = [
    { id: "customfield_10016", name: "Story Points", custom: true },
    { id: "priority", name: "Priority", custom: false },
  ];
  it("suggests by id or name, case-insensitively", () => {
    expect(fieldSuggestions(fields, " story ").map((f) => f.id)).toEqual(["customfield_10016"]);
    expect(fieldSuggestions(fields, "PRIOR").map((f) => f.id)).toEqual(["priority"]);
    expect(fieldSuggestions(fields, "")).toHaveLength(2);
  });

  it("refuses a mapped id and a label used in another case; adds with the fetched name", () => {
    const mapped = [{ jira_id: "priority", label: "Prio", color: "#14b8a6", display_mode: "list" as const }];
    const inputs = { ...initialFieldInputs(), fetched: fields, chosenId: "customfield_10016", label: "prio" };
    expect(addMapping(mapped, inputs)).toEqual({ error: 'Display label "prio" is already used.' });
    expect(addMapping(mapped, { ...inputs, chosenId: "priority", label: "Other" })).toEqual({ error: "Field priority is already mapped." });
    expect(addMapping(mapped, { ...inputs, label: " Points " })).toEqual({
      mapped: [...mapped, { jira_id: "customfield_10016", label: "Points", jira_name: "Story Points", color: "#14b8a6", display_mode: "list" }],
    });
    expect(addMapping(mapped, { ...inputs, chosenId: " " })).toBeNull();
  });
});
