// The main page in headless Chromium against a real core: in a plain browser and inside the app.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, plainPage, posted, sendFromShell, shellPage, startCore, waitForPosted } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

function projectFolder(core, name) {
  const path = join(core.folder, name);
  mkdirSync(path, { recursive: true });
  writeFileSync(join(path, 'README.md'), '# hello\n');
  return path;
}

test('the page drops the token from its address and keeps working after a reload', async () => {
  const core = await startCore();
  try {
    await core.api('POST', '/api/projects', { path: projectFolder(core, 'alpha') });
    const page = await plainPage(browser);
    const response = await page.goto(core.url('/'));
    assert.equal(response.status(), 200);
    await page.getByRole('link', { name: 'alpha' }).waitFor();
    assert.equal(new URL(page.url()).search, '');
    await page.reload();
    await page.getByRole('link', { name: 'alpha' }).waitFor();

    const wrong = await (await browser.newContext()).newPage();
    assert.equal((await wrong.goto(`http://127.0.0.1:${core.port}/?token=nope`)).status(), 401);
  } finally {
    await core.stop();
  }
});

test('in a plain browser a project is added by its path and a turn runs to its end', async () => {
  const core = await startCore();
  try {
    const folder = projectFolder(core, 'beta');
    const page = await plainPage(browser);
    await page.goto(core.url('/'));
    await page.getByRole('button', { name: 'Add project', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Folder').fill(join(core.folder, 'missing'));
    await dialog.getByRole('button', { name: 'Add Project' }).click();
    await dialog.getByText('is not a folder').waitFor();
    await dialog.getByLabel('Folder').fill(folder);
    await page.keyboard.press('Enter');
    await page.getByRole('link', { name: 'beta' }).first().waitFor();
    assert.equal(await dialog.isVisible(), false);

    await page.getByRole('button', { name: 'New conversation in beta' }).click();
    const composer = page.getByRole('textbox', { name: 'Message' });
    await composer.waitFor();
    assert.equal(await composer.evaluate((element) => element === document.activeElement), true);
    await page.keyboard.type('Look around please');
    await page.keyboard.press('Enter');

    await page.getByRole('button', { name: 'Approve' }).waitFor();
    assert.equal(await page.locator('#conversation-status').textContent(), 'Needs approval');
    const approval = await core.waitForMessage((m) => m.t === 'notify' && m.kind === 'approval');
    assert.equal(approval.body, '“Look around please” is waiting for your approval.');
    assert.equal(new URL(page.url()).hash, `#/c/${approval.conversation_id}`);

    await page.getByRole('button', { name: 'Approve' }).click();
    await page.getByText('README.md').waitFor();
    await page.locator('#conversation-status', { hasText: 'Idle' }).waitFor();
    await core.waitForMessage((m) => m.t === 'notify' && m.kind === 'finished' && m.conversation_id === approval.conversation_id);
    assert.ok(core.messages.some((m) => m.t === 'attention' && m.count === 1));
  } finally {
    await core.stop();
  }
});

test('inside the app the page works through the bridge', async () => {
  const core = await startCore();
  try {
    const page = await shellPage(browser);
    await page.goto(core.url('/'));

    await page.getByRole('link', { name: 'How Code works' }).click();
    const external = await waitForPosted(page, (m) => m.t === 'open_external');
    assert.match(external.url, /^https:\/\//);
    assert.equal(new URL(page.url()).host, `127.0.0.1:${core.port}`);

    // Adding a project: the app's folder picker, cancelled once, then answered.
    await page.getByRole('button', { name: 'Add project', exact: true }).click();
    const cancelled = await waitForPosted(page, (m) => m.t === 'pick_folder');
    assert.equal(await sendFromShell(page, { t: 'picked_folder', request_id: cancelled.request_id, path: null }), true);
    await page.getByRole('button', { name: 'Add project', exact: true }).click();
    const pick = await waitForPosted(page, (m) => m.t === 'pick_folder' && m.request_id !== cancelled.request_id);
    const gamma = projectFolder(core, 'gamma');
    await sendFromShell(page, { t: 'picked_folder', request_id: pick.request_id, path: gamma });
    await page.getByRole('heading', { name: 'gamma' }).waitFor();
    assert.equal((await core.api('GET', '/api/projects')).json.length, 1);

    await page.getByRole('button', { name: 'Open Folder' }).click();
    assert.deepEqual(await waitForPosted(page, (m) => m.t === 'open_folder'), { t: 'open_folder', path: gamma });
    await page.getByRole('button', { name: 'Settings' }).click();
    assert.deepEqual(await waitForPosted(page, (m) => m.t === 'open_settings_window'), { t: 'open_settings_window' });

    // The app's commands.
    await sendFromShell(page, { t: 'command', name: 'add_project', path: projectFolder(core, 'delta') });
    await page.getByRole('heading', { name: 'delta' }).waitFor();
    await sendFromShell(page, { t: 'command', name: 'new_conversation' });
    await page.getByRole('textbox', { name: 'Message' }).waitFor();
    const created = /^#\/c\/(.+)$/.exec(new URL(page.url()).hash)[1];

    const epsilon = (await core.api('POST', '/api/projects', { path: projectFolder(core, 'epsilon') })).json;
    const other = (await core.api('POST', `/api/projects/${epsilon.id}/conversations`, { title: 'From elsewhere' })).json;
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('ostrel:projects-changed')));
    await page.getByRole('link', { name: 'epsilon' }).waitFor();
    await sendFromShell(page, { t: 'command', name: 'open_conversation', conversation_id: other.id });
    await page.getByRole('heading', { name: 'From elsewhere' }).waitFor();
    assert.equal(new URL(page.url()).hash, `#/c/${other.id}`);
    assert.notEqual(created, other.id);

    // Straight to a conversation by its address, as the app's fallback does.
    await page.evaluate((id) => { location.hash = `#/c/${id}`; }, created);
    await page.getByRole('heading', { name: 'New conversation' }).waitFor();
    assert.ok((await posted(page)).every((m) => typeof m.t === 'string'));
  } finally {
    await core.stop();
  }
});
