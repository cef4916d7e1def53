/// <reference types="vite/client" />

declare const __APP_VERSION__: string;

interface ImportMetaEnv {
  readonly VITE_VS_QUICKSTART_URL?: string;
  readonly VITE_VS_LINEAR_WEB_HOST?: string;
  readonly VITE_VS_GITHUB_WEB_HOST?: string;
  readonly VITE_VS_ATLASSIAN_OAUTH_CLIENT_ID?: string;
  readonly VITE_VS_LINEAR_OAUTH_CLIENT_ID?: string;
  readonly VITE_VS_GITHUB_OAUTH_CLIENT_ID?: string;
}
