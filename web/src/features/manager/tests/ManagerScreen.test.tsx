import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { MutableRefObject } from "react";
import { describe, expect, it, vi } from "vitest";
import type { JiraIssuePreview, ManagerViewRow } from "../../../lib/rows";
import { installFakeHost, type FakeHost } from "../../../test/fakeHost";
import { ticket, workspace } from "../../../test/rows";
import { FETCH_UNAVAILABLE, LiveSearch, REMOTE_SEARCH_UNAVAILABLE } from "../LiveSearch";
import { ManagerScreen } from "../ManagerScreen";
import { JQL_UNAVAILABLE, onceLoader, runSource } from "../sourceRuns";
import { section, source } from "./fixtures";

vi.mock("../../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));

// role queries over the whole screen are slow in jsdom when every suite runs at once
configure({ asyncUtilTimeout: 8000 });

const view: ManagerViewRow = { id: "v1", name: "Leads", created_at: "", updated_at: "", deleted_at: null };
const jira = workspace("j1", "jira", { domain: "acme.atlassian.net" });

function host(): FakeHost {
  return installFakeHost()
    .handle("list_manager_views", () => [view])
    .handle("list_manager_sections", () => [section("s1", "Alpha", null, 0), section("s2", "Beta", null, 1)])
    .handle("list_manager_sources", ({ args }) =>
      args.managerSectionId === "s1" ? [source("src1", "project", { query: "VOR" }, "s1"), source("src2", "person", { query: "dana" }, "s1")] : [],
    )
    .handle("get_all_workspaces", () => [jira])
    .handle("get_active_workspace", () => jira)
    .handle("get_meta_workspace_tickets", () => [
      ticket("t1", { external_key: "VOR-1", title: "Login", assignee_display_name: "Dana" }),
      ticket("t2", { external_key: "OPS-2", title: "Pager" }),
    ])
    .handle("get_manager_kpi_metrics", () => {
      throw "no metrics here";
    })
    .accept("mark_manager_source_refreshed", "reorder_manager_sections");
}

function mount() {
  const escapeRef = { current: null } as MutableRefObject<(() => boolean) | null>;
  const onClose = vi.fn();
  render(<ManagerScreen onClose={onClose} escapeConsumeRef={escapeRef} />);
  return { escapeRef, onClose };
}

const press = (ref: MutableRefObject<(() => boolean) | null>) => {
  let consumed = false;
  act(() => {
    consumed = ref.current!();
  });
  return consumed;
};

describe("manager screen", () => {
  it("opens on the first view and zooming runs the section's sources once, with one ticket load", async () => {
    const h = host();
    mount();
    await screen.findByRole("button", { name: "Alpha" });
    fireEvent.click(screen.getByRole("button", { name: "Edit section (add sources)" }));
    await screen.findByRole("region", { name: "Section zoom" });
    await waitFor(() => expect(h.callsOf("mark_manager_source_refreshed")).toHaveLength(2));
    expect(h.callsOf("get_meta_workspace_tickets")).toHaveLength(1);
    const card = screen.getByRole("region", { name: "Source Source src1" });
    expect(within(card).getByText("Matched issues: 1")).toBeTruthy();
    expect(within(card).getByText("1 issues match this source (preview hidden in config mode).")).toBeTruthy();
    // a second render of the same zoom runs nothing again
    fireEvent.click(screen.getByRole("button", { name: "Refresh section" }));
    await waitFor(() => expect(h.callsOf("mark_manager_source_refreshed")).toHaveLength(4));
    expect(h.callsOf("get_meta_workspace_tickets")).toHaveLength(2);
  });

  it("leaving the zoom and coming back runs the sources again", async () => {
    const h = host();
    const { escapeRef } = mount();
    await screen.findByRole("button", { name: "Alpha" });
    fireEvent.click(screen.getByRole("button", { name: "Edit section (add sources)" }));
    await waitFor(() => expect(h.callsOf("mark_manager_source_refreshed")).toHaveLength(2));
    // Escape in Prepare clears the zoom and is consumed, so the palette keeps the screen
    expect(press(escapeRef)).toBe(true);
    expect(screen.queryByRole("region", { name: "Section zoom" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Edit section (add sources)" }));
    await waitFor(() => expect(h.callsOf("mark_manager_source_refreshed")).toHaveLength(4));
    // nothing left to peel: the host closes the screen
    expect(press(escapeRef)).toBe(true);
    expect(press(escapeRef)).toBe(false);
  });

  it("moving a section sends the whole order in one call; a refusal shows it and reloads", async () => {
    const h = host();
    mount();
    await screen.findByRole("button", { name: "Beta" });
    fireEvent.click(screen.getByRole("button", { name: "Move Alpha up" }));
    expect(h.callsOf("reorder_manager_sections")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Move Alpha down" }));
    await waitFor(() => expect(h.callsOf("reorder_manager_sections")).toHaveLength(1));
    expect(h.callsOf("reorder_manager_sections")[0]!.args).toEqual({ args: { managerViewId: "v1", orderedSectionIds: ["s2", "s1"] } });
    expect(h.callsOf("update_manager_section")).toHaveLength(0);

    h.handle("reorder_manager_sections", () => {
      throw "Section list changed.";
    });
    const loadsBefore = h.callsOf("list_manager_sections").length;
    fireEvent.click(screen.getByRole("button", { name: "Move Alpha up" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Section list changed.");
    await waitFor(() => expect(h.callsOf("list_manager_sections").length).toBe(loadsBefore + 1));
    // the reload shows the stored order again
    const names = within(screen.getByRole("list", { name: "Sections" }))
      .getAllByRole("listitem")
      .map((li) => li.querySelector("[data-section-row]")?.textContent);
    expect(names).toEqual(["Alpha", "Beta"]);
  });

  it("Escape in a live standup peels the sheet, then the search, then the zoom, then asks", async () => {
    const h = host().handle("get_ticket_by_id", () => ticket("t1", { external_key: "VOR-1", title: "Login" })).handle("get_ticket_comments", () => []);
    const { escapeRef } = mount();
    await screen.findByRole("button", { name: "Alpha" });
    fireEvent.click(screen.getByRole("button", { name: "Start standup from selected section" }));
    await screen.findByRole("tree", { name: "Section navigation" });
    await waitFor(() => expect(h.callsOf("mark_manager_source_refreshed")).toHaveLength(2));
    fireEvent.click((await screen.findAllByRole("button", { name: "Open VOR-1" }))[0]!);
    await screen.findByRole("complementary", { name: "Issue details" });
    fireEvent.change(screen.getByRole("searchbox", { name: "Search issues. Press slash to focus." }), { target: { value: "log" } });

    expect(press(escapeRef)).toBe(true);
    expect(screen.queryByRole("complementary", { name: "Issue details" })).toBeNull();
    expect((screen.getByRole("searchbox") as HTMLInputElement).value).toBe("log");

    expect(press(escapeRef)).toBe(true);
    expect((screen.getByRole("searchbox") as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("region", { name: "Section zoom" })).toBeTruthy();

    expect(press(escapeRef)).toBe(true);
    expect(screen.queryByRole("region", { name: "Section zoom" })).toBeNull();
    expect(screen.getByText("Select a section in the tree to open it here.")).toBeTruthy();

    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    expect(press(escapeRef)).toBe(true);
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(screen.getByRole("tree", { name: "Section navigation" })).toBeTruthy();
    expect(press(escapeRef)).toBe(true);
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(2));
    expect(confirm).toHaveBeenCalledWith("End live standup and return to Prepare?");
    await screen.findByRole("tab", { name: "Prepare", selected: true });
    expect(press(escapeRef)).toBe(false);
  });

  it("the new source wizard checks its steps and adds a source after the zoom's last", async () => {
    const h = host().handle("create_manager_source", ({ args }) => source("new", args.sourceType, args.configJson, "s1"));
    mount();
    await screen.findByRole("button", { name: "Alpha" });
    fireEvent.click(screen.getByRole("button", { name: "Edit section (add sources)" }));
    fireEvent.click(await screen.findByRole("button", { name: "New source wizard" }));
    const wizard = screen.getByRole("region", { name: "New source wizard" });
    fireEvent.click(within(wizard).getByRole("button", { name: "Next" }));
    expect(within(wizard).getByRole("alert").textContent).toBe("Source name is required.");
    fireEvent.change(within(wizard).getByLabelText("Source type"), { target: { value: "watchlist" } });
    fireEvent.change(within(wizard).getByLabelText("Source name"), { target: { value: " Keys " } });
    fireEvent.click(within(wizard).getByRole("button", { name: "Next" }));
    fireEvent.click(within(wizard).getByRole("button", { name: "Create source" }));
    expect(within(wizard).getByRole("alert").textContent).toBe("Watchlist needs at least one issue key.");
    fireEvent.change(within(wizard).getByLabelText("Issue keys (comma separated)"), { target: { value: "VOR-1, ,VOR-2" } });
    fireEvent.click(within(wizard).getByRole("button", { name: "Create source" }));
    await waitFor(() => expect(h.callsOf("create_manager_source")).toHaveLength(1));
    expect(h.callsOf("create_manager_source")[0]!.args).toEqual({
      args: { managerSectionId: "s1", sourceType: "watchlist", name: "Keys", configJson: '{"keys":["VOR-1","VOR-2"]}', sortOrder: 2, isEnabled: true },
    });
    await waitFor(() => expect(screen.queryByRole("region", { name: "New source wizard" })).toBeNull());
  });

  it("shows the metrics failure in the dashboard", async () => {
    host();
    mount();
    await screen.findByRole("button", { name: "Alpha" });
    fireEvent.click(screen.getByRole("tab", { name: "Dashboard" }));
    expect((await screen.findByText("no metrics here")).getAttribute("role")).toBe("alert");
    expect(screen.getByText("No metric payload loaded yet.")).toBeTruthy();
  });
});

describe("a jql source run", () => {
  const preview = (i: number): JiraIssuePreview => ({ id: `${i}`, key: `VOR-${i}`, summary: `Issue ${i}`, status: "todo" });
  const page = (n: number, from = 0) => Array.from({ length: n }, (_, i) => preview(from + i));

  it.each([
    [9, [10]],
    [10, [10, 200]],
  ])("with %i first results asks for %j", async (first, sizes) => {
    const h = installFakeHost()
      .handle("get_active_workspace", () => jira)
      .handle("search_jira_issues_by_jql", (a) => (a.maxResults === 10 ? page(first) : page(3, 8)))
      .accept("mark_manager_source_refreshed");
    const result = await runSource(source("q", "jql", { query: "project = VOR" }), onceLoader());
    expect(h.callsOf("search_jira_issues_by_jql").map((c) => c.args.maxResults)).toEqual(sizes);
    expect(result.error).toBeNull();
    // 10 first results plus 3 (two of them repeats) give 11 rows
    expect(result.matches).toHaveLength(first === 9 ? 9 : 11);
  });

  it("an empty query records a refresh without an error and searches nothing", async () => {
    const h = installFakeHost().accept("mark_manager_source_refreshed");
    const r = await runSource(source("q", "jql", { query: "  " }), onceLoader());
    expect(r).toMatchObject({ matches: [], error: null });
    expect(h.callsOf("mark_manager_source_refreshed")[0]!.args).toEqual({ args: { id: "q", lastError: null } });
  });

  it.each([
    ["no Jira workspace", () => workspace("l", "local"), [] as ReturnType<typeof workspace>[], "No Jira workspace is connected for JQL sources."],
    ["no search in this build", () => jira, [jira], JQL_UNAVAILABLE],
  ])("%s is recorded as the source's error", async (_name, active, all, message) => {
    const h = installFakeHost()
      .handle("get_active_workspace", active)
      .handle("get_all_workspaces", () => all)
      .handle("mark_manager_source_refreshed", () => {
        throw "database is locked";
      });
    const r = await runSource(source("q", "jql", { query: "x" }), onceLoader());
    expect(r).toMatchObject({ matches: [], error: message });
    expect(h.callsOf("mark_manager_source_refreshed")[0]!.args).toEqual({ args: { id: "q", lastError: message } });
  });
});

describe("storage", () => {
  it("opens the panel at the clamped stored width and keeps the collapsed flag", async () => {
    window.localStorage.setItem("vorn.manager.navWidthPx", "500");
    window.localStorage.setItem("vorn.manager.navCollapsed", "1");
    host();
    mount();
    const expand = await screen.findByRole("button", { name: "Expand sections panel" });
    fireEvent.click(expand);
    expect(window.localStorage.getItem("vorn.manager.navCollapsed")).toBe("0");
    expect(screen.getByRole("separator", { name: "Resize sections panel" }).getAttribute("aria-valuenow")).toBe("360");
  });
});


describe("the live search", () => {
  const uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const mountSearch = (text: string) =>
    render(
      <LiveSearch text={text} onTextChange={() => {}} jiraWorkspace={jira} workspaces={[jira]} activeWorkspace={jira} onOpen={vi.fn()} />,
    );

  it("offers a fetch for a UUID only when nothing local matched, and says plainly that fetching is missing", async () => {
    const h = installFakeHost().handle("get_meta_workspace_tickets", () => [ticket("t1", { external_key: "VOR-1" })]);
    const { unmount } = mountSearch(uuid);
    const fetch = await screen.findByRole("button", { name: `Fetch ${uuid} from Jira` });
    // a UUID is never searched remotely
    expect(h.callsOf("search_jira_issues_by_jql")).toHaveLength(0);
    fireEvent.click(fetch);
    expect((await screen.findByRole("alert")).textContent).toBe(FETCH_UNAVAILABLE);
    unmount();

    installFakeHost().handle("get_meta_workspace_tickets", () => [ticket(uuid, { external_key: "VOR-9" })]);
    mountSearch(uuid);
    await screen.findByRole("group", { name: "Local" });
    expect(screen.queryByRole("group", { name: "Fetch from provider" })).toBeNull();
  });

  it("a single letter searches only locally; a word says the remote search is missing", async () => {
    const h = installFakeHost().handle("get_meta_workspace_tickets", () => []);
    const { rerender } = mountSearch("x");
    await screen.findByText(/No matches in local database\./);
    expect(h.callsOf("search_jira_issues_by_jql")).toHaveLength(0);
    rerender(<LiveSearch text="login" onTextChange={() => {}} jiraWorkspace={jira} workspaces={[jira]} activeWorkspace={jira} onOpen={vi.fn()} />);
    await screen.findByText(REMOTE_SEARCH_UNAVAILABLE);
    expect(h.callsOf("search_jira_issues_by_jql")[0]!.args).toEqual({ workspaceId: "j1", jql: 'text ~ "login" ORDER BY updated DESC' });
  });
});

describe("guided setup", () => {
  const fill = (panel: HTMLElement, label: string, value: string) => fireEvent.change(within(panel).getByLabelText(label), { target: { value } });
  const next = (panel: HTMLElement) => fireEvent.click(within(panel).getByRole("button", { name: "Next" }));

  it("checks each step, then creates view, section and source and opens the new section", async () => {
    const created: ManagerViewRow = { id: "v2", name: "Daily", created_at: "", updated_at: "", deleted_at: null };
    let views = [view];
    const h = host()
      .handle("list_manager_views", () => views)
      .handle("create_manager_view", ({ args }) => {
        views = [...views, { ...created, name: args.name }];
        return created;
      })
      .handle("create_manager_section", ({ args }) => section("s9", args.name, null, args.sortOrder))
      .handle("list_manager_sections", ({ args }) => (args.managerViewId === "v2" ? [section("s9", "Mira")] : [section("s1", "Alpha")]))
      .handle("create_manager_source", ({ args }) => source("n1", args.sourceType, args.configJson, "s9"));
    mount();
    await screen.findByRole("button", { name: "Alpha" });
    fireEvent.click(screen.getByRole("button", { name: "Add standup" }));
    const panel = screen.getByRole("region", { name: "Guided setup" });
    within(panel).getByText("Step 1 of 4");
    next(panel);
    expect(within(panel).getByRole("alert").textContent).toBe("View name is required.");
    fill(panel, "Manager view name", "  Daily ");
    next(panel);
    expect(within(panel).queryByRole("alert")).toBeNull();
    next(panel);
    expect(within(panel).getByRole("alert").textContent).toBe("Section name is required.");
    fill(panel, "Initial section name", "Mira");
    next(panel);
    fill(panel, "Initial source type", "person");
    next(panel);
    expect(within(panel).getByRole("alert").textContent).toBe("Source name is required.");
    fill(panel, "Initial source name", "Mira queue");
    next(panel);
    fireEvent.click(within(panel).getByRole("button", { name: "Create manager view" }));
    expect(within(panel).getByRole("alert").textContent).toBe("Person filter value is required.");
    expect(h.callsOf("create_manager_view")).toHaveLength(0);
    fill(panel, "Assignee contains", " dana ");
    fireEvent.click(within(panel).getByRole("button", { name: "Create manager view" }));

    await screen.findByRole("region", { name: "Section zoom" });
    expect(h.callsOf("create_manager_view")[0]!.args).toEqual({ args: { name: "Daily" } });
    expect(h.callsOf("create_manager_section")[0]!.args).toEqual({
      args: { managerViewId: "v2", parentSectionId: null, name: "Mira", sortOrder: 0 },
    });
    expect(h.callsOf("create_manager_source")[0]!.args).toEqual({
      args: { managerSectionId: "s9", sourceType: "person", name: "Mira queue", configJson: '{"query":"dana"}', sortOrder: 0, isEnabled: true },
    });
    expect(screen.queryByRole("region", { name: "Guided setup" })).toBeNull();
    expect(screen.getByText("Active view: Daily")).toBeTruthy();
  });

  it("a failed creation closes the panel and shows the refusal in the banner", async () => {
    host().handle("create_manager_view", () => {
      throw "database is locked";
    });
    mount();
    await screen.findByRole("button", { name: "Alpha" });
    fireEvent.click(screen.getByRole("button", { name: "Add standup" }));
    const panel = screen.getByRole("region", { name: "Guided setup" });
    fill(panel, "Manager view name", "Daily");
    next(panel);
    fill(panel, "Initial section name", "Mira");
    next(panel);
    fill(panel, "Initial source name", "Mira queue");
    next(panel);
    // a Jira query left empty takes its default
    fireEvent.click(within(panel).getByRole("button", { name: "Create manager view" }));
    expect((await screen.findByRole("alert")).textContent).toBe("database is locked");
    expect(screen.queryByRole("region", { name: "Guided setup" })).toBeNull();
  });
});

describe("the benchmark run", () => {
  it("times a run, counts what was built and keeps it in the list", async () => {
    let now = Date.parse("2026-03-02T10:00:00Z");
    vi.spyOn(Date, "now").mockImplementation(() => now);
    const h = host().handle("create_manager_section", ({ args }) => section("s7", args.name, null, args.sortOrder));
    mount();
    await screen.findByRole("button", { name: "Alpha" });
    fireEvent.click(screen.getByRole("button", { name: "Show advanced setup" }));
    const panel = screen.getByRole("region", { name: "Benchmark run" });
    const status = () => within(panel).getByRole("status").textContent;
    expect(status()).toBe("Active: none • Time: 0s • Sections: 0 • Sources: 0 • Prompts: 0");
    expect((within(panel).getByRole("button", { name: "Complete run" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(panel).getByRole("button", { name: "Start Contractor Sync" }));

    fireEvent.change(screen.getByRole("textbox", { name: "New section name" }), { target: { value: "Lane" } });
    fireEvent.click(screen.getByRole("button", { name: "Add Section" }));
    await waitFor(() => expect(h.callsOf("create_manager_section")).toHaveLength(1));
    // an open rename asked about on leaving counts one prompt, whatever the answer
    fireEvent.click(await screen.findByRole("button", { name: "Edit Alpha" }));
    vi.spyOn(window, "confirm").mockReturnValueOnce(false);
    fireEvent.click(screen.getByRole("button", { name: "Beta" }));
    now += 65_400;
    fireEvent.click(within(panel).getByRole("button", { name: "Complete run" }));
    expect(within(panel).getByRole("list", { name: "Benchmark runs" }).textContent).toBe(
      "Contractor Delivery Sync: 65s, sections 1, sources 0, prompts 1",
    );
    expect(status()).toBe("Active: none • Time: 0s • Sections: 1 • Sources: 0 • Prompts: 1");
    fireEvent.click(within(panel).getByRole("button", { name: "Reset counters" }));
    expect(status()).toBe("Active: none • Time: 0s • Sections: 0 • Sources: 0 • Prompts: 0");
    vi.restoreAllMocks();
  });
});

describe("issue cards in a live standup", () => {
  const mapped = workspace("j1", "jira", {
    domain: "acme.atlassian.net",
    mapped_fields: [
      { jira_id: "customfield_10", label: "Points", color: "#F59E0B", display_mode: "header" },
      { jira_id: "customfield_11", label: "Team", display_mode: "list" },
      { jira_id: "customfield_12", label: "Secret", display_mode: "detail" },
    ],
  });

  it("show header chips, list fields and an Open link to the provider; a mapped column sorts and hides", async () => {
    const t1 = ticket("t1", {
      workspace_id: "j1",
      provider_type: "jira",
      external_key: "VOR-1",
      custom_fields_data: JSON.stringify({ customfield_10: 8, customfield_11: { name: "Core" }, customfield_12: "hidden" }),
    });
    host()
      .handle("get_ticket_by_id", () => t1)
      .handle("get_ticket_comments", () => [])
      .handle("get_all_workspaces", () => [mapped])
      .handle("get_active_workspace", () => mapped)
      .handle("get_meta_workspace_tickets", () => [
        t1,
        ticket("t2", { workspace_id: "j1", provider_type: "jira", external_key: "VOR-2", custom_fields_data: JSON.stringify({ customfield_10: 3 }) }),
      ]);
    mount();
    await screen.findByRole("button", { name: "Alpha" });
    fireEvent.click(screen.getByRole("button", { name: "Start standup from selected section" }));
    const card = (await screen.findAllByRole("button", { name: "Open VOR-1" }))[0]!.closest("[data-issue-card]") as HTMLElement;
    expect(within(card).getByText("Points: 8")).toBeTruthy();
    expect(within(card).getByText("Core")).toBeTruthy();
    expect(within(card).queryByText("hidden")).toBeNull();
    const link = within(card).getByRole("link", { name: "Open" });
    expect(link.getAttribute("href")).toBe("https://acme.atlassian.net/browse/VOR-1");
    expect(link.getAttribute("title")).toBe("Open in provider");
    // the first two fields are shown on arrival; the third is offered but off
    expect((screen.getByRole("checkbox", { name: "Secret" }) as HTMLInputElement).checked).toBe(false);

    const keysInOrder = () =>
      [...screen.getAllByRole("region", { name: "Source Source src1" })[0]!.querySelectorAll("[data-issue-card]")].map((e) =>
        e.getAttribute("data-issue-card"),
      );
    fireEvent.click(screen.getByRole("button", { name: "Points ↕" }));
    expect(keysInOrder()).toEqual(["VOR-2", "VOR-1"]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Points" }));
    expect(within(card).queryByText("Points: 8")).toBeNull();
    // hiding the sort column turns sorting off
    expect(keysInOrder()).toEqual(["VOR-1", "VOR-2"]);

    // the "detail" field shows only in the sheet; the card opens it from the keyboard too
    expect(card.tabIndex).toBe(0);
    fireEvent.keyDown(card, { key: "Enter" });
    const fields = await screen.findByRole("region", { name: "Custom fields" });
    expect(fields.textContent).toBe("CUSTOM FIELDSSecrethidden");
  });
});
