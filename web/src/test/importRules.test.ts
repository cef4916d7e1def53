import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { checkImportRules } from "../../scripts/import-rules.mjs";

let root: string | null = null;

function tree(files: Record<string, string>): string {
  root = mkdtempSync(join(tmpdir(), "vs-import-rules-"));
  for (const [path, text] of Object.entries(files)) {
    const full = join(root, path);
    mkdirSync(dirname(full), { recursive: true });
    writeFileSync(full, text);
  }
  return root;
}

afterEach(() => {
  if (root) rmSync(root, { recursive: true, force: true });
  root = null;
});

describe("layering of the front end", () => {
  it("the real tree keeps the rules", () => {
    expect(checkImportRules(join(__dirname, ".."))).toEqual([]);
  });

  it.each([
    ["features/a/X.tsx", 'import { Frame } from "../../app/Frame";', "a feature imports the app frame"],
    ["features/a/X.tsx", 'export { Frame } from "../../app/Frame";', "a feature imports the app frame"],
    ["features/a/X.tsx", 'const m = import("../../app/Frame");', "a feature imports the app frame"],
    ["lib/x.ts", 'import { A } from "../features/a/A";', "lib/ imports features/"],
    ["lib/x.ts", 'import type { A } from "../app/A";', "lib/ imports app/"],
    ["components/B.tsx", 'import { A } from "../features/a/A";', "components/ imports features/"],
    ["features/a/X.tsx", 'import { B } from "../b/B";', "features/a imports another feature, features/b"],
    ["features/a/X.tsx", 'import type { BProps } from "../b/types";', "features/a imports another feature, features/b"],
    ["features/a/sub/X.tsx", 'export * from "../../b/sub/B";', "features/a imports another feature, features/b"],
    ["features/a/tests/X.test.tsx", 'import { B } from "../../b/B";', "features/a imports another feature, features/b"],
    ["lib/x.ts", 'import { Button } from "../components/Button";', "lib/ imports components/"],
    ["features/a/X.tsx", 'import { installFakeHost } from "../../test/fakeHost";', "imports the test helpers outside a test"],
    ["features/a/Y.ts", 'import { invoke } from "../../lib/ipc";', "calls the host directly (invoke)"],
    ["app/Z.tsx", 'import { isDesktopHost, listen } from "../lib/ipc";', "calls the host directly (listen)"],
  ])("%s with %s is refused", (path, source, why) => {
    const breaches = checkImportRules(tree({ [path]: source }));
    expect(breaches).toHaveLength(1);
    expect(breaches[0]).toContain(path);
    expect(breaches[0]).toContain(why);
  });

  it.each([
    ["app/Routes.tsx", 'import { Main } from "../features/main/Main";'],
    ["features/a/X.tsx", 'import { call } from "../../lib/commands";\nimport { LoadingScreen } from "../../components/L";'],
    ["features/a/X.tsx", 'import { isDesktopHost, type UnlistenFn } from "../../lib/ipc";'],
    ["lib/commands.ts", 'import { invoke, listen } from "./ipc";'],
    ["features/a/tests/X.test.ts", 'import { invoke } from "../../../lib/ipc";'],
    ["features/a/X.tsx", 'import { useState } from "react";'],
    ["features/a/sub/X.tsx", 'import { Y } from "../Y";\nimport { Z } from "./deeper/Z";'],
    ["components/B.tsx", 'import { call } from "../lib/commands";\nimport icon from "../assets/icon.png";'],
    ["features/a/tests/X.test.tsx", 'import { installFakeHost } from "../../../test/fakeHost";'],
    ["features/a/bench/x.bench.tsx", 'import { ticket } from "../../../test/rows";'],
  ])("%s with %s is allowed", (path, source) => {
    expect(checkImportRules(tree({ [path]: source }))).toEqual([]);
  });
});
