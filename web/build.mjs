// Builds the web UI: copies web/src into the output folder (web/dist by default), replacing it whole so
// that no stale file survives. The sources are plain modules; only js/markdown.js, which uses libraries
// from npm, is bundled with them (esbuild), so the page loads nothing from elsewhere.
//
//   node build.mjs [--out <folder>] [--site <file>]
//
// --site names a JSON file {"root": "https://.../", "supportAddress": "..."} with the build's site
// settings, which replace the example ones in js/site-settings.js.
import { cpSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));

function option(name) {
  const index = process.argv.indexOf(name);
  return index > 0 ? process.argv[index + 1] : undefined;
}

const out = resolve(option('--out') ?? join(here, 'dist'));
const siteFile = option('--site');
const staging = `${out}.tmp-${process.pid}`;

rmSync(staging, { recursive: true, force: true });
mkdirSync(dirname(out), { recursive: true });
cpSync(join(here, 'src'), staging, { recursive: true });
if (siteFile) {
  const site = JSON.parse(readFileSync(siteFile, 'utf8'));
  if (typeof site.root !== 'string' || !/^https:\/\/.*\/$/.test(site.root) || typeof site.supportAddress !== 'string') {
    throw new Error(`${siteFile} needs "root" (an https address ending in "/") and "supportAddress"`);
  }
  writeFileSync(
    join(staging, 'js', 'site-settings.js'),
    '// Written by build.mjs from the build\'s site settings.\n' +
      `export const siteRoot = ${JSON.stringify(site.root)};\n` +
      `export const supportAddress = ${JSON.stringify(site.supportAddress)};\n`,
  );
}
await build({
  entryPoints: [join(here, 'src', 'js', 'markdown.js')],
  outfile: join(staging, 'js', 'markdown.js'),
  bundle: true,
  format: 'esm',
  minify: true,
  legalComments: 'eof',
  target: 'es2022',
  logLevel: 'warning',
  allowOverwrite: true,
});
rmSync(out, { recursive: true, force: true });
renameSync(staging, out);
