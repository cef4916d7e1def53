/** A workspace as the back end lists it (column names kept as in the table). */
export interface WorkspaceRow {
  id: string;
  name: string;
  slug: string;
  provider_type: string;
  key_prefix: string | null;
  next_local_seq: number;
  config_json: string | null;
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
}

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
