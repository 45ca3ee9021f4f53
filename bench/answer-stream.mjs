// How fast an answer reaches the page, and whether the core's memory stays flat over a long conversation.
// Run by hand against a built stage (a Release build gives the figures worth keeping):
//
//   node bench/answer-stream.mjs build-release/stage
//
// 1. Latency: the stand-in provider streams a 2,000-piece answer (a piece every 5 ms); for each piece the
//    time from the moment the stand-in wrote it to the moment its text is in the page (a MutationObserver
//    in headless Chromium) is taken; both clocks are the machine's, read as performance.timeOrigin + now().
// 2. Memory: 1,000 turns in one conversation through the API; the core's resident size (VmRSS) after every
//    hundred turns.

import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startStandIn } from '../core/tests/stand-in-provider.mjs';

const stage = resolve(process.argv[2] ?? 'build/stage');
process.env.OSTREL_TEST_CORE ??= join(stage, 'lib/ostrel-code/ostrel-code-core');
process.env.OSTREL_TEST_WEB_DIR ??= join(stage, 'lib/ostrel-code/web');
const { launchBrowser, shellPage, startCore } = await import('../web/tests/support.mjs');

const pieces = 2000;
const sentAt = new Array(pieces);

function percentile(sorted, fraction) {
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

function residentKiB(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

async function waitForIdle(core, id) {
  for (;;) {
    const conversation = (await core.api('GET', `/api/conversations/${id}`)).json;
    if (conversation.status === 'idle') return conversation;
    await new Promise((done) => setTimeout(done, 5));
  }
}

const answer = {
  chunks: Array.from({ length: pieces }, (_, index) => `w${String(index).padStart(4, '0')} `),
  delay_ms: 5,
  onPiece: (index, at) => { sentAt[index] = at; },
};
const standIn = await startStandIn({ answers: [answer, { chunks: ['A short answer.'] }] });
const core = await startCore({ secrets: { anthropic: 'sk-ant-bench' }, providerRoot: standIn.root });
const browser = await launchBrowser();
try {
  const project = (await core.api('POST', '/api/projects', { path: core.folder })).json;
  const conversation = (await core.api('POST', `/api/projects/${project.id}/conversations`, {})).json;
  const page = await shellPage(browser);
  await page.goto(core.url(`/#/c/${conversation.id}`));
  await page.getByRole('textbox', { name: 'Message' }).waitFor();
  await page.evaluate((count) => {
    window.__seenAt = new Array(count);
    let next = 0;
    new MutationObserver(() => {
      const text = document.getElementById('live-answer')?.textContent ?? '';
      const last = text.lastIndexOf(' w');
      const match = /w(\d{4})\s*$/.exec(text.slice(Math.max(0, last)));
      if (!match) return;
      const now = performance.timeOrigin + performance.now();
      for (const upTo = Number(match[1]); next <= upTo; next += 1) window.__seenAt[next] = now;
    }).observe(document.getElementById('view'), { childList: true, subtree: true, characterData: true });
  }, pieces);
  await page.getByRole('textbox', { name: 'Message' }).fill('Stream a long answer');
  await page.keyboard.press('Enter');
  await page.locator('#conversation-status', { hasText: 'Working' }).waitFor();
  await page.locator('#conversation-status', { hasText: 'Idle' }).waitFor({ timeout: 300_000 });
  const seenAt = await page.evaluate(() => window.__seenAt);
  const latencies = seenAt.map((seen, index) => seen - sentAt[index]).filter(Number.isFinite).sort((a, b) => a - b);
  console.log(`byte to page over ${pieces} pieces (${latencies.length} seen while streaming):`);
  console.log(`  median ${percentile(latencies, 0.5).toFixed(1)} ms, p99 ${percentile(latencies, 0.99).toFixed(1)} ms, max ${latencies.at(-1).toFixed(1)} ms`);
  await page.close();

  const pid = core.pid;
  console.log('core resident size over 1,000 turns of one conversation:');
  console.log(`  after the long answer: ${residentKiB(pid)} KiB`);
  for (let turn = 1; turn <= 1000; turn += 1) {
    await core.api('POST', `/api/conversations/${conversation.id}/messages`, { text: `Turn ${turn}: a short question.` });
    await waitForIdle(core, conversation.id);
    if (turn % 100 === 0) console.log(`  after ${String(turn).padStart(4)} turns: ${residentKiB(pid)} KiB`);
  }
} finally {
  await browser.close();
  await core.stop();
  await standIn.close();
}
