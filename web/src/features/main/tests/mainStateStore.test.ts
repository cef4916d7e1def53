import { describe, expect, it } from "vitest";
import { ticket } from "../../../test/rows";
import { initialMainState, type MainAction } from "../../../lib/mainState";
import { createMainStateStore } from "../mainStateStore";

describe("main state store", () => {
  it.each<[string, MainAction[], boolean]>([
    ["a query keystroke", [{ type: "searchQueryChanged", query: "spr" }], false],
    ["several keystrokes", [{ type: "searchQueryChanged", query: "s" }, { type: "searchQueryChanged", query: "sp" }], false],
    ["the palette opened", [{ type: "paletteOpened" }], true],
    ["a query and a highlight", [{ type: "searchQueryChanged", query: "a" }, { type: "ticketHighlighted", id: "t1" }], true],
  ])("%s: the layout gets a new state only when more than the query changed", (_name, actions, layoutChanges) => {
    const store = createMainStateStore({ ...initialMainState, tickets: [ticket("t1")] });
    const before = store.layoutState();
    let heard = 0;
    store.subscribe(() => heard++);
    for (const a of actions) store.dispatch(a);
    expect(store.layoutState() !== before).toBe(layoutChanges);
    const last = actions.filter((a) => a.type === "searchQueryChanged").at(-1);
    if (last?.type === "searchQueryChanged") expect(store.searchQuery()).toBe(last.query);
    expect(store.getState().searchQuery).toBe(store.searchQuery());
    expect(heard).toBe(actions.length);
  });

  it("a change that moves nothing is not heard, and the layout after one sees the latest query", () => {
    const store = createMainStateStore(initialMainState);
    let heard = 0;
    store.subscribe(() => heard++);
    store.dispatch({ type: "paletteClosed" });
    store.dispatch({ type: "ticketHighlighted", id: null });
    expect(heard).toBe(1);
    store.dispatch({ type: "searchQueryChanged", query: "x" });
    store.dispatch({ type: "paletteOpened" });
    expect(store.layoutState().searchQuery).toBe("x");
    expect(store.layoutState().paletteOpen).toBe(true);
  });
});
