import type { WorkspaceRow } from "./rows";

export type { WorkspaceRow };

export const META_WORKSPACE_ID = "META";

/** Stands for "all workspaces"; never exists in the database. */
export const META_WORKSPACE: Readonly<WorkspaceRow> = Object.freeze({
  id: META_WORKSPACE_ID,
  name: "All Workspaces",
  slug: "all-workspaces",
  provider_type: "local",
  key_prefix: null,
  next_local_seq: 0,
  config_json: null,
  created_at: "",
  updated_at: "",
  deleted_at: null,
});
