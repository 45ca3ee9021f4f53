// The settings page in headless Chromium against a real core.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { keepScreenshot, launchBrowser, plainPage, sendFromShell, shellPage, startCore, waitForPosted } from './support.mjs';

const sections = ['general', 'models', 'data', 'remote', 'privacy', 'about'];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function visibleSections(page) {
  return page.evaluate(() => [...document.querySelectorAll('[data-section]')].filter((s) => !s.hidden).map((s) => s.id));
}

test('the fragment selects the section, and so do the keyboard and the app', async () => {
  const core = await startCore();
  try {
    const page = await plainPage(browser);
    await page.goto(core.url('/settings#models'));
    await page.getByRole('heading', { name: 'Models' }).waitFor();
    assert.deepEqual(await visibleSections(page), ['models']);
    assert.equal(new URL(page.url()).search, '');
    assert.equal(await page.getByRole('link', { name: 'Models' }).getAttribute('aria-current'), 'page');

    await page.getByRole('link', { name: 'Data' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Data' }).waitFor();
    assert.deepEqual(await visibleSections(page), ['data']);

    for (const section of sections) {
      await sendFromShell(page, { t: 'command', name: 'open_settings', section });
      await page.waitForFunction((name) => document.body.dataset.currentSection === name, section);
    }
    await page.goto(core.url('/settings#nonsense'));
    assert.deepEqual(await visibleSections(page), ['general']);
  } finally {
    await core.stop();
  }
});

test('a key goes to the core, which hands it to the app and never logs it', async () => {
  const core = await startCore();
  try {
    const page = await shellPage(browser);
    await page.goto(core.url('/settings#models'));
    const key = 'sk-test-web-0123456789';
    await page.getByLabel('Anthropic API key').fill(key);
    await page.getByLabel('Anthropic API key').press('Enter');
    const stored = await core.waitForMessage((m) => m.t === 'store_secret');
    assert.deepEqual(stored, { t: 'store_secret', provider: 'anthropic', value: key });
    await waitForPosted(page, (m) => m.t === 'settings_changed' && m.what === 'providers');
    await page.getByText('Key stored').waitFor();
    assert.equal(await page.getByLabel('Anthropic API key').inputValue(), '');
    // The app could not keep it: the page says so in the app's words.
    const failure = 'Code could not store the Anthropic key in the keyring: Keychain error 2: no keyring';
    assert.equal(await sendFromShell(page, { t: 'shell_error', message: failure }), true);
    await page.getByText(failure).waitFor();

    await page.getByRole('button', { name: 'Remove' }).click();
    assert.deepEqual(await core.waitForMessage((m) => m.t === 'delete_secret'), { t: 'delete_secret', provider: 'anthropic' });
    await page.getByText('Key stored').waitFor({ state: 'detached' });
    assert.ok(core.log.every((line) => !line.includes(key) && !line.includes(core.token)));
  } finally {
    await core.stop();
  }
});

test('the app’s own settings, the language and the library go through the bridge', async () => {
  const core = await startCore();
  try {
    const folder = join(core.folder, 'zeta');
    mkdirSync(folder);
    await core.api('POST', '/api/projects', { path: folder });
    const page = await shellPage(browser);
    page.on('dialog', (dialog) => dialog.accept());
    await page.goto(core.url('/settings#about'));
    await waitForPosted(page, (m) => m.t === 'get_direct');
    await page.getByText('App 9.8.7').waitFor();

    assert.equal(await sendFromShell(page, {
      t: 'direct_state', check_updates: true, checking: false, count_installation: true,
      installation_id: '0f3c2a1e-1111-4222-8333-944455556666', review_sent: false,
      update_available: true, update_status: 'Version 2.0 is available.',
    }), true);
    await page.getByText('Version 2.0 is available.').waitFor();
    await page.getByRole('button', { name: 'Install Update' }).click();
    await waitForPosted(page, (m) => m.t === 'install_update');
    await page.getByRole('button', { name: 'Check Now' }).click();
    await waitForPosted(page, (m) => m.t === 'check_updates');
    await page.getByRole('switch', { name: 'Check for updates automatically' }).click();
    assert.deepEqual(await waitForPosted(page, (m) => m.t === 'set_direct'), { t: 'set_direct', check_updates: false });
    await page.getByRole('button', { name: 'Write a Review…' }).click();
    await waitForPosted(page, (m) => m.t === 'write_review');
    await page.getByRole('link', { name: 'Help' }).click();
    await waitForPosted(page, (m) => m.t === 'open_external' && m.url.startsWith('https://'));

    await page.getByRole('link', { name: 'Privacy' }).click();
    await page.getByText('0f3c2a1e-1111-4222-8333-944455556666').waitFor();
    await page.getByRole('switch', { name: /Count this installation/ }).click();
    await waitForPosted(page, (m) => m.t === 'set_direct' && m.count_installation === false);

    await page.getByRole('link', { name: 'General' }).click();
    await page.getByLabel('Language').selectOption('de');
    assert.deepEqual(await waitForPosted(page, (m) => m.t === 'language'), { t: 'language', chosen: 'de', language: 'de' });
    assert.deepEqual(await core.waitForMessage((m) => m.t === 'language'), { t: 'language', code: 'de' });
    await page.getByRole('switch', { name: /Show the project list/ }).click();
    await waitForPosted(page, (m) => m.t === 'settings_changed' && m.what === 'show_columns');
    assert.equal((await core.api('GET', '/api/settings')).json.show_columns, false);

    await page.getByRole('link', { name: 'Data' }).click();
    await page.getByRole('button', { name: 'Open Folder' }).click();
    assert.deepEqual(await waitForPosted(page, (m) => m.t === 'open_folder'), { t: 'open_folder', path: folder });
    await page.getByRole('button', { name: 'Remove' }).click();
    await waitForPosted(page, (m) => m.t === 'settings_changed' && m.what === 'library');
    assert.deepEqual((await core.api('GET', '/api/projects')).json, []);

    await page.keyboard.press('Escape');
    await waitForPosted(page, (m) => m.t === 'close_window');
  } finally {
    await core.stop();
  }
});

test('the maker’s links come from the build’s site settings', async () => {
  const root = process.env.OSTREL_TEST_SITE_ROOT;
  const support = process.env.OSTREL_TEST_SUPPORT_ADDRESS;
  assert.ok(root && support, 'run the web tests through ctest');
  const core = await startCore();
  try {
    const page = await plainPage(browser);
    const hrefs = (names) => Promise.all(names.map((name) => page.getByRole('link', { name }).getAttribute('href')));
    await page.goto(core.url('/settings#about'));
    assert.deepEqual(await hrefs(['Help', 'Release Notes', 'Contact Support']), [
      `${root}code/help`,
      `${root}code/whats-new`,
      `mailto:${support}?subject=Ostrel%20Code`,
    ]);
    await page.goto(core.url('/'));
    assert.deepEqual(await hrefs(['How Code works']), [`${root}code/help`]);
  } finally {
    await core.stop();
  }
});

test('a switch shows its state at load without moving, and moves when it is used', async () => {
  const core = await startCore();
  try {
    const page = await plainPage(browser);
    await page.addInitScript(() => {
      window.__transitions = [];
      document.addEventListener('transitionrun', (event) => window.__transitions.push(`${event.target.id}${event.pseudoElement}`));
    });
    await page.goto(core.url('/settings#general'));
    const columns = page.getByRole('switch', { name: /Show the project list/ });
    await page.waitForFunction(() => document.getElementById('show-columns').checked);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.deepEqual(await page.evaluate(() => window.__transitions), []);

    await columns.click();
    await page.waitForFunction(() => window.__transitions.includes('show-columns::after'));
  } finally {
    await core.stop();
  }
});

test('the Models section chooses the provider and model for new conversations', async () => {
  const core = await startCore({
    secrets: { anthropic: 'sk-ant-settings' },
    model: { models: ['claude-b-model', 'claude-a-model'], answers: [] },
  });
  try {
    const page = await shellPage(browser);
    await page.goto(core.url('/settings#models'));
    const provider = page.getByLabel('Provider for new conversations');
    await provider.locator('option', { hasText: 'OpenAI (no key)' }).waitFor({ state: 'attached' });
    assert.equal(await provider.inputValue(), '');
    assert.equal(await page.getByLabel('Model', { exact: true }).isDisabled(), true);

    await provider.selectOption('anthropic');
    const model = page.getByLabel('Model', { exact: true });
    await model.locator('option', { hasText: 'claude-b-model' }).waitFor({ state: 'attached' });
    assert.deepEqual(await model.locator('option').allTextContents(), ['Default (claude-sonnet-4-5)', 'claude-a-model', 'claude-b-model']);
    await model.selectOption('claude-b-model');
    const waitForSettings = async (matches) => {
      for (let tries = 0; tries < 200; tries += 1) {
        const settings = (await core.api('GET', '/api/settings')).json;
        if (matches(settings)) return settings;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error('the settings never changed');
    };
    await waitForSettings((settings) => settings.provider === 'anthropic' && settings.model === 'claude-b-model');
    await keepScreenshot(page, 'settings-models');

    // A provider without a key says how to get one; the key form is right there.
    await provider.selectOption('openai');
    await page.getByText('There is no OpenAI key. Add one under Models in Settings.').waitFor();
    assert.equal(await page.getByLabel('OpenAI API key').isVisible(), true);

    // The user's own server: https elsewhere, http only on this computer.
    const address = page.getByLabel('Your own model server (OpenAI-compatible)');
    await address.fill('http://192.168.1.20:8080/v1');
    await address.press('Enter');
    await page.getByText('A server on another computer must be reached over https; http is only for this computer.').waitFor();
    await address.fill('http://127.0.0.1:8080/v1/');
    await address.press('Enter');
    await waitForSettings((settings) => settings.compatible_url === 'http://127.0.0.1:8080/v1');
    await provider.locator('option', { hasText: /^Your own server$/ }).waitFor({ state: 'attached' });
  } finally {
    await core.stop();
  }
});
