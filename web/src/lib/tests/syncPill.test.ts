import { describe, expect, it } from "vitest";
import { initialMainState, mainReducer, pillSyncState, type MainAction, type MainState } from "../mainState";

const events = (list: Omit<Extract<MainAction, { type: "syncStatusReceived" }>, "type">[]): MainState =>
  list.reduce<MainState>((s, e) => mainReducer(s, { type: "syncStatusReceived", ...e }), initialMainState);

describe("the status pill over a sync pass", () => {
  it.each([
    [
      "an error of a workspace's turn outlives the pass's closing idle",
      [{ status: "error", message: "Pull failed (status 500)", workspaceId: "jira1" }, { status: "idle" }],
      "jira1",
      { status: "error", message: "Pull failed (status 500)" },
    ],
    [
      "a later turn of that workspace without an error clears it",
      [{ status: "error", message: "boom", workspaceId: "jira1" }, { status: "idle" }, { status: "idle", workspaceId: "jira1" }, { status: "idle" }],
      "jira1",
      { status: "idle", message: undefined },
    ],
    [
      "another workspace's good turn does not clear it",
      [{ status: "error", message: "boom", workspaceId: "jira1" }, { status: "idle", workspaceId: "loc1" }, { status: "idle" }],
      "loc1",
      { status: "error", message: "boom" },
    ],
    [
      "the active workspace's error is shown before another's",
      [{ status: "error", message: "A broke", workspaceId: "a" }, { status: "error", message: "B broke", workspaceId: "b" }, { status: "idle" }],
      "b",
      { status: "error", message: "B broke" },
    ],
    [
      "a running sync is shown as it runs",
      [{ status: "error", message: "boom", workspaceId: "jira1" }, { status: "syncing", message: "Syncing Home...", workspaceId: "loc1" }],
      "jira1",
      { status: "syncing", message: "Syncing Home..." },
    ],
    [
      "events without a workspace behave as before",
      [{ status: "error", message: "x" }, { status: "idle" }],
      null,
      { status: "idle", message: undefined },
    ],
  ] as const)("%s", (_name, list, active, want) => {
    const got = pillSyncState(events([...list]), active);
    expect({ status: got.status, message: got.message }).toEqual(want);
  });

  it("a workspace no longer listed keeps no error in the pill", () => {
    const s = events([{ status: "error", message: "boom", workspaceId: "gone" }, { status: "idle" }]);
    expect(pillSyncState(s, "loc1", ["META", "loc1"]).status).toBe("idle");
    expect(pillSyncState(s, "loc1", ["META", "loc1", "gone"]).status).toBe("error");
  });
});
