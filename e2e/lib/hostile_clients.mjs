// Local clients that try to stall the launcher bridge or grow the program's memory, each
// over raw sockets, and the launcher itself reading /today with its token meanwhile. Used
// by the whole-program test (e2e/raycast_bridge_hostile.test.mjs) and its benchmark.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { connect } from "node:net";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Peak resident memory of a process, in bytes (VmHWM). */
export function peakMemory(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) * 1024 : 0;
}

/** The pid of the program started for a test, found by its binary and its data folder. */
export function programPid(binary, dataHome) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (cmd[0] !== binary) continue;
      const env = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (env.includes(`XDG_DATA_HOME=${dataHome}`)) return Number(entry);
    } catch {
      // gone meanwhile, or not ours
    }
  }
  return 0;
}

/**
 * Sends `head` and then `body` (a function writing chunks until it returns false, or
 * nothing), reading meanwhile. Resolves the status of the first reply ("" when the
 * server closed without one) and every status seen.
 */
export function exchange(port, head, { body, timeoutMs = 15000 } = {}) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    let text = "";
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      socket.destroy();
      const statuses = [...text.matchAll(/HTTP\/1\.1 (\d{3})/g)].map((m) => m[1]);
      resolve({ status: statuses[0] ?? "", statuses, text });
    };
    const timer = setTimeout(finish, timeoutMs);
    socket.on("data", (d) => {
      text += d.toString("latin1");
    });
    socket.on("error", finish);
    socket.on("close", finish);
    socket.on("connect", async () => {
      socket.write(head);
      if (!body) return;
      try {
        await body((chunk) =>
          finished || socket.destroyed
            ? Promise.resolve(false)
            : new Promise((r) => socket.write(chunk, (err) => r(!err && !finished && text === ""))),
        );
      } catch {
        // the server closed while we wrote
      }
    });
  });
}

/**
 * The launcher: GET /today with the token on a keep-alive connection as fast as it is
 * answered, a pause between, one retry after a closed connection (as a launcher does).
 * Returns stop(), resolving the latencies in ms and the failures.
 */
export function launcher(port, token, { pauseMs = 20 } = {}) {
  let running = true;
  const latencies = [];
  const failures = [];
  const loop = (async () => {
    while (running) {
      const t0 = performance.now();
      let ok = false;
      for (let attempt = 0; attempt < 2 && !ok; attempt++) {
        try {
          const res = await fetch(`http://127.0.0.1:${port}/today`, {
            headers: { Authorization: `Bearer ${token}` },
            signal: AbortSignal.timeout(5000),
          });
          await res.arrayBuffer();
          if (res.status === 200) ok = true;
          else failures.push(`status ${res.status}`);
          break;
        } catch (e) {
          if (attempt === 1) failures.push(String(e.cause?.code ?? e.message));
        }
      }
      if (ok) latencies.push(performance.now() - t0);
      await sleep(pauseMs);
    }
  })();
  return async () => {
    running = false;
    await loop;
    return { latencies, failures };
  };
}

/** Sockets that connect and stay silent; closed by close(). */
async function openIdle(port, n) {
  const sockets = [];
  for (let i = 0; i < n; i++) {
    const s = connect({ host: "127.0.0.1", port });
    s.on("error", () => {});
    s.on("end", () => s.destroy());
    s.resume();
    sockets.push(s);
    if (i % 50 === 49) await sleep(5);
  }
  // Closed ones are seen once their end has come through.
  const isClosed = (s) => s.destroyed || s.readableEnded || s.closed;
  for (let waited = 0; waited < 3000 && sockets.filter(isClosed).length < n - 64; waited += 100) await sleep(100);
  const closed = sockets.filter(isClosed).length;
  return { sockets, closed };
}

const chunkedOf = (size) => {
  const chunk = Buffer.alloc(1024 * 1024, 0x20);
  return async (write) => {
    for (let sent = 0; sent < size; sent += chunk.length) {
      if (!(await write(Buffer.concat([Buffer.from(`${chunk.length.toString(16)}\r\n`), chunk, Buffer.from("\r\n")])))) {
        return;
      }
    }
    await write("0\r\n\r\n");
  };
};

const membersBody = (n) => {
  const parts = [];
  for (let i = 0; i < n; i++) parts.push(`"k${i}":1`);
  return `{"status":"todo",${parts.join(",")}}`;
};

/**
 * The table: each case resolves what it saw; `expect` says what the bridge must answer.
 * dbPath is the program's database (for the lock holder), token the launcher's.
 */
