// Test support: a real core on 127.0.0.1 and headless Chromium driven by playwright-core.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { startStandIn } from '../../core/tests/stand-in-provider.mjs';

const patience = 60_000;

function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run the web tests through ctest)`);
  return value;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A core with a data folder of its own, started with the shell boot, with `secrets` for keys and, with
// `model`, the stand-in provider answering as that script says, which stops with the core. `messages`
// collects the JSON messages it writes on standard output.
export async function startCore({ secrets = {}, model } = {}) {
  const standIn = model ? await startStandIn(model) : null;
  const folder = mkdtempSync(join(tmpdir(), 'ostrel-web-test-'));
  // As long as the app makes it; the core refuses shorter tokens.
  const token = randomBytes(32).toString('base64url');
  const child = spawn(requireEnv('OSTREL_TEST_CORE'), ['--port', String(await freePort()), '--boot-stdin'], {
    env: {
      ...process.env,
      OSTREL_CODE_DATA_DIR: join(folder, 'data'),
      OSTREL_CODE_WEB_DIR: requireEnv('OSTREL_TEST_WEB_DIR'),
      ...(standIn ? { OSTREL_CODE_PROVIDER_ROOT: standIn.root } : {}),
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const messages = [];
  const log = [];
  const waiters = new Set();
  const notify = () => waiters.forEach((check) => check());
  createInterface({ input: child.stdout }).on('line', (line) => {
    try {
      messages.push(JSON.parse(line));
    } catch {
      log.push(line);
    }
    notify();
  });
  createInterface({ input: child.stderr }).on('line', (line) => log.push(line));
  child.stdin.write(`${JSON.stringify({ secrets, token })}\n`);

  const core = {
    folder,
    token,
    pid: child.pid,
    messages,
    log,
    port: 0,
    // Resolves with the first message for which `matches` holds.
    waitForMessage(matches) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no such message; got ${JSON.stringify(messages)}`));
        }, patience);
        const check = () => {
          const found = messages.find(matches);
          if (found) {
            clearTimeout(timer);
            waiters.delete(check);
            resolve(found);
          }
        };
        waiters.add(check);
        check();
      });
    },
    async api(method, path, body) {
      const response = await fetch(`http://127.0.0.1:${core.port}${path}`, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      return { status: response.status, json: text ? JSON.parse(text) : null };
    },
    url(path = '/') {
      return `http://127.0.0.1:${core.port}${path.replace(/(#|$)/, `?token=${token}$1`)}`;
    },
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await new Promise((resolve) => child.once('exit', resolve));
      rmSync(folder, { recursive: true, force: true });
      await standIn?.close();
    },
  };
  const ready = await core.waitForMessage((message) => message.t === 'ready');
  core.port = ready.port;
  return core;
}

// Keeps a screenshot of the page as a test artifact (OSTREL_TEST_ARTIFACTS, set by ctest).
export async function keepScreenshot(page, name) {
  const folder = process.env.OSTREL_TEST_ARTIFACTS || join(tmpdir(), 'ostrel-web-test-artifacts');
  mkdirSync(folder, { recursive: true });
  const path = join(folder, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

// Playwright gives every launch a fresh profile folder of its own (Chromium's --user-data-dir).
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.OSTREL_TEST_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    timeout: patience,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  return browser;
}

// A page that looks as it does inside the app: a stand-in for the message handler "ostrel" that
// records what the page posts, and the page info the app injects.
export async function shellPage(browser, { direct = true } = {}) {
  const context = await browser.newContext({ locale: 'en-US' });
  await context.addInitScript((info) => {
    window.__posted = [];
    window.webkit = { messageHandlers: { ostrel: { postMessage: (message) => window.__posted.push(JSON.parse(JSON.stringify(message))) } } };
    window.__ostrelShellInfo = Object.freeze(info);
  }, { closeButton: false, direct, settingsWindow: true, version: '9.8.7' });
  const page = await context.newPage();
  page.setDefaultTimeout(patience);
  return page;
}

// The browser's language is English unless a test asks for another, whatever the machine's is.
export async function plainPage(browser, viewport = undefined, locale = 'en-US') {
  const page = await (await browser.newContext(viewport ? { viewport, locale } : { locale })).newPage();
  page.setDefaultTimeout(patience);
  return page;
}

// The messages the page has posted to the stand-in handler so far.
export function posted(page) {
  return page.evaluate(() => window.__posted);
}

export async function waitForPosted(page, matches) {
  const deadline = Date.now() + patience;
  while (Date.now() < deadline) {
    const found = (await posted(page)).find(matches);
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`the page did not post the message; it posted ${JSON.stringify(await posted(page))}`);
}

// Delivers an app message the way the app does, and returns what the script yields.
export function sendFromShell(page, message) {
  return page.evaluate(
    (json) => ((typeof window.__ostrelShell === 'function') ? (window.__ostrelShell(JSON.parse(json)), true) : false),
    JSON.stringify(message),
  );
}
