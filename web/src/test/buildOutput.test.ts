// @vitest-environment node
// The host embeds the build and serves it under a CSP that allows scripts only from its
// own scheme, so the output shape is a contract: one page, one script, one stylesheet,
// one icon, all assets under /assets/, no inline script.
import { describe, expect, it } from "vitest";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { build } from "vite";

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? filesUnder(full) : [full];
  });
}

describe("production build", () => {
  it("is one page, one script, one stylesheet and an icon, with no inline script", { timeout: 60_000 }, async () => {
    const outDir = mkdtempSync(join(tmpdir(), "vorn-web-build-"));
    try {
      await build({ root: process.cwd(), logLevel: "silent", build: { outDir, emptyOutDir: true } });
      const files = filesUnder(outDir).map((f) => relative(outDir, f)).sort();
      expect(files.filter((f) => f.endsWith(".js"))).toHaveLength(1);
      expect(files.filter((f) => f.endsWith(".css"))).toHaveLength(1);
      expect(files.filter((f) => f.endsWith(".png"))).toHaveLength(1);
      expect(files.filter((f) => f.endsWith(".html"))).toEqual(["index.html"]);
      expect(files).toHaveLength(4);
      for (const f of files) if (f !== "index.html") expect(f.startsWith("assets/")).toBe(true);

      const html = readFileSync(join(outDir, "index.html"), "utf8");
      const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
      expect(scripts).toHaveLength(1);
      expect(scripts[0]![1]).toMatch(/src="\/assets\/[^"]+\.js"/);
      expect(scripts[0]![2]!.trim()).toBe("");
      expect(html).toMatch(/<link rel="stylesheet"[^>]*href="\/assets\/[^"]+\.css"/);
      expect(html).toMatch(/<link rel="icon"[^>]*href="\/assets\/[^"]+\.png"/);
      expect(html).toContain('<div id="root"></div>');

      // No eval-style code either: the CSP gives scripts no 'unsafe-eval'.
      const js = readFileSync(join(outDir, files.find((f) => f.endsWith(".js"))!), "utf8");
      expect(js).not.toMatch(/\bnew Function\(/);
    } finally {
      rmSync(outDir, { recursive: true, force: true });
    }
  });
});
