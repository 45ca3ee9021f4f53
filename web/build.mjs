// Builds the web UI: copies web/src into the output folder (web/dist by default), replacing it whole so
// that no stale file survives. The sources are plain modules; nothing needs bundling.
import { cpSync, mkdirSync, renameSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const outIndex = process.argv.indexOf('--out');
const out = resolve(outIndex > 0 ? process.argv[outIndex + 1] : join(here, 'dist'));
const staging = `${out}.tmp-${process.pid}`;

rmSync(staging, { recursive: true, force: true });
mkdirSync(dirname(out), { recursive: true });
cpSync(join(here, 'src'), staging, { recursive: true });
rmSync(out, { recursive: true, force: true });
renameSync(staging, out);
