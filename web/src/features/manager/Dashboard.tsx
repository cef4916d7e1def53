// The dashboard: KPI counters of the selected view or one section, over 7, 14 or 30 days.
import { useCallback, useEffect, useState } from "react";
import { call } from "../../lib/commands";
import type { ManagerKpiMetricsPayload, ManagerSectionRow, ManagerSourceRow, ManagerViewRow, TicketRow } from "../../lib/rows";
import { barPercent, drilldownTickets, errorText, insightCards, recapText } from "./rules";
import { Button } from "../../components/Button";

const DAY_MS = 24 * 60 * 60 * 1000;

interface Props {
  view: ManagerViewRow | null;
  sections: ManagerSectionRow[];
  now?: () => Date;
}

interface Drilldown {
  metric: string;
  sectionId: string | null;
  sectionName: string;
}

function Bars({ entries, empty, label }: { entries: { label: string; value: number; largest?: number }[]; empty: string; label: string }) {
  const largest = entries[0]?.largest ?? Math.max(0, ...entries.map((e) => e.value));
  if (entries.length === 0) return <p className="text-xs text-zinc-400">{empty}</p>;
  return (
    <ul aria-label={label} className="flex flex-col gap-1 text-xs">
      {entries.map((e) => (
        <li key={e.label} className="flex min-w-0 items-center gap-2">
          <span className="w-24 shrink-0 truncate" title={e.label}>
            {e.label}
          </span>
          {/* the bar's percentage is of its own track, not of the whole row with label and count */}
          <span className="h-2 min-w-0 flex-1">
            <span className="block h-2 rounded bg-sky-500" style={{ width: `${barPercent(e.value, largest)}%` }} />
          </span>
          <span className="w-10 shrink-0 text-right tabular-nums">{e.value}</span>
        </li>
      ))}
    </ul>
  );
}

