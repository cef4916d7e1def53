import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { AppSettingsRow } from "../../../lib/rows";
import { installFakeHost } from "../../../test/fakeHost";
import { BrimelStorageSettings } from "../BrimelStorageSettings";

vi.mock("../../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));
import { toastInfo, toastSuccess } from "../../../lib/toast";

function storageHost(stored: Partial<AppSettingsRow>) {
  const row: AppSettingsRow = {
    active_workspace_id: null,
    brimel_default_note_scope: "global",
    mcp_server_enabled: false,
    brimel_storage_mode: "embedded",
    brimel_vault_path: null,
    ...stored,
  };
  const host = installFakeHost()
    .handle("get_app_settings", () => row)
    .handle("get_brimel_vault_status", () => ({
      path: "/home/u/Vorn/vaults/default",
      exists: row.brimel_storage_mode === "standalone",
      noteCount: 3,
      vaultVersion: 1,
    }))
    .handle("save_brimel_storage_mode", ({ args }) => {
      row.brimel_storage_mode = args.mode;
      return null;
    })
    .handle("save_brimel_vault_path", ({ args }) => {
      row.brimel_vault_path = args.path;
      return null;
    });
  return { host, row };
}

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const radio = (name: string) => screen.getByRole("radio", { name }) as HTMLInputElement;
const pathField = () => screen.getByRole("textbox", { name: "Vault folder" }) as HTMLInputElement;

describe("notes storage settings", () => {
  it.each([
    ["standalone", "  /srv/vault  ", "Standalone vault", "/srv/vault"],
    ["Standalone", "   ", "Embedded (SQLite)", "~/Vorn/vaults/default"],
    ["embedded", null, "Embedded (SQLite)", "~/Vorn/vaults/default"],
  ])("stored mode %j and path %j show %s at %s", async (mode, path, checked, shown) => {
    storageHost({ brimel_storage_mode: mode, brimel_vault_path: path });
    render(<BrimelStorageSettings flushRef={{ current: null }} />);
    await flush();
    expect(radio(checked).checked).toBe(true);
    expect(pathField().value).toBe(shown);
  });

  it("the dialog's save stores the mode, then a blank path as the default, and reads the status again", async () => {
    const { host } = storageHost({});
    const flushRef = { current: null as (() => Promise<void>) | null };
    render(<BrimelStorageSettings flushRef={flushRef} />);
    await flush();
    expect(screen.getByRole("status", { name: "Vault status" }).textContent).toBe(
      "Last saved path will create a vault at /home/u/Vorn/vaults/default",
    );
    fireEvent.click(radio("Standalone vault"));
    fireEvent.change(pathField(), { target: { value: "  " } });
    expect(host.callsOf("save_brimel_storage_mode")).toEqual([]);
    await act(() => flushRef.current!());
    expect(host.calls.filter((c) => c.cmd.startsWith("save_")).map((c) => [c.cmd, c.args])).toEqual([
      ["save_brimel_storage_mode", { args: { mode: "standalone" } }],
      ["save_brimel_vault_path", { args: { path: "~/Vorn/vaults/default" } }],
    ]);
    expect(screen.getByRole("status", { name: "Vault status" }).textContent).toBe(
      "Last saved vault — 3 note(s) at /home/u/Vorn/vaults/default",
    );
  });

  it("a failed save rejects for the dialog to report", async () => {
    const { host } = storageHost({});
    host.handle("save_brimel_vault_path", () => {
      throw "Vault path is required.";
    });
    const flushRef = { current: null as (() => Promise<void>) | null };
    render(<BrimelStorageSettings flushRef={flushRef} />);
    await flush();
    await expect(flushRef.current!()).rejects.toBe("Vault path is required.");
  });

  it("leaving the tab drops edits: shown again, it reads the stored values", async () => {
    storageHost({ brimel_vault_path: "/kept" });
    const view = render(<BrimelStorageSettings flushRef={{ current: null }} />);
    await flush();
    fireEvent.change(pathField(), { target: { value: "/edited" } });
    view.unmount();
    render(<BrimelStorageSettings flushRef={{ current: null }} />);
    await flush();
    expect(pathField().value).toBe("/kept");
  });

  it("import reports its counts and errors, then offers the switch to standalone", async () => {
    const { host } = storageHost({});
    host.handle("import_brimel_to_vault", () => ({ imported: 4, updated: 1, skipped: 2, linkCount: 5, errors: ["bad.md: no title"] }));
    render(<BrimelStorageSettings flushRef={{ current: null }} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Import embedded → vault" }));
    await flush();
    expect(toastSuccess).toHaveBeenCalledWith("Imported 4, updated 1, skipped 2.");
    expect(screen.getByRole("list", { name: "Import errors" }).textContent).toBe("bad.md: no title");
    fireEvent.click(screen.getByRole("button", { name: "Switch to standalone" }));
    expect(radio("Standalone vault").checked).toBe(true);
    expect(toastInfo).toHaveBeenCalledWith("Standalone selected — click Save Changes to apply.");
    expect(host.callsOf("save_brimel_storage_mode")).toEqual([]);
  });

  it("Browse… puts the chosen folder in the field", async () => {
    const { host } = storageHost({});
    host.handle("dialog|open", () => "/picked/folder");
    render(<BrimelStorageSettings flushRef={{ current: null }} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Browse…" }));
    await flush();
    expect(host.callsOf("dialog|open")[0]!.args).toMatchObject({ directory: true, multiple: false });
    expect(pathField().value).toBe("/picked/folder");
  });
});