export function hostileCases(port, { dbPath, token, lockMs = 30000 }) {
  const host = `Host: 127.0.0.1:${port}\r\n`;
  const post = (path, extra = "") => `POST ${path} HTTP/1.1\r\n${host}Content-Type: application/json\r\n${extra}`;
  return [
    {
      name: "256 MiB chunked without a token",
      expect: (r) => r.status === "401",
      run: () =>
        exchange(port, post("/issues/x/comments", "Transfer-Encoding: chunked\r\n\r\n"), {
          body: chunkedOf(256 * 1024 * 1024),
        }),
    },
    {
      name: "128 MiB of header lines",
      expect: (r) => r.status === "431",
      run: () =>
        exchange(port, `GET /today HTTP/1.1\r\n${host}`, {
          body: async (write) => {
            const line = `X-Pad: ${"a".repeat(1000)}\r\n`.repeat(1024);
            for (let sent = 0; sent < 128 * 1024 * 1024; sent += line.length) if (!(await write(line))) return;
          },
        }),
    },
    {
      name: "a 140,000-member body without a token",
      expect: (r) => r.status === "401",
      run: () => {
        const body = membersBody(140000);
        return exchange(port, post("/issues/x/status", `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n`), {
          body: async (write) => write(body),
        });
      },
    },
    {
      name: "a 140,000-member body with the token",
      expect: (r) => r.status === "400",
      run: () => {
        const body = membersBody(140000);
        return exchange(
          port,
          post("/issues/x/status", `Authorization: Bearer ${token}\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n`),
          { body: async (write) => write(body) },
        );
      },
    },
    {
      name: "40 connections sending a header byte every 0.5 s",
      expect: (r) => r.every((x) => x.status === "408" || x.status === "") && r.elapsedMs < 7000,
      run: async () => {
        const t0 = performance.now();
        const all = await Promise.all(
          Array.from({ length: 40 }, () =>
            exchange(port, `GET /today HTTP/1.1\r\n${host}X-Slow: `, {
              body: async (write) => {
                while (await write("a")) await sleep(500);
              },
            }),
          ),
        );
        return Object.assign(all, { elapsedMs: performance.now() - t0, status: all.map((x) => x.status || "closed").join(",") });
      },
    },
    {
      name: "1,000 idle connections",
      expect: (r) => r.closed >= 1000 - 64,
      run: async () => {
        const { sockets, closed } = await openIdle(port, 1000);
        for (const s of sockets) s.destroy();
        return { closed, status: `${closed} closed` };
      },
    },
    {
      name: "16 big bodies at once without a token",
      expect: (r) => r.every((x) => x.status === "401"),
      run: async () => {
        const body = membersBody(100000);
        const all = await Promise.all(
          Array.from({ length: 16 }, () =>
            exchange(port, post("/issues/x/status", `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n`), {
              body: async (write) => write(body),
            }),
          ),
        );
        return Object.assign(all, { status: all.map((x) => x.status).join(",") });
      },
    },
    {
      name: "Host: evil.example",
      expect: (r) => r.status === "403",
      run: () => exchange(port, `GET /today HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Bearer ${token}\r\n\r\n`),
    },
    {
      name: "Origin: http://evil.example",
      expect: (r) => r.status === "403",
      run: () =>
        exchange(port, `GET /today HTTP/1.1\r\n${host}Origin: http://evil.example\r\nAuthorization: Bearer ${token}\r\n\r\n`),
    },
    {
      name: "POST without a length",
      expect: (r) => r.status === "415",
      run: () => exchange(port, `POST /issues/x/status HTTP/1.1\r\n${host}\r\n`),
    },
    {
      name: "TRACE",
      expect: (r) => r.status === "405" && /\r\nAllow: GET,HEAD\r\n/.test(r.text),
      run: () => exchange(port, `TRACE /today HTTP/1.1\r\n${host}\r\n`),
    },
    {
      name: "pipelined writes without a token",
      // A refused write's body of a stated length is read and dropped: each one is answered.
      expect: (r) => r.statuses.join(",") === "401,401,401",
      run: () => {
        const one = `${post("/issues/x/status", 'Content-Length: 17\r\n\r\n')}{"status":"done"}`;
        const last = `${post("/issues/x/status", 'Connection: close\r\nContent-Length: 17\r\n\r\n')}{"status":"done"}`;
        return exchange(port, one + one + last);
      },
    },
    {
      name: "another process holding the write lock",
      expect: (r) => r.status === "503" && r.waitedMs < 1000 && /Retry-After: 1/.test(r.text) && r.holder,
      run: async () => {
        const holder = spawn("sqlite3", [dbPath], { stdio: ["pipe", "ignore", "pipe"] });
        let holderError = "";
        holder.stderr.on("data", (d) => (holderError += d));
        holder.stdin.write(".timeout 5000\nBEGIN IMMEDIATE;\nUPDATE app_settings SET id = id WHERE id = 1;\n.print held\n");
        await sleep(500);
        const t0 = performance.now();
        const r = await exchange(
          port,
          post(
            "/issues/x/comments",
            `Authorization: Bearer ${token}\r\nConnection: close\r\nContent-Length: 12\r\n\r\n{"body":"b"}`,
          ),
        );
        const waitedMs = performance.now() - t0;
        await sleep(Math.max(0, lockMs - 500 - waitedMs));
        holder.stdin.end("COMMIT;\n");
        await new Promise((res) => holder.once("exit", res));
        return { ...r, waitedMs, holder: holderError === "" };
      },
    },
  ];
}

/** Percentile of a list of numbers (p in 0..100). */
export function percentile(xs, p) {
  if (xs.length === 0) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}
