// Answers of a model as the page shows them: streamed from a stand-in provider through a real core into
// headless Chromium, as Markdown, stopped by the user, and failures said in the conversation.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { keepScreenshot, launchBrowser, shellPage, startCore, waitForPosted } from './support.mjs';

const markdownAnswer = [
  '## Reading a file\n\n',
  'Here is how, in **three** steps:\n\n',
  '1. Open it\n2. Read it\n3. Close it\n\n',
  '| Call | Returns |\n|---|---|\n| `open` | a handle |\n| `read` | the text |\n\n',
  '```python\ndef read(path):\n    with open(path) as file:\n        return file.read()\n```\n\n',
  'See [the tutorial](https://docs.python.org/3/tutorial/inputoutput.html).',
];

let browser;
let core;
before(async () => {
  browser = await launchBrowser();
  core = await startCore({
    secrets: { anthropic: 'sk-ant-web-test' },
    model: {
      answers: [
        { chunks: markdownAnswer, delay_ms: 400 },
        { chunks: ['I will take my time', ' over this'], hold: true },
        { status: 401, error: { type: 'authentication_error', message: 'invalid x-api-key' } },
      ],
    },
  });
});
after(async () => {
  await core?.stop();
  await browser?.close();
});

async function openConversation() {
  const project = (await core.api('POST', '/api/projects', { path: core.folder })).json;
  const conversation = (await core.api('POST', `/api/projects/${project.id}/conversations`, {})).json;
  const page = await shellPage(browser);
  await page.goto(core.url(`/#/c/${conversation.id}`));
  const composer = page.getByRole('textbox', { name: 'Message' });
  await composer.waitFor();
  return { page, composer };
}

test('an answer grows on the page as it streams and ends as Markdown with highlighted code', async () => {
  const { page, composer } = await openConversation();
  await composer.fill('How do I read a file?');
  await composer.press('Enter');

  const live = page.locator('#live-answer');
  await live.getByRole('heading', { name: 'Reading a file' }).waitFor();
  const early = await live.textContent();
  await page.waitForFunction((before) => document.getElementById('live-answer')?.textContent.length > before.length, early);
  const later = await live.textContent();
  assert.ok(later.startsWith(early.trim()), `${early} / ${later}`);
  assert.equal(await page.locator('#conversation-status').textContent(), 'Working…');
  await keepScreenshot(page, 'answer-streaming');

  await page.locator('#conversation-status', { hasText: 'Idle' }).waitFor();
  const answer = page.locator('.message-assistant .markdown').last();
  await answer.getByRole('table').waitFor();
  assert.equal(await answer.getByRole('listitem').count(), 3);
  const code = answer.locator('pre code.hljs');
  assert.match(await code.textContent(), /def read\(path\):/);
  assert.ok(await code.locator('.hljs-keyword').count() > 0, 'the code is highlighted');
  assert.equal(await answer.locator('.code-head').textContent(), 'pythonCopy');
  // User messages stay plain text.
  assert.equal(await page.locator('.message-user .bubble').textContent(), 'How do I read a file?');

  await answer.getByRole('link', { name: 'the tutorial' }).click();
  const opened = await waitForPosted(page, (m) => m.t === 'open_external');
  assert.equal(opened.url, 'https://docs.python.org/3/tutorial/inputoutput.html');
  await keepScreenshot(page, 'answer-markdown');
});

test('Stop ends a slow answer at once and keeps what arrived', async () => {
  const { page, composer } = await openConversation();
  await composer.fill('Take your time');
  await composer.press('Enter');
  await page.locator('#live-answer').getByText('I will take my time over this').waitFor();
  await page.getByRole('button', { name: 'Stop' }).click();

  await page.locator('#conversation-status', { hasText: 'Idle' }).waitFor();
  const answer = page.locator('.message-assistant').last();
  assert.equal((await answer.locator('.bubble').textContent()).trim(), 'I will take my time over this');
  assert.equal(await answer.locator('.ending').textContent(), 'Stopped');
  assert.equal(await page.getByRole('button', { name: 'Stop' }).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Send' }).isVisible(), true);
  await keepScreenshot(page, 'answer-stopped');
});

test('a refused key is said in the conversation with the way out', async () => {
  const { page, composer } = await openConversation();
  await composer.fill('Hello?');
  await composer.press('Enter');
  const alert = page.getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.textContent(), 'The Anthropic key was refused. Change it in Settings.');
  assert.equal(await page.locator('.message-user .bubble').textContent(), 'Hello?');
  assert.equal(await composer.isEnabled(), true);
  await keepScreenshot(page, 'answer-error');
  await page.getByRole('button', { name: 'Open Settings' }).click();
  assert.deepEqual(await waitForPosted(page, (m) => m.t === 'open_settings_window'), { t: 'open_settings_window', section: 'models' });
});
