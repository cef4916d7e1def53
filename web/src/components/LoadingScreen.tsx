import iconUrl from "../assets/icon.png";

/** What the main screen shows while the workspace context starts. */
export function LoadingScreen() {
  return (
    <div
      data-testid="loading-screen"
      role="status"
      aria-live="polite"
      aria-busy="true"
      className="flex min-h-screen flex-col items-center justify-center gap-6 bg-[#0a0a0a] text-slate-300"
    >
      <div className="relative flex size-[5.5rem] items-center justify-center">
        <div className="absolute inset-0 rounded-full border-4 border-white/5" />
        <div className="vorn-loading-arc absolute inset-0 rounded-full border-4 border-transparent" />
        <img
          src={iconUrl}
          alt="Vorn Sorvel"
          className="size-12 rounded-xl shadow-[0_0_24px_rgba(20,184,166,0.35)]"
          draggable={false}
        />
      </div>
      <p className="text-xs font-medium uppercase tracking-[0.3em] text-slate-400">Loading workspace</p>
    </div>
  );
}
