// "Refresh section" of five local sources over 50,000 tickets in 20 workspaces, from the
// click to the rendered cards (goal: median <= 500 ms), and a live search of four letters
// from the end of its wait to the drop-down (goal: median <= 400 ms). Run by bench/manager_screen.sh.
import { act, fireEvent, render, screen, cleanup } from "@testing-library/react";
import { writeFileSync } from "node:fs";
import { bench, describe } from "vitest";
import type { MutableRefObject } from "react";
import type { ManagerSourceRow } from "../../../lib/rows";
import { installFakeHost } from "../../../test/fakeHost";
import { ticket, workspace } from "../../../test/rows";
import { LiveSearch } from "../LiveSearch";
import { ManagerScreen } from "../ManagerScreen";
import { section, source } from "../tests/fixtures";

const TICKETS = Array.from({ length: 50_000 }, (_, i) =>
  ticket(`t${i}`, {
    workspace_id: `w${i % 20}`,
    provider_type: i % 3 === 0 ? "linear" : "jira",
    external_key: `${["VOR", "OPS", "ENG"][i % 3]}-${i}`,
    title: `Ticket number ${i} about ${["login", "billing", "search", "sync"][i % 4]}`,
    status: ["todo", "in_progress", "done"][i % 3]!,
    assignee_display_name: i % 5 === 0 ? null : `Person ${i % 40}`,
  }),
);
const SOURCES: ManagerSourceRow[] = [
  source("a", "project", { query: "VOR" }),
  source("b", "person", { query: "person 1" }),
  source("c", "watchlist", { keys: ["VOR-3", "OPS-4", "ENG-5"] }),
  source("d", "linear_query", { query: "sync" }),
  source("e", "jql", { query: "" }),
].map((s) => ({ ...s, source_type: s.source_type === "jql" ? "person" : s.source_type }));

const refreshTimes: number[] = [];
const searchTimes: number[] = [];
// The bench runner swallows test output: each iteration rewrites the figures into the file
// that bench/manager_screen.sh prints.
function report() {
  const text =
    `refresh section, 5 local sources x 50,000 tickets, click to rendered cards: median ${median(refreshTimes).toFixed(1)} ms (goal <= 500 ms)\n` +
    `live search of four letters over 50,000 tickets, end of wait to drop-down: median ${median(searchTimes).toFixed(1)} ms (goal <= 400 ms)\n`;
  const out = process.env.VS_MANAGER_BENCH_OUT;
  if (out) writeFileSync(out, text);
}
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;

describe("manager screen", () => {
  bench(
    "refresh section",
    async () => {
      const host = installFakeHost()
        .handle("list_manager_views", () => [{ id: "v1", name: "Bench", created_at: "", updated_at: "", deleted_at: null }])
        .handle("list_manager_sections", () => [section("s1", "Lane")])
        .handle("list_manager_sources", () => SOURCES)
        .handle("get_all_workspaces", () => [workspace("w0", "jira")])
        .handle("get_active_workspace", () => null)
        .handle("get_meta_workspace_tickets", () => TICKETS)
        .handle("get_manager_kpi_metrics", () => {
          throw "not measured";
        })
        .accept("mark_manager_source_refreshed");
      const ref = { current: null } as MutableRefObject<(() => boolean) | null>;
      render(<ManagerScreen onClose={() => {}} escapeConsumeRef={ref} />);
      await screen.findByRole("button", { name: "Lane" }, { timeout: 10000 });
      fireEvent.click(screen.getByRole("button", { name: "Edit section (add sources)" }));
      const marks = () => host.callsOf("mark_manager_source_refreshed").length;
      const settle = async (n: number) => {
        const deadline = performance.now() + 60_000;
        while (marks() < n) {
          if (performance.now() > deadline) throw new Error("the sources did not run");
          await act(() => new Promise((r) => setTimeout(r, 1)));
        }
      };
      await settle(5);
      const start = performance.now();
      fireEvent.click(screen.getByRole("button", { name: "Refresh section" }));
      await settle(10);
      await act(async () => {});
      refreshTimes.push(performance.now() - start);
      report();
      cleanup();
    },
    { iterations: 5, warmupIterations: 1 },
  );

  bench(
    "live search",
    async () => {
      installFakeHost().handle("get_meta_workspace_tickets", () => TICKETS);
      let text = "";
      const { rerender } = render(
        <LiveSearch text={text} onTextChange={() => {}} jiraWorkspace={null} workspaces={[]} activeWorkspace={null} onOpen={() => {}} />,
      );
      text = "sync";
      rerender(<LiveSearch text={text} onTextChange={() => {}} jiraWorkspace={null} workspaces={[]} activeWorkspace={null} onOpen={() => {}} />);
      // the 280 ms wait is the design, not the cost: measure from its end
      await new Promise((r) => setTimeout(r, 280));
      const start = performance.now();
      await screen.findByRole("group", { name: "Local" }, { timeout: 10000 });
      searchTimes.push(performance.now() - start);
      report();
      cleanup();
    },
    { iterations: 5, warmupIterations: 1 },
  );
});
