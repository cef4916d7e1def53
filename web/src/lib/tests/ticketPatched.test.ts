import { describe, expect, it } from "vitest";
import { ticket } from "../../test/rows";
import { initialMainState, mainReducer, type MainState } from "../mainState";

// A list of some size, with one ticket open in the detail.
const open = (): MainState => {
  const tickets = Array.from({ length: 50 }, (_, i) => ticket(`t${i}`));
  return { ...initialMainState, tickets, activeTicket: tickets[3]! };
};

describe("a ticket patch", () => {
  // A patch that changes nothing (the empty one marks a title write as landed) keeps the
  // state itself, so the list and everything memoised on it stay as they are.
  it.each([
    ["an empty patch", "t3", {}],
    ["the values the ticket already has", "t3", { title: "Ticket t3", status: "todo" }],
    ["a ticket that is not listed", "gone", { title: "New" }],
  ])("with %s keeps the state", (_, id, patch) => {
    const before = open();
    expect(mainReducer(before, { type: "ticketPatched", id, patch })).toBe(before);
  });

  it("that changes a field changes that ticket in the list and the detail only", () => {
    const before = open();
    const after = mainReducer(before, { type: "ticketPatched", id: "t3", patch: { title: "Renamed" } });
    expect(after.tickets[3]!.title).toBe("Renamed");
    expect(after.activeTicket!.title).toBe("Renamed");
    expect(after.tickets.filter((t, i) => t !== before.tickets[i]).map((t) => t.id)).toEqual(["t3"]);
  });

  it("of the open ticket no longer listed still reaches the detail", () => {
    const before = { ...open(), activeTicket: ticket("solo") };
    const after = mainReducer(before, { type: "ticketPatched", id: "solo", patch: { status: "done" } });
    expect(after.activeTicket!.status).toBe("done");
    expect(after.tickets).toBe(before.tickets);
  });
});
