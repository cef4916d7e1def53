import { useEffect, useState } from "react";
import { call } from "./commands";

function browserOnline(): boolean {
  return typeof navigator === "undefined" || typeof navigator.onLine !== "boolean" ? true : navigator.onLine;
}

function report(online: boolean): void {
  // The back end keeps only the last value and the next change reports again.
  call("set_network_online", { online }).catch(() => {});
}

/** The browser's online flag, reported to the back end on mount and on every change. */
export function useNetworkOnline(): boolean {
  const [online, setOnline] = useState(browserOnline);

  useEffect(() => {
    const update = (value: boolean) => {
      setOnline(value);
      report(value);
    };
    const onOnline = () => update(true);
    const onOffline = () => update(false);
    window.addEventListener("online", onOnline);
    window.addEventListener("offline", onOffline);
    update(browserOnline());
    return () => {
      window.removeEventListener("online", onOnline);
      window.removeEventListener("offline", onOffline);
    };
  }, []);

  return online;
}
