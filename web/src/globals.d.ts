// Build-time constants (vite.config.ts `define`).
declare const __FG_LOCAL_GENERATION__: boolean;
