// The conflict view's remote side as the pushes leave it in conflict_state.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFakeHost } from "../../../test/fakeHost";
import { ticket } from "../../../test/rows";
import { ConflictView } from "../Conflicts";
import { renderInStore } from "./storeHarness";

// What the Linear push stores when its preflight finds the issue changed (linear_sync.cpp).
const LINEAR_MARKER = JSON.stringify({ linearPreflight: "remote newer than last_synced", updatedAt: "2026-03-01T10:00:00.000Z" });

describe("the conflict view's remote title", () => {
  it.each([
    ["the Linear preflight marker", LINEAR_MARKER],
    ["a snapshot that is not JSON", "{oops"],
    ["a Jira snapshot whose summary is blank", JSON.stringify({ fields: { summary: "  ", status: { name: "Done" } } })],
  ])("%s shows Unknown with the reason, and that side cannot be chosen", async (_name, snapshot) => {
    const host = installFakeHost().accept("resolve_conflict");
    const t = ticket("t1", { provider_type: "linear", title: "Local title", sync_status: "conflict", conflict_state: snapshot });
    renderInStore(<ConflictView ticket={t} conflictAlerts={[]} onBack={() => undefined} reload={() => undefined} />, { tickets: [t], activeTicket: t });
    const remote = screen.getByRole("radio", { name: "Title: Linear" }) as HTMLInputElement;
    const card = remote.closest("label")!;
    expect(card.textContent).toContain("Unknown");
    expect(card.getAttribute("title")).toBe("Could not parse Linear title from conflict state");
    expect(remote.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Resolve & Push" }));
    await waitFor(() => expect(host.callsOf("resolve_conflict")).toHaveLength(1));
    // The title sent is the local one, never the empty remote text.
    expect(host.callsOf("resolve_conflict")[0]!.args).toMatchObject({ args: { ticketId: "t1", resolvedTitle: "Local title" } });
  });

  it("a readable remote title is shown and can be chosen", () => {
    installFakeHost();
    const t = ticket("t2", { provider_type: "jira", sync_status: "conflict", conflict_state: JSON.stringify({ fields: { summary: "Remote words" } }) });
    renderInStore(<ConflictView ticket={t} conflictAlerts={[]} onBack={() => undefined} reload={() => undefined} />, { tickets: [t], activeTicket: t });
    const remote = screen.getByRole("radio", { name: "Title: Jira" }) as HTMLInputElement;
    expect(remote.closest("label")!.textContent).toContain("Remote words");
    expect(remote.closest("label")!.getAttribute("title")).toBeNull();
    expect(remote.disabled).toBe(false);
  });
});