export function Dashboard({ view, sections, now = () => new Date() }: Props) {
  const [windowDays, setWindowDays] = useState(14);
  const [scope, setScope] = useState("all");
  const [live, setLive] = useState<ManagerKpiMetricsPayload | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [snapshot, setSnapshot] = useState<{ metrics: ManagerKpiMetricsPayload; at: string } | null>(null);
  const [drill, setDrill] = useState<Drilldown | null>(null);
  const [drillTickets, setDrillTickets] = useState<TicketRow[]>([]);
  const [drillLoading, setDrillLoading] = useState(false);
  const [drillError, setDrillError] = useState<string | null>(null);

  useEffect(() => {
    if (scope !== "all" && !sections.some((s) => s.id === scope)) setScope("all");
  }, [sections, scope]);

  const load = useCallback(async () => {
    if (!view) {
      setLive(null);
      setError(null);
      return;
    }
    setLoading(true);
    const end = now();
    const start = new Date(end.getTime() - windowDays * DAY_MS);
    try {
      const m = await call("get_manager_kpi_metrics", {
        args: {
          managerViewId: view.id,
          sectionId: scope === "all" ? null : scope,
          rangeStartUtc: start.toISOString(),
          rangeEndUtc: end.toISOString(),
        },
      });
      setLive(m);
      setError(null);
    } catch (err) {
      setLive(null);
      setError(errorText(err, "Failed to load manager metrics."));
    } finally {
      setLoading(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view?.id, windowDays, scope]);

  useEffect(() => {
    void load();
  }, [load]);

  const openDrilldown = async (d: Drilldown) => {
    if (!view) return;
    setDrill(d);
    setDrillLoading(true);
    setDrillError(null);
    try {
      const [tickets, perSection] = await Promise.all([
        call("get_meta_workspace_tickets"),
        Promise.all(
          sections.map(async (s) =>
            (await call("list_manager_sources", { args: { managerSectionId: s.id } })).map((src: ManagerSourceRow) => ({
              ...src,
              sectionId: s.id,
            })),
          ),
        ),
      ]);
      setDrillTickets(drilldownTickets(tickets, perSection.flat(), d.sectionId, d.metric, now().getTime(), windowDays));
    } catch (err) {
      setDrillTickets([]);
      setDrillError(errorText(err, "Failed to load drilldown tickets."));
    } finally {
      setDrillLoading(false);
    }
  };

  const shown = snapshot?.metrics ?? live;
  const scopeName = scope === "all" ? "manager view wide" : (sections.find((s) => s.id === scope)?.name ?? "section");

  return (
    <section aria-label="Manager dashboard" className="flex min-w-0 flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="text-lg font-semibold">Manager dashboard</h3>
        <Button disabled={loading || !view} onClick={() => void load()}>
          {loading ? "Refreshing..." : "Refresh metrics"}
        </Button>
      </div>
      <p className="text-xs text-zinc-400">KPI signal across active work, blockers, throughput, aging, and follow-up risk.</p>
      <div className="flex flex-wrap gap-2 text-sm">
        <label>
          Window{" "}
          <select
            value={windowDays}
            onChange={(e) => {
              const n = Number(e.target.value);
              if (n === 7 || n === 14 || n === 30) setWindowDays(n);
            }}
            className="rounded bg-zinc-800"
          >
            <option value={7}>Last 7 days</option>
            <option value={14}>Last 14 days</option>
            <option value={30}>Last 30 days</option>
          </select>
        </label>
        <label>
          Scope{" "}
          <select value={scope} onChange={(e) => setScope(e.target.value)} className="rounded bg-zinc-800">
            <option value="all">All sections</option>
            {sections.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
      </div>
      <p className="text-xs">
        Scope: {scopeName} • Window: {windowDays}d
      </p>
      {error && <p role="alert" className="text-red-400">{error}</p>}
      {!shown ? (
        <p>{view ? "No metric payload loaded yet." : "Select a manager view to load dashboard metrics."}</p>
      ) : (
        <>
          <div className="flex flex-wrap gap-2">
            <Button disabled={!live || snapshot !== null} onClick={() => live && setSnapshot({ metrics: live, at: now().toISOString() })}>
              Capture snapshot
            </Button>
            <Button
              disabled={!snapshot}
              onClick={() => {
                if (!snapshot) return;
                const text = recapText(view?.name ?? "", snapshot.at, snapshot.metrics, () => now().toISOString());
                navigator.clipboard?.writeText(text).catch((err) => console.error("Copy recap failed", err));
              }}
            >
              Copy recap
            </Button>
            <Button disabled={!snapshot} onClick={() => setSnapshot(null)}>
              Exit snapshot
            </Button>
          </div>
          {snapshot && <p className="text-xs">Snapshot mode active • {snapshot.at}.</p>}
          <dl className="grid grid-cols-[repeat(auto-fit,minmax(8.5rem,1fr))] gap-2" aria-label="Counters">
            {(
              [
                ["Total tickets", shown.totalTickets],
                ["Active work", shown.activeWork],
                ["Blockers", shown.blockers],
                ["Throughput", shown.throughput],
                ["Aging", shown.aging],
                ["Follow-up risk", shown.followUpRisk],
              ] as const
            ).map(([label, value]) => (
              <div key={label} className="min-w-0 rounded border border-zinc-700 p-2">
                <dt className="break-words text-xs text-zinc-400">{label}</dt>
                <dd className="text-xl font-semibold">{value}</dd>
              </div>
            ))}
          </dl>
          <div className="grid min-w-0 gap-3 md:grid-cols-2">
            <div>
              <h4 className="font-semibold">Status mix</h4>
              {shown.statusMix.length === 0 ? (
                <p className="text-xs">No status data yet.</p>
              ) : (
                <ul className="text-xs">
                  {shown.statusMix.slice(0, 8).map((e) => (
                    <li key={e.status}>
                      {e.status} {e.count}
                    </li>
                  ))}
                </ul>
              )}
            </div>
            <div>
              <h4 className="font-semibold">Section rollups</h4>
              {shown.sectionRollups.length === 0 ? (
                <p className="text-xs">No section rollups yet.</p>
              ) : (
                <ul className="text-xs">
                  {shown.sectionRollups.slice(0, 6).map((r) => (
                    <li key={r.sectionId}>
                      <strong>{r.sectionName}</strong> Total {r.totalTickets} Active {r.activeWork} Blockers {r.blockers} Risk {r.followUpRisk}
                    </li>
                  ))}
                </ul>
              )}
            </div>
            <div>
              <h4 className="font-semibold">Throughput trend (daily)</h4>
              <Bars
                label="Throughput trend (daily)"
                empty="No daily throughput data yet."
                entries={(() => {
                  const largest = Math.max(0, ...shown.dailyThroughput.map((d) => d.completedCount));
                  // scaled to the largest of all days, not only the last 14 drawn
                  return shown.dailyThroughput.slice(-14).map((d) => ({ label: d.dayUtc, value: d.completedCount, largest }));
                })()}
              />
            </div>
            <div>
              <h4 className="font-semibold">Status distribution</h4>
              <Bars
                label="Status distribution"
                empty="No status mix data yet."
                entries={shown.statusMix.slice(0, 8).map((e) => ({ label: e.status, value: e.count }))}
              />
            </div>
          </div>
          <div>
            <h4 className="font-semibold">Actionable insights</h4>
            <div className="grid min-w-0 gap-2 md:grid-cols-3">
              {insightCards(shown.sectionRollups).map((c) => (
                <div key={c.label} role="group" aria-label={c.label} className="rounded border border-zinc-700 p-2">
                  <div className="text-xs text-zinc-400">{c.label}</div>
                  <div className="text-xl font-semibold">{c.value}</div>
                  <div className="text-xs">{c.sectionName}</div>
                  <p className="text-xs text-zinc-400">{c.guidance}</p>
                  <Button onClick={() => void openDrilldown({ metric: c.metric, sectionId: c.sectionId, sectionName: c.sectionName })}>
                    Open drilldown
                  </Button>
                </div>
              ))}
            </div>
          </div>
          {drill && (
            <div role="region" aria-label="Drilldown" className="rounded border border-zinc-700 p-2">
              <div className="flex items-center gap-2">
                <h4 className="font-semibold">
                  Drilldown: {drill.metric} in {drill.sectionName}
                </h4>
                <Button onClick={() => setDrill(null)}>
                  Close
                </Button>
              </div>
              {drillError ? (
                <p role="alert">{drillError}</p>
              ) : drillLoading ? (
                <p>Loading tickets...</p>
              ) : drillTickets.length === 0 ? (
                <p>No matching tickets in this scope.</p>
              ) : (
                <ul className="text-xs">
                  {drillTickets.map((t) => (
                    <li key={t.id}>
                      <div>
                        {t.external_key} - {t.title}
                      </div>
                      <div className="text-zinc-400">
                        {t.status} • {t.assignee_display_name || "Unassigned"}
                      </div>
                    </li>
                  ))}
                </ul>
              )}
            </div>
          )}
        </>
      )}
      <p className="text-xs text-zinc-400">
        Dashboard focuses on metrics and insights. Use <strong>Prepare</strong> or <strong>Live standup</strong> to manage views, sections, and source
        execution flows.
      </p>
    </section>
  );
}
